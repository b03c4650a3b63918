/*
 * Keeps the shown path as one string that grows at its end, and takes a step back by cutting it to
 * a remembered length, so no component is searched for when the walk climbs.
 */
#include "archive/backup/progress_text.h"

#include "archive/format/file_name.h"
#include "archive/points/item_path.h"
#include "common/assert.h"

namespace Archive {

void ProgressTextComposer::AddItem(const std::u16string& name) {
    // The length is noted before the separator goes in, so RemoveItem drops separator and name
    // together.
    marks_.push_back(static_cast<std::uint32_t>(text_.size()));
    if (!text_.empty() && text_.back() != Symbol::Separator) {
        text_.push_back(Symbol::Separator);
    }
    text_ += name;
    path_marks_.push_back(static_cast<std::uint32_t>(path_.size()));
    path_ = JoinedPath(path_, name);
}

void ProgressTextComposer::RemoveItem() {
    QVA_ASSERT(!marks_.empty());
    text_.resize(marks_.back());
    marks_.pop_back();
    path_.resize(path_marks_.back());
    path_marks_.pop_back();
}

void ProgressTextComposer::ProcessItem(const std::u16string& name, unsigned level,
                                       unsigned nextLevel) {
    if (nextLevel > level) {
        QVA_ASSERT(nextLevel == (level + 1));
        AddItem(name);
        return;
    }
    // From level 3 to level 1 two components go; at equal levels the loop does not run.
    for (unsigned up = nextLevel; up < level; ++up) {
        RemoveItem();
    }
}

}  // namespace Archive
