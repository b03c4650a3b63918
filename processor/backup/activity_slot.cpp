/*
 * Runs one activity at a time, holding the lock while it is made and stored and while it is taken
 * out, but not while it executes.
 */
#include "processor/backup/activity_slot.h"

#include "file/file_error.h"

namespace DaProcessor {

Common::Error ActivitySlot::Run(const Maker& make) {
    ::Archive::Operation* running = nullptr;
    {
        Common::Locker<Mutex> hold(lock_);
        Common::Error error;
        activity_ = make(error);
        if (activity_ == nullptr) {
            return error.Code() != 0 ? error : Common::Error(LINE_TAG, FILE_BACKUP_ERROR);
        }
        running = activity_.get();
    }
    const Common::Error result = running->Execute().Get();
    std::unique_ptr<::Archive::Operation> done;
    {
        Common::Locker<Mutex> hold(lock_);
        // Moving it out under the lock makes a later Cancel find null; the destructor runs at
        // return.
        done = std::move(activity_);
    }
    return result;
}

void ActivitySlot::Cancel() {
    Common::Locker<Mutex> hold(lock_);
    if (activity_ != nullptr) {
        activity_->Cancel();
    }
}

}  // namespace DaProcessor
