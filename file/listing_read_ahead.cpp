#include "file/listing_read_ahead.h"

namespace {

thread_local bool read_ahead = false;

}  // namespace

ListingReadAhead::ListingReadAhead(bool on) noexcept : previous_(read_ahead) {
    read_ahead = on;
}

ListingReadAhead::~ListingReadAhead() {
    read_ahead = previous_;
}

bool ListingReadAhead::Active() noexcept {
    return read_ahead;
}
