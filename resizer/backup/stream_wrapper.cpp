#include "resizer/backup/stream_wrapper.h"

#include "common/line_tag.h"
#include "file/ioctl_requests.h"
#include "resizer/library/reserror.h"

namespace resizer {

StreamWrapper::StreamWrapper(o_file* target, bool& owned, long long position)
    : target_(target), position_(position) {
    owned = false;
    write_padding_ioctl padding;
    target_->IOCTL(padding);
    position_ += padding.written;
    const file_error answer = target_->GetError();
    if (answer.Code() == 0) {
        padding_ = true;
    } else if (answer.Code() != FILE_UNSUPPORTED) {
        SetError(answer);
        // The caller keeps the target: nothing here deletes it.
        ThrowFileError(answer, ERR_WriteError);
    }
    owned = true;
}

// The target goes first: its closing writes may still take the lock, which
// lives until the members are destroyed after this body.
StreamWrapper::~StreamWrapper() { delete target_; }

bool StreamWrapper::TakeTargetError() {
    const file_error error = target_->GetError();
    if (error.Code() == 0) {
        return false;
    }
    SetError(error);
    return true;
}

void StreamWrapper::RaiseOwnError() {
    // The error stays: every later write raises it again.
    ThrowFileError(CurrentError(), ERR_WriteError);
}

void StreamWrapper::Write(const void* data, unsigned length, unsigned& written) {
    written = 0;
    if (Bad()) {
        RaiseOwnError();
    }
    target_->Write(data, length, written);
    position_ += written;
    if (TakeTargetError()) {
        RaiseOwnError();
    }
    if (written != length) {
        // A short write of a target that saw no failure: the archive would
        // miss bytes that maps and the list already count.
        SetError(LINE_TAG, FILE_WRITE_ERROR);
        RaiseOwnError();
    }
}

void StreamWrapper::Flush() {
    if (Bad()) {
        RaiseOwnError();
    }
    target_->Flush();
    if (TakeTargetError()) {
        RaiseOwnError();
    }
}

void StreamWrapper::WritePadding() {
    if (!padding_) {
        return;
    }
    if (Bad()) {
        RaiseOwnError();
    }
    write_padding_ioctl padding;
    target_->IOCTL(padding);
    position_ += padding.written;
    if (TakeTargetError()) {
        RaiseOwnError();
    }
}

Mutex* StreamWrapper::InitWriteLock(bool on) {
    if (on) {
        if (lock_ != nullptr) {
            return lock_.get();
        }
        if (Bad()) {
            return nullptr;
        }
        auto lock = std::make_unique<Mutex>();
        set_write_lock_ioctl request;
        request.lock = lock.get();
        target_->IOCTL(request);
        const file_error answer = target_->GetError();
        if (answer.Code() == 0) {
            lock_ = std::move(lock);
            return lock_.get();
        }
        if (answer.Code() != FILE_UNSUPPORTED) {
            SetError(answer);
        }
        return nullptr;
    }
    if (lock_ != nullptr) {
        set_write_lock_ioctl withdraw;
        target_->IOCTL(withdraw);
        if (Good()) {
            TakeTargetError();
        } else {
            target_->DiscardError();  // the wrapper's first failure is what counts
        }
        lock_.reset();
    }
    return nullptr;
}

}  // namespace resizer
