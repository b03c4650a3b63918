/*
 * Forwards progress, cancellation and error questions to an inner or parent callback, changing or
 * guarding them on the way. The wrappers can be stacked, and none owns the callback it wraps. Only
 * NullBackupCallback accepts a null one.
 */
#include "file/copy_callbacks.h"

bool NullBackupCallback::GetCanceled() const {
    return CancelRequested(inner_);
}

// Without an inner callback there is nobody to ask, so the answer is to stop.
backup_callback::Responce NullBackupCallback::OnError(ErrorState state, const char16_t* text) {
    return inner_ != nullptr ? inner_->OnError(state, text) : RESPONCE_STOP;
}

void LockedBackupCallback::SetProcessed(long long processed) {
    std::lock_guard<std::mutex> lock(lock_);
    inner_->SetProcessed(processed);
}

bool LockedBackupCallback::GetCanceled() const {
    std::lock_guard<std::mutex> lock(lock_);
    return inner_->GetCanceled();
}

backup_callback::Responce LockedBackupCallback::OnError(ErrorState state, const char16_t* text) {
    std::lock_guard<std::mutex> lock(lock_);
    return inner_->OnError(state, text);
}

// With limit 100 and total 300, a report of 120 reaches the parent as 400.
void BackupSizeAccumulator::SetProcessed(long long processed) {
    if (limit_ != 0 && processed > limit_) {
        processed = limit_;
    }
    parent_->SetProcessed(processed + total_);
}

bool BackupSizeAccumulator::GetCanceled() const {
    return parent_->GetCanceled();
}

backup_callback::Responce BackupSizeAccumulator::OnError(ErrorState state, const char16_t* text) {
    return parent_->OnError(state, text);
}

void BackupSizeAccumulator::SetFileName(const file_char_t* path) {
    parent_->SetFileName(path);
}

void BackupSizeAccumulator::SetLimit(long long limit) {
    limit_ = limit;
}

// Passes the bare limit without total_; a parent that is itself an accumulator adds its own total.
void BackupSizeAccumulator::SetFinish() {
    if (limit_ != 0) {
        parent_->SetProcessed(limit_);
    }
}

void BackupSizeAccumulator::IncTotal(const long long& bytes) {
    total_ += bytes;
}
