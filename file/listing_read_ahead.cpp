/*
 * Keeps each thread's innermost read-ahead scope and shares its worker with the listings made
 * under it, so a listing may still hold the worker when the scope has ended.
 */
#include "file/listing_read_ahead.h"

#include <new>

#include "file/unix/read_ahead_worker.h"

namespace {

// The innermost read-ahead scope of the thread.
thread_local ListingReadAhead* innermost_read_ahead = nullptr;

}  // namespace

ListingReadAhead::ListingReadAhead(bool on) noexcept : previous_(innermost_read_ahead) {
    if (on) {
        try {
            worker_ = std::make_shared<read_ahead_worker>();
        } catch (const std::bad_alloc&) {
            worker_.reset();  // no read-ahead: only a hint
        }
        if (worker_ != nullptr && !worker_->Taking()) {
            worker_.reset();
        }
    }
    // A scope made with on false also goes on top, which turns read-ahead off until it ends.
    innermost_read_ahead = this;
}

ListingReadAhead::~ListingReadAhead() {
    innermost_read_ahead = previous_;
    if (worker_ != nullptr) {
        // Dropping the pointer alone would not end a worker that a listing still shares.
        worker_->Stop();
    }
}

bool ListingReadAhead::Active() noexcept {
    return innermost_read_ahead != nullptr && innermost_read_ahead->worker_ != nullptr;
}

std::shared_ptr<read_ahead_worker> ListingReadAhead::Worker() noexcept {
    return innermost_read_ahead != nullptr ? innermost_read_ahead->worker_ : nullptr;
}
