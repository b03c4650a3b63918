/*
 * Walks an item tree without recursion: Next goes down to the first child, else climbs by parent
 * links until a level has a next sibling. The constructor already stands on the first top-level
 * item, so Get comes before the first Next.
 */
#include "archive/format/items_enumerator.h"

#include "common/assert.h"

namespace Archive {

namespace {

// Room for the index path of a usual tree.
constexpr std::size_t kReservedLevels = 256;

}  // namespace

ItemsEnumerator::ItemsEnumerator(const Header::Slot* tree) {
    QVA_ASSERT(tree != nullptr && tree->GetParent() == nullptr);
    indexes_.reserve(kReservedLevels);
    indexes_.push_back(0);
    if (!tree->GetItems().empty()) {
        current_ = tree->GetItems().front().get();
    }
}

Header::Item* ItemsEnumerator::Next(bool skipChildren) {
    if (current_ == nullptr) {
        return nullptr;
    }
    if (!skipChildren && !current_->GetItems().empty()) {
        indexes_.push_back(0);
        current_ = current_->GetItems().front().get();
        return current_;
    }
    // With A holding B and C, then D: at C the path is {0, 1}; 2 is past A's items, so it pops,
    // and D becomes current with {1}.
    const Header::Slot* at = current_;
    for (;;) {
        const Header::Slot* parent = at->GetParent();
        if (parent == nullptr) {
            current_ = nullptr;
            return nullptr;
        }
        QVA_ASSERT(!indexes_.empty());
        const std::uint32_t candidate = indexes_.back() + 1;
        if (candidate < parent->GetItems().size()) {
            indexes_.back() = candidate;
            current_ = parent->GetItems()[candidate].get();
            return current_;
        }
        indexes_.pop_back();
        at = parent;
    }
}

}  // namespace Archive
