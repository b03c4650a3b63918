/*
 * Pairs the entries of one source folder with the items an earlier point left for that folder, and
 * gives each pair, new entry or leftover item its status for the new point. A merger runs in two
 * phases: first it follows the source listing and looks up each entry's item by name, then it goes
 * through the items that no entry claimed. A node is built as soon as the merger stands on a
 * position, so an item's status is settled before the caller sees it. The traverser stacks one
 * merger per folder level into a depth-first walk in which a folder comes before its contents. A
 * folder's contents rely on that order, because a folder without a source passes its own status
 * down to them.
 */
#include "archive/backup/merger.h"

#include <zlib.h>

#include <algorithm>

#include "archive/format/format.h"
#include "archive/format/security_info.h"
#include "archive/format/utility.h"
#include "common/assert.h"
#include "file/archive_requests.h"
#include "file/file_types.h"

namespace Archive::Header {

namespace {

// Feeds the value low byte first, whatever the machine's byte order, so check values stored by one
// machine compare equal on another: 0x01020304 goes in as 04 03 02 01.
std::uint32_t AddU32(std::uint32_t crc, std::uint32_t value) {
    const unsigned char bytes[4] = {
        static_cast<unsigned char>(value), static_cast<unsigned char>(value >> 8),
        static_cast<unsigned char>(value >> 16), static_cast<unsigned char>(value >> 24)};
    return static_cast<std::uint32_t>(crc32(crc, bytes, sizeof bytes));
}

// The check value of an entry whose security descriptor was taken already.
std::uint32_t CheckValue(i_dir::iterator& entry, const RawSecurityInfo& security) {
    // These values and the order they are fed in below define the stored check value. Changing
    // either makes items of existing points compare as changed and be stored again.
    const unsigned mode = entry.UnixPermissions();
    const unsigned attributes = entry.DOSAttributes();
    const unsigned owner = entry.OwnerID();
    const unsigned group = entry.GroupID();
    if (entry.Bad()) {
        entry.DiscardError();
    }
    auto crc = static_cast<std::uint32_t>(crc32(0, nullptr, 0));
    if (security.IsValid() && security.GetSize() != 0) {
        crc = static_cast<std::uint32_t>(
            crc32(crc, reinterpret_cast<const Bytef*>(security.GetData()), security.GetSize()));
    }
    crc = AddU32(crc, mode);
    crc = AddU32(crc, attributes);
    // Root's entries (and sources that know no owners) keep the plain value.
    const bool ownerKnown = owner != kFileValueNotKnown || group != kFileValueNotKnown;
    // An unknown id counts as root here: 0/0, 0/unknown and unknown/unknown add nothing, while
    // owner 1000 with group 0 adds both ids, eight bytes in all.
    const bool rootOwned =
        (owner == 0 || owner == kFileValueNotKnown) && (group == 0 || group == kFileValueNotKnown);
    if (ownerKnown && !rootOwned) {
        crc = AddU32(crc, owner);
        crc = AddU32(crc, group);
    }
    return crc;
}

std::u16string DisplayNameOf(i_dir::iterator& entry, const std::u16string& name) {
    const file_char_t* display = entry.DisplayName();
    return display != nullptr && display[0] != 0 ? std::u16string(display) : name;
}

}  // namespace

// For callers that have no descriptor at hand. The merger itself uses CheckValue, since it also
// keeps the descriptor and so reads it once.
std::uint32_t Merger::CalculateModificationCrc(i_dir::iterator* entry) {
    QVA_ASSERT(entry != nullptr);
    const RawSecurityInfo security(*entry);
    return CheckValue(*entry, security);
}

// An item recorded as removed counts as absent, so a file that comes back is NEW even if its time
// and check value match the old record. A mode change alone gives CHANGED: the time is equal, but
// the check value differs.
Item::StatusType Merger::StatusOfEntry(const Item* item, file_type type, file_time_t time,
                                       std::uint32_t crc) {
    if (item == nullptr || item->GetStatus() == Item::REMOVED ||
        item->GetStatus() == Item::REMOVED_BEFORE) {
        return Item::NEW;
    }
    return type == item->GetFileType() && time == item->GetModificationTime() &&
                   crc == item->GetModificationCrc()
               ? Item::UNCHANGED
               : Item::CHANGED;
}

Merger::Merger(Slot* target, i_dir* dir, unsigned level, bool ciCompare)
    : level_(level), target_(target), ci_compare_(ciCompare) {
    QVA_ASSERT(target != nullptr);
    // A snapshot of the items as they were before the merge. Items inserted later do not enter it,
    // so the leftover phase does not meet them and indices into it stay valid.
    items_.reserve(target->GetItems().size());
    for (const auto& item : target->GetItems()) {
        items_.push_back(item.get());
    }
    if (dir != nullptr) {
        // The merger works on its own clone because the directory passed in may go away soon:
        // GetSubWalker passes one that it closes on return.
        source_dir_.reset(Clone(dir));
        if (source_dir_ != nullptr) {
            source_iter_.reset(source_dir_->GetIterator());
            if (source_dir_->Bad()) {
                source_dir_->DiscardError();
            }
        }
        // The sort must use the same comparison as FindTargetBySource, whose binary search depends
        // on it. Without a source nothing is searched, and the items keep the order of the tree.
        if (ci_compare_) {
            std::stable_sort(items_.begin(), items_.end(), [](const Item* a, const Item* b) {
                return Utility::CICompare(a->GetName(), b->GetName()) < 0;
            });
        } else {
            std::stable_sort(items_.begin(), items_.end(), [](const Item* a, const Item* b) {
                return a->GetName() < b->GetName();
            });
        }
    }
    // Runs parallel to items_: true once a source entry has taken the item, which keeps it out of
    // the leftover phase.
    matched_.assign(items_.size(), false);
    if (SourceGood()) {
        TakeSourceName();
        target_iter_ = FindTargetBySource();
    }
    if (!IsDone()) {
        CreateNode();
    }
}

Merger::~Merger() = default;

bool Merger::IsDone() const {
    // Both halves are needed. While the source still gives entries, an index at the end just means
    // that the current entry has no item.
    return target_iter_ >= items_.size() && !SourceGood();
}

const Merger::Node& Merger::GetNode() const {
    QVA_ASSERT(current_node_ != nullptr);
    return *current_node_;
}

bool Merger::NamesEqual(const std::u16string& a, const char16_t* b) const {
    return ci_compare_ ? Utility::CICompare(a, std::u16string(b)) == 0 : a == b;
}

void Merger::TakeSourceName() {
    // The opened folder belongs to one entry. A stale one would give the next entry the wrong
    // contents in CreateNode and GetSubWalker.
    top_dir_.reset();
    const file_char_t* name = source_iter_->FileName();
    source_name_ = name != nullptr ? name : u"";
    // Top-level folders are named by their full path. Only folders are
    // opened: a link at the top is stored as the link it is.
    if (level_ != 0 || !IsFolderType(source_iter_->FileType())) {
        return;
    }
    // Kept open for reuse by CreateNode and GetSubWalker. A folder that does not open is no
    // failure here: it keeps its plain file name.
    top_dir_.reset(source_dir_->OpenDir(source_iter_.get()));
    if (source_dir_->Bad()) {
        source_dir_->DiscardError();
    }
    if (top_dir_ != nullptr && top_dir_->Bad()) {
        top_dir_.reset();
    }
    if (top_dir_ != nullptr) {
        const file_char_t* path = top_dir_->FullPath();
        if (path != nullptr && path[0] != 0) {
            source_name_ = path;
        }
    }
}

// Gives the index of the item named like the current entry, or items_.size() for none. An item
// already taken counts as none: when case is ignored and the source holds both "Readme" and
// "README", the first takes the stored item and the second becomes a new one.
std::size_t Merger::FindTargetBySource() {
    std::vector<Item*>::iterator found;
    if (ci_compare_) {
        found = std::lower_bound(items_.begin(), items_.end(), source_name_,
                                 [](const Item* item, const std::u16string& name) {
                                     return Utility::CICompare(item->GetName(), name) < 0;
                                 });
    } else {
        found = std::lower_bound(
            items_.begin(), items_.end(), source_name_,
            [](const Item* item, const std::u16string& name) { return item->GetName() < name; });
    }
    const auto index = static_cast<std::size_t>(found - items_.begin());
    if (found == items_.end() || matched_[index] ||
        !NamesEqual((*found)->GetName(), source_name_.c_str())) {
        return items_.size();
    }
    return index;
}

std::size_t Merger::SkipMatched(std::size_t index) const {
    while (index < items_.size() && matched_[index]) {
        ++index;
    }
    return index;
}

// Must not be called once IsDone is true: a node needs an entry, an item or both.
void Merger::CreateNode() {
    std::uint32_t traits = 0;
    Item* item = nullptr;
    const bool onSource = source_iter_ != nullptr && !source_iter_->Bad();
    if (target_iter_ < items_.size()) {
        item = items_[target_iter_];
        traits |= Node::PRESENT_ON_TARGET;
        // Whether a leftover still exists only matters when the walk does not
        // stand on it.
        if (!onSource && source_dir_ != nullptr) {
            // A listing can end before it gave every entry, so a leftover is looked up by name
            // before it is declared removed. The name found is compared again under this merger's
            // own case rule.
            std::unique_ptr<i_dir::iterator> found(
                source_dir_->GetIterator(item->GetName().c_str()));
            if (found != nullptr && found->Good() && found->FileName() != nullptr &&
                NamesEqual(item->GetName(), found->FileName())) {
                traits |= Node::STILL_ON_SOURCE;
            }
            if (source_dir_->Bad()) {
                source_dir_->DiscardError();
            }
        } else if (const Item* self = target_->GetSelfItem();
                   !onSource && self != nullptr && self->GetStatus() == Item::UNCHANGED) {
            traits |= Node::STILL_ON_SOURCE;
        }
    }
    std::unique_ptr<file_identifier> identifier;
    if (onSource) {
        traits |= Node::PRESENT_ON_SOURCE;
        identifier.reset(source_iter_->GetIdentifier());
    }
    if (item != nullptr) {
        CorrectItem(*item, traits);
    } else {
        QVA_ASSERT(SourceGood());
        i_dir::iterator& entry = *source_iter_;
        RawSecurityInfo security(entry);
        const std::uint32_t crc = CheckValue(entry, security);
        const std::u16string display = DisplayNameOf(entry, source_name_);
        const file_type type = entry.FileType();
        // The data position starts out empty, since nothing of the item has been written yet.
        auto fresh =
            std::make_unique<Item>(source_name_.c_str(), display.c_str(), entry.ModificationTime(),
                                   crc, ComplexOffset(), type, entry.Size(), Item::NEW, 0, 0);
        fresh->SetRawSecurityInfo(std::move(security));
        // Top-level folders and entries of the archiver type are asked for an archiver id. Failing
        // to get one leaves the item without it and does not stop the merge.
        if (top_dir_ != nullptr || type == ARCHIVER_FILE_TYPE) {
            std::unique_ptr<i_dir> opened;
            i_dir* dir = top_dir_.get();
            if (dir == nullptr) {
                opened.reset(source_dir_->OpenDir(source_iter_.get()));
                dir = opened.get();
            }
            if (dir != nullptr) {
                get_archiver_id request;
                dir->IOCTL(request);
                if (dir->Bad()) {
                    dir->DiscardError();
                } else if (!request.archiver_id.empty()) {
                    fresh->SetArchiverId(request.archiver_id.c_str());
                }
            }
            if (source_dir_->Bad()) {
                source_dir_->DiscardError();
            }
        }
        if (entry.Bad()) {
            entry.DiscardError();
        }
        item = target_->InsertItem(std::move(fresh));
    }
    // Done for known and fresh items alike, whatever their status, because links are counted on
    // the source as it is now.
    if (onSource && !item->IsFolder()) {
        const unsigned links = source_iter_->HardLinkCount();
        const file_off_t inode = source_iter_->InodeId();
        // An entry whose inode is not known cannot be grouped: a plain file.
        if (links > 1 && links != kFileValueNotKnown && inode != 0) {
            item->SetPrelHardLinkInfo(PrelHardLinkInfo{inode, 0, links});
        }
        if (source_iter_->Bad()) {
            source_iter_->DiscardError();
        }
    }
    current_node_ = std::make_unique<Node>(item, source_dir_.get(), std::move(identifier), level_);
}

// Turns the status left by the base point into the one for this point. Without a source entry only
// the status may change; with one, the name is refreshed too, and the other attributes follow when
// the item is to be stored again.
void Merger::CorrectItem(Item& item, std::uint32_t traits) {
    const Item::StatusType status = item.GetStatus();
    if ((traits & Node::PRESENT_ON_SOURCE) == 0) {
        QVA_ASSERT((traits & Node::PRESENT_ON_TARGET) != 0);
        const bool still = (traits & Node::STILL_ON_SOURCE) != 0;
        // Base statuses are relative to the base point, so a NEW or CHANGED item that is still
        // there becomes UNCHANGED. A file deleted after point 1 is REMOVED in point 2,
        // REMOVED_BEFORE in point 3 and stays so in later points.
        switch (status) {
            case Item::UNCHANGED:
                item.SetStatus(still ? Item::UNCHANGED : Item::REMOVED);
                break;
            case Item::NEW:
            case Item::CHANGED:
                item.SetStatus(still ? Item::UNCHANGED : Item::REMOVED);
                break;
            case Item::REMOVED:
                item.SetStatus(Item::REMOVED_BEFORE);
                break;
            case Item::SPLITTED:
                // A split file that is gone is gone like any other.
                if (!still) {
                    item.SetStatus(Item::REMOVED);
                }
                break;
            case Item::REMOVED_BEFORE:
            default:
                break;
        }
        return;
    }
    i_dir::iterator& entry = *source_iter_;
    RawSecurityInfo security(entry);
    const std::uint32_t crc = CheckValue(entry, security);
    const file_time_t time = entry.ModificationTime();
    const file_off_t size = entry.Size();
    const file_type type = entry.FileType();
    if (entry.Bad()) {
        entry.DiscardError();
    }
    // Takes over the source's spelling, which may differ in case. The two names are equal under
    // the comparison in use, so items_ stays sorted.
    item.SetName(source_name_.c_str());
    item.SetDisplayName(DisplayNameOf(entry, source_name_).c_str());
    // Must come before the type is updated below. Otherwise a folder replaced by a file with the
    // same time and check value would pass as unchanged.
    const Item::StatusType next = StatusOfEntry(&item, type, time, crc);
    // An entry that changed its kind (a folder replaced by a file, or the
    // reverse) is stored again as what it is now.
    if (type != item.GetFileType()) {
        if (item.IsFolder() && !IsFolderType(type)) {
            // The contents belonged to the former folder. The traverser does not descend into a
            // file, so they would otherwise stay in the tree with statuses of the base point.
            item.GetItems().clear();
        }
        item.SetFileType(type);
    }
    if (next == Item::NEW) {
        item.SetStatus(Item::NEW);
        item.SetSizeOnDisk(size);
        item.SetModificationTime(time);
    } else if (next == Item::UNCHANGED) {
        item.SetStatus(Item::UNCHANGED);
        // The stored descriptor can stay, as the check value covers it and has just compared
        // equal.
        return;
    } else {
        item.SetStatus(Item::CHANGED);
        item.SetSizeOnDisk(size);
        item.SetModificationTime(time);
        item.SetModificationCrc(crc);
    }
    // The item is stored again: with the descriptor it has now.
    if (security.IsValid()) {
        item.SetRawSecurityInfo(std::move(security));
    }
}

// With items a, b, c and source entries b, d the nodes are b (matched), d (new, index 3), then the
// leftovers a and c. Destroys the current node, so a reference from GetNode must not be kept
// across the call.
void Merger::DoNext() {
    QVA_ASSERT(!IsDone());
    current_node_.reset();
    if (SourceGood()) {
        if (target_iter_ < items_.size()) {
            matched_[target_iter_] = true;
        }
        source_iter_->Next();
        if (SourceGood()) {
            TakeSourceName();
            target_iter_ = FindTargetBySource();
        } else {
            top_dir_.reset();
            // The source has just run out: the leftover phase starts at the first item that no
            // entry took.
            target_iter_ = SkipMatched(0);
        }
    } else {
        target_iter_ = SkipMatched(target_iter_ + 1);
    }
    if (!IsDone()) {
        CreateNode();
    }
}

// The merger for the contents of the current folder, or null when the folder has neither a source
// entry nor stored items. It must be taken before DoNext, while the iterator and top_dir_ still
// stand on the folder.
std::unique_ptr<Merger> Merger::GetSubWalker() {
    QVA_ASSERT(current_node_ != nullptr && current_node_->GetItem()->IsFolder());
    Item* item = current_node_->GetItem();
    if (SourceGood()) {
        std::unique_ptr<i_dir> opened;
        i_dir* dir = top_dir_.get();
        if (dir == nullptr) {
            opened.reset(source_dir_->OpenDir(source_iter_.get()));
            if (source_dir_->Bad()) {
                source_dir_->DiscardError();
            }
            dir = opened != nullptr && opened->Good() ? opened.get() : nullptr;
        }
        return std::make_unique<Merger>(item, dir, level_ + 1, ci_compare_);
    }
    if (!item->GetItems().empty()) {
        // A folder missing from the source is still walked, so that each item below it gets its
        // status too.
        return std::make_unique<Merger>(item, nullptr, level_ + 1, ci_compare_);
    }
    return nullptr;
}

Traverser::Traverser(Slot* target, i_dir* dir, bool ciCompare)
    : content_(std::make_unique<Merger>(target, dir, 0, ciCompare)) {}

Traverser::Traverser(std::unique_ptr<Merger> merger) : content_(std::move(merger)) {
    QVA_ASSERT(content_ != nullptr);
}

Traverser::~Traverser() = default;

const Merger::Node& Traverser::GetNode() const {
    return sub_ != nullptr ? sub_->GetNode() : content_->GetNode();
}

// One step of the depth-first walk. The current item is asked whether it is a folder only now,
// after the caller has dealt with it, so it must still exist when this is called.
void Traverser::DoNext() {
    if (sub_ != nullptr) {
        sub_->DoNext();
        if (sub_->IsDone()) {
            sub_.reset();
            // The outer merger stood on the folder while its contents were walked, and moves past
            // it only now.
            content_->DoNext();
        }
        return;
    }
    if (content_->GetNode().GetItem()->IsFolder()) {
        std::unique_ptr<Merger> walker = content_->GetSubWalker();
        // An empty folder gets no sub-walk: GetNode forwards to sub_ whenever it is set, and a
        // finished merger has no node to give.
        if (walker != nullptr && !walker->IsDone()) {
            sub_ = std::make_unique<Traverser>(std::move(walker));
            return;
        }
    }
    content_->DoNext();
}

}  // namespace Archive::Header
