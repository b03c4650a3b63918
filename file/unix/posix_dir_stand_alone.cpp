// The listing's hand-over of its current item (i_dir::iterator::StandAlone):
// the same self_iterator a lookup by identifier makes, from the folder and
// the name the listing already holds, so the name is neither converted nor
// checked again.
#include <memory>
#include <new>

#include "file/unix/posix_dir_iterators.h"

i_dir::iterator* posix_dir::iterator::StandAlone() {
    if (Bad() || !has_current_) {
        return nullptr;
    }
    std::unique_ptr<self_iterator> self(new (std::nothrow) self_iterator(
        posix_item{holder_, current_.name}, prefix_ + current_.name));
    // As a lookup: an item whose status cannot be read gives no iterator, so
    // the caller's lookup meets (and reports) the failure itself.
    return self != nullptr && self->Good() ? self.release() : nullptr;
}
