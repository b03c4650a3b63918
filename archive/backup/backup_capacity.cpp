/*
 * Sums the sizes of the source entries that a merge would store, by a recursive walk of the
 * folders alongside the item tree. Each folder gets a name-sorted index of its tree items, each
 * entry is looked up in it, and the merger's own status test decides whether the entry's size
 * counts. The walk then goes down with the matched item as the next slot, or with none. File
 * errors are discarded on the way, so the result can fall short but the count never fails.
 */
#include "archive/backup/backup_capacity.h"

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "archive/backup/merger.h"
#include "archive/format/utility.h"
#include "file/dir_iterator.h"

namespace Archive {

namespace {

using Header::Item;
using Header::Slot;

class Counter {
  public:
    explicit Counter(bool ciCompare) : ci_(ciCompare) {}

    // Adds the bytes below dir, whose items the merge meets in slot (null:
    // none, so every entry is new).
    void Walk(const Slot* slot, i_dir& dir, unsigned level) {
        std::vector<const Item*> items;
        if (slot != nullptr) {
            items.reserve(slot->GetItems().size());
            for (const auto& item : slot->GetItems()) {
                items.push_back(item.get());
            }
            // Match searches by halves with the same Less, so the order here and there must agree.
            // Stability keeps items with equal names in tree order, and the search finds the first
            // of them.
            std::stable_sort(items.begin(), items.end(), [this](const Item* a, const Item* b) {
                return Less(a->GetName(), b->GetName());
            });
        }
        std::unique_ptr<i_dir::iterator> entry(dir.GetIterator());
        if (dir.Bad()) {
            dir.DiscardError();
        }
        for (; entry != nullptr && entry->Good(); entry->Next()) {
            Visit(items, dir, *entry, level);
        }
    }

    std::int64_t Total() const noexcept { return total_; }

  private:
    bool Less(const std::u16string& a, const std::u16string& b) const {
        return ci_ ? Utility::CICompare(a, b) < 0 : a < b;
    }

    const Item* Match(const std::vector<const Item*>& items, const std::u16string& name) const {
        const auto found = std::lower_bound(items.begin(), items.end(), name,
                                            [this](const Item* item, const std::u16string& wanted) {
                                                return Less(item->GetName(), wanted);
                                            });
        // The search gives the first item not below the name, which need not be equal: with items
        // a and c, the name b lands on c and the test below makes it null.
        if (found == items.end()) {
            return nullptr;
        }
        const bool equal =
            ci_ ? Utility::CICompare((*found)->GetName(), name) == 0 : (*found)->GetName() == name;
        return equal ? *found : nullptr;
    }

    void Visit(const std::vector<const Item*>& items, i_dir& dir, i_dir::iterator& entry,
               unsigned level) {
        const file_char_t* own = entry.FileName();
        name_ = own != nullptr ? own : u"";
        const file_type type = entry.FileType();
        // Top-level folders are named by their full path, as the merge names
        // them; every folder is opened for its children.
        std::unique_ptr<i_dir> opened;
        if (IsFolderType(type)) {
            opened.reset(dir.OpenDir(&entry));
            if (dir.Bad()) {
                dir.DiscardError();
            }
            // A folder that cannot be opened is still weighed as an entry itself, but nothing
            // below it is counted.
            if (opened != nullptr && opened->Bad()) {
                opened.reset();
            }
            if (level == 0 && opened != nullptr) {
                const file_char_t* path = opened->FullPath();
                if (path != nullptr && path[0] != 0) {
                    name_ = path;
                }
            }
        }
        const Item* item = Match(items, name_);
        const bool stored = Header::Merger::StatusOfEntry(
                                item, type, entry.ModificationTime(),
                                Header::Merger::CalculateModificationCrc(&entry)) != Item::UNCHANGED;
        if (stored) {
            // Sizes of zero or less, or read with an error, add nothing: new entries of 100 and 0
            // bytes beside an unchanged one of 50 give 100.
            const file_off_t size = entry.Size();
            if (entry.Good() && size > 0) {
                total_ += size;
            }
        }
        // The loop in Walk stops at an entry that is not good, so an error left here would end the
        // count of the whole folder.
        if (entry.Bad()) {
            entry.DiscardError();
        }
        if (opened != nullptr) {
            // A file that became a folder has no children in the tree yet.
            const Slot* below = item != nullptr && item->IsFolder() ? item : nullptr;
            // The recursion overwrites name_, so nothing may use it after this call; item stays
            // valid because the tree owns it.
            Walk(below, *opened, level + 1);
        }
    }

    bool ci_;
    std::int64_t total_ = 0;
    std::u16string name_;
};

}  // namespace

std::int64_t CalculateBackupCapacity(const Header::Slot& tree, i_dir* source, bool ciCompare) {
    std::unique_ptr<i_dir> dir(source != nullptr ? Clone(source) : nullptr);
    if (dir == nullptr) {
        return 0;
    }
    Counter counter(ciCompare);
    counter.Walk(&tree, *dir, 0);
    return counter.Total();
}

}  // namespace Archive
