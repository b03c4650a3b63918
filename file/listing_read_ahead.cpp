#include "file/listing_read_ahead.h"

#include <new>

#include "file/unix/read_ahead_worker.h"

namespace {

// The innermost scope of the thread.
thread_local ListingReadAhead* innermost = nullptr;

}  // namespace

ListingReadAhead::ListingReadAhead(bool on) noexcept : previous_(innermost) {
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
    innermost = this;
}

ListingReadAhead::~ListingReadAhead() {
    innermost = previous_;
    if (worker_ != nullptr) {
        worker_->Stop();
    }
}

bool ListingReadAhead::Active() noexcept {
    return innermost != nullptr && innermost->worker_ != nullptr;
}

std::shared_ptr<read_ahead_worker> ListingReadAhead::Worker() noexcept {
    return innermost != nullptr ? innermost->worker_ : nullptr;
}
