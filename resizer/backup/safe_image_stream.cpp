/*
 * Puts one lock and one error path in front of a stream, so a caller meets thrown and returned
 * failures alike as a return value.
 */
#include "resizer/backup/safe_image_stream.h"

#include "resizer/library/reserror.h"

namespace resizer {

namespace {

constinit StaticError g_safeNoStream{kInternalErrorCode,
                                     "Internal error: SafeImageStream without a stream"};

}  // namespace

SafeImageStream::SafeImageStream(std::unique_ptr<ImageStream> stream, Mutex& mutex)
    : stream_(std::move(stream)), mutex_(mutex) {
    // Tests the member because the parameter has already been moved from.
    if (stream_ == nullptr) {
        throw Error(g_safeNoStream);
    }
    SetSectorSize(stream_->GetSectorSize());
    SetMaxAbsSector(stream_->GetMaxAbsSector());
    SetMaxLocus(stream_->GetMaxLocus());
}

Common::Error SafeImageStream::IoOp(Fdisk::DiskOp op, std::uint64_t first, void* buffer,
                                    std::uint64_t count) {
    Common::Locker<Mutex> hold(mutex_);
    Common::Error result;
    const Common::Error raised = Guard([&] { result = stream_->IoOp(op, first, buffer, count); });
    // A thrown error wins, since result then still holds its default value.
    return raised.Code() != 0 ? raised : result;
}

}  // namespace resizer
