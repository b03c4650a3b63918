/*
 * Adds up the source sizes of the entries a trial merge marks new or changed.
 */
#include "archive/backup_capacity.h"

#include <memory>

#include "archive/merger.h"
#include "file/dir_iterator.h"

namespace Archive {

std::int64_t CalculateBackupCapacity(const Header::Slot& tree, i_dir* source, bool ciCompare) {
    std::unique_ptr<i_dir> dir(source != nullptr ? Clone(source) : nullptr);
    // Also answers 0 when the source directory could not be cloned.
    if (dir == nullptr) {
        return 0;
    }
    Header::Slot copy;
    for (const auto& item : tree.GetItems()) {
        copy.InsertItem(item->Clone(true));
    }
    std::int64_t total = 0;
    for (Header::Traverser walk(&copy, dir.get(), ciCompare); !walk.IsDone(); walk.DoNext()) {
        const Header::Merger::Node& node = walk.GetNode();
        const Header::Item::StatusType status = node.GetItem()->GetStatus();
        // Items without a source directory or entry have no size to ask for.
        if ((status != Header::Item::NEW && status != Header::Item::CHANGED) ||
            node.GetDir() == nullptr || node.GetIdentifier() == nullptr) {
            continue;
        }
        std::unique_ptr<i_dir::iterator> entry(node.GetDir()->GetIterator(node.GetIdentifier()));
        if (entry != nullptr) {
            const file_off_t size = entry->Size();
            // Good() is asked after Size(), so an entry that turned bad while its size was read
            // adds nothing, and neither does a size below zero.
            if (entry->Good() && size > 0) {
                total += size;
            }
        }
        if (node.GetDir()->Bad()) {
            (void)node.GetDir()->GetError();
        }
    }
    return total;
}

}  // namespace Archive
