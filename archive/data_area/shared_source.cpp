#include "archive/data_area/shared_source.h"

#include <algorithm>
#include <limits>

#include "file/ioctl_requests.h"

namespace Archive {

bool SharedSource::ReadAt(std::int64_t offset, void* buffer, unsigned size, unsigned& got) {
    got = 0;
    if (offset < 0) {
        return false;
    }
    std::lock_guard<std::mutex> lock(mutex_);
    if (source_->Bad()) {
        return false;  // the reader's own failure: it stays the reader's
    }
    source_->Seek(offset);
    get_volume_bounds_ioctl bounds;
    source_->IOCTL(bounds);
    file_off_t end = std::numeric_limits<file_off_t>::max();
    if (source_->Bad()) {
        if (source_->GetError().Code() != FILE_UNSUPPORTED) {
            return false;
        }
    } else if (__builtin_add_overflow(bounds.start, bounds.size, &end) || offset < bounds.start) {
        return false;
    }
    if (offset >= end) {
        return true;
    }
    size = static_cast<unsigned>(std::min<file_off_t>(size, end - offset));
    source_->Seek(offset);
    source_->Read(buffer, size, got);
    if (source_->Bad()) {
        source_->DiscardError();
        got = 0;
        return false;
    }
    return true;
}

void SharedSource::View::TakeError() {
    if (owner_.source_->Bad()) {
        SetError(owner_.source_->GetError());
    }
}

void SharedSource::View::Read(void* buffer, unsigned size, unsigned& got) {
    got = 0;
    if (Bad()) {
        return;
    }
    std::lock_guard<std::mutex> lock(owner_.mutex_);
    owner_.source_->Seek(position_);
    if (owner_.source_->Good()) {
        owner_.source_->Read(buffer, size, got);
    }
    TakeError();
    position_ += got;
}

file_off_t SharedSource::View::Seek(file_off_t position) {
    if (position < 0) {
        SetError(LINE_TAG, FILE_SEEK_ERROR);
        return 0;
    }
    position_ = position;
    return position_;
}

file_off_t SharedSource::View::SeekRel(file_off_t offset) {
    file_off_t to = 0;
    if (__builtin_add_overflow(position_, offset, &to)) {
        SetError(LINE_TAG, FILE_SEEK_ERROR);
        return 0;
    }
    return Seek(to);
}

file_off_t SharedSource::View::SeekEnd(file_off_t offset) {
    std::lock_guard<std::mutex> lock(owner_.mutex_);
    const file_off_t at = owner_.source_->SeekEnd(offset);
    if (owner_.source_->Bad()) {
        TakeError();
        return 0;
    }
    position_ = at;
    return at;
}

void SharedSource::View::IOCTL(ioctl_argument& request) {
    std::lock_guard<std::mutex> lock(owner_.mutex_);
    owner_.source_->Seek(position_);
    if (owner_.source_->Good()) {
        owner_.source_->IOCTL(request);
    }
    TakeError();
}

}  // namespace Archive
