// A depth-first walk over an item tree (archive/format/item_tree.h): every item once,
// a parent before its children, children in their stored order. It keeps only
// the path of indexes down to the current item, so a step costs at most the
// depth of the tree; the tree must not change during the walk.
#pragma once

#include <cstdint>
#include <vector>

#include "archive/format/item_tree.h"

namespace Archive {

class ItemsEnumerator {
  public:
    // tree: the root slot of an item tree (not null, no parent; not owned).
    explicit ItemsEnumerator(const Header::Slot* tree);

    Header::Item* Get() const noexcept { return current_; }
    bool IsEnd() const noexcept { return current_ == nullptr; }
    // The next item of the walk, null at the end; skipChildren passes over
    // the current item's descendants.
    Header::Item* Next(bool skipChildren);

  private:
    Header::Item* current_ = nullptr;
    std::vector<std::uint32_t> indexes_;
};

}  // namespace Archive
