// The one running activity of a file-archive reader or builder, reachable by
// Cancel from any thread.
//
// Why this shape: the activity must be cancellable while it runs, so it is
// run without the lock; but Cancel must never reach an activity that is being
// made or destroyed. So the activity is made and stored under the lock, run
// without it, and destroyed and cleared under it again; Cancel takes the lock
// and cancels only what is stored at that moment. A Cancel before the
// activity exists, or after it ended, does nothing.
#pragma once

#include <functional>
#include <memory>

#include "archive/open/essence.h"  // ::Archive::Operation, the activities' face
#include "common/error.h"
#include "common/mutex.h"

namespace DaProcessor {

class ActivitySlot {
  public:
    // Makes the activity: null, with the reason in error, when there is none.
    using Maker = std::function<std::unique_ptr<::Archive::Operation>(Common::Error& error)>;

    ActivitySlot() = default;
    ActivitySlot(const ActivitySlot&) = delete;
    ActivitySlot& operator=(const ActivitySlot&) = delete;

    // The activity's outcome, or why none could be made (FILE_BACKUP_ERROR
    // when the maker gave no reason).
    [[nodiscard]] Common::Error Run(const Maker& make);
    void Cancel();
    // The lock that also guards what the owner makes its activities from.
    Mutex& Lock() { return lock_; }

  private:
    Mutex lock_;
    std::unique_ptr<::Archive::Operation> activity_;
};

}  // namespace DaProcessor
