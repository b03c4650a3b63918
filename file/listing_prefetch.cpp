/*
 * Stacks the prefetch scopes of a thread through previous_: a scope puts itself on top and its end
 * restores the one it found, so scopes must end in reverse order, on the thread that made them.
 */
#include "file/listing_prefetch.h"

#include <algorithm>
#include <new>

#include "common/system.h"
#include "file/listing_memo.h"
#include "file/unix/listing_prefetcher.h"

namespace {

// The innermost prefetch scope of the thread.
thread_local ListingPrefetch* innermost_prefetch = nullptr;

}  // namespace

unsigned ListingPrefetch::DefaultWorkers() noexcept {
    const unsigned processors = Common::GetNumberOfProcessors();
    // The test guards the unsigned subtraction, which would wrap at 0; 4 processors give 3
    // workers, 16 give 4.
    return std::min(kMaxWorkers, processors > 1 ? processors - 1 : 0u);
}

ListingPrefetch::ListingPrefetch(std::shared_ptr<ListingMemo> memo, unsigned workers) noexcept
    : previous_(innermost_prefetch) {
    if (memo != nullptr && workers != 0) {
        try {
            prefetcher_ = std::make_unique<listing_prefetcher>(std::move(memo), workers);
        } catch (const std::bad_alloc&) {
            prefetcher_.reset();  // no prefetch: only a hint
        }
        if (prefetcher_ != nullptr && !prefetcher_->Running()) {
            prefetcher_.reset();
        }
    }
    // Done without a prefetcher too, so an inner scope with no workers hides the outer one's
    // prefetch.
    innermost_prefetch = this;
}

ListingPrefetch::~ListingPrefetch() {
    innermost_prefetch = previous_;
    prefetcher_.reset();  // stops and joins
}

listing_prefetcher* ListingPrefetch::Current() noexcept {
    return innermost_prefetch != nullptr ? innermost_prefetch->prefetcher_.get() : nullptr;
}
