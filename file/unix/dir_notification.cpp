#include "file/unix/dir_notification.h"

#include <cxxabi.h>
#include <pthread.h>
#include <sys/stat.h>
#include <time.h>

#include <algorithm>
#include <cstdint>
#include <new>

#include "common/assert.h"
#include "common/event_log.h"
#include "common/thread.h"
#include "common/unix/wait_support.h"
#include "file/unix/posix_dir.h"

// Named, not anonymous: NotificationItem (declared in posix_dir.h) holds one.
namespace dir_notification {

struct change_time {
    std::int64_t seconds = 0;
    std::int64_t nanoseconds = 0;

    bool operator==(const change_time&) const = default;
};

constexpr change_time kNotSeen{0, -1};
constexpr change_time kStatFailed{0, -2};

}  // namespace dir_notification

using dir_notification::change_time;
using dir_notification::kNotSeen;
using dir_notification::kStatFailed;

// One watched directory. It keeps its own copy of the path, so the polling
// thread never touches the posix_dir, which may go at any time.
struct NotificationItem {
    std::string path;
    i_dir::notification* listener = nullptr;  // one reference held
    change_time seen = kNotSeen;
    bool in_ring = false;
    // 1 for the directory's watch, plus 1 while the thread calls the listener.
    int holds = 1;
    NotificationItem* next = nullptr;
    NotificationItem* previous = nullptr;
};

namespace {

// Everything below is guarded by NotificationMutex. The mutex is initialised
// statically and never destroyed, so watches may still be dropped by the
// destructors of other static objects after the thread has stopped.
pthread_mutex_t NotificationMutex = PTHREAD_MUTEX_INITIALIZER;
// Both use the monotonic clock; initialised once, with the thread.
pthread_cond_t NotificationCond;
pthread_cond_t LookCond;  // broadcast after every look (for tests)
bool ConditionsReady = false;

Common::Thread* NotificationThread = nullptr;
bool StopNotificationThread = false;
// Set once the thread has been stopped for good (exit or unload).
bool NotificationRetired = false;
NotificationItem* CurrentNotification = nullptr;
std::uint32_t NotificationCount = 0;
unsigned long long LookCount = 0;
unsigned PeriodMs = 1000;
unsigned FloorMs = 100;

class notification_lock {
  public:
    notification_lock() { pthread_mutex_lock(&NotificationMutex); }
    ~notification_lock() { pthread_mutex_unlock(&NotificationMutex); }
    notification_lock(const notification_lock&) = delete;
    notification_lock& operator=(const notification_lock&) = delete;
};

void InitConditions() {
    if (ConditionsReady) {
        return;
    }
    Common::Detail::InitMonotonicCondition(NotificationCond);
    Common::Detail::InitMonotonicCondition(LookCond);
    ConditionsReady = true;
}

// Links the item right after the cursor; the first item becomes the cursor.
void InsertNotificationItem(NotificationItem* item) {
    if (item->in_ring) {
        return;
    }
    item->in_ring = true;
    ++NotificationCount;
    if (CurrentNotification == nullptr) {
        item->next = item;
        item->previous = item;
        CurrentNotification = item;
        if (ConditionsReady) {
            pthread_cond_signal(&NotificationCond);
        }
        return;
    }
    item->previous = CurrentNotification;
    item->next = CurrentNotification->next;
    CurrentNotification->next->previous = item;
    CurrentNotification->next = item;
}

void RemoveNotificationItem(NotificationItem* item) {
    if (!item->in_ring) {
        return;
    }
    item->in_ring = false;
    --NotificationCount;
    if (item->next == item) {
        CurrentNotification = nullptr;
    } else {
        item->previous->next = item->next;
        item->next->previous = item->previous;
        if (CurrentNotification == item) {
            CurrentNotification = item->previous;
        }
    }
    item->next = nullptr;
    item->previous = nullptr;
}

// Drops one hold; the last one takes the item out and frees it. Returns the
// listener whose reference the caller must release once it has unlocked (so
// that a listener's destructor never runs under the lock).
i_dir::notification* DropHold(NotificationItem* item) {
    QVA_ASSERT(item->holds > 0);
    if (--item->holds != 0) {
        return nullptr;
    }
    RemoveNotificationItem(item);
    i_dir::notification* listener = item->listener;
    delete item;
    return listener;
}

void ReleaseListener(i_dir::notification* listener) {
    if (listener != nullptr) {
        listener->Release();
    }
}

// The directory's own time: a watched path that is a link is followed to the
// directory it names.
change_time LookAt(const std::string& path) {
    struct stat status;
    if (::stat(path.c_str(), &status) != 0) {
        return kStatFailed;
    }
    return {static_cast<std::int64_t>(status.st_mtim.tv_sec),
            static_cast<std::int64_t>(status.st_mtim.tv_nsec)};
}

// Calls the listener with the lock released and the item held, so that the
// directory may stop watching meanwhile.
void Notify(NotificationItem* item) {
    RemoveNotificationItem(item);
    ++item->holds;
    i_dir::notification* listener = item->listener;
    listener->AddRef();
    const std::string path = item->path;
    pthread_mutex_unlock(&NotificationMutex);
    try {
        posix_dir changed(path);
        listener->Notify(&changed);
    } catch (abi::__forced_unwind&) {
        throw;
    } catch (...) {
        // A listener that throws must not end the watching of every directory.
        Common::Event(Common::EventError, 0, 0, "A directory change listener threw an exception");
    }
    listener->Release();
    pthread_mutex_lock(&NotificationMutex);
    if (i_dir::notification* released = DropHold(item); released != nullptr) {
        pthread_mutex_unlock(&NotificationMutex);
        released->Release();
        pthread_mutex_lock(&NotificationMutex);
    }
}

unsigned NotificationThreadProc(void*) {
    pthread_mutex_lock(&NotificationMutex);
    while (!StopNotificationThread) {
        if (CurrentNotification == nullptr) {
            pthread_cond_wait(&NotificationCond, &NotificationMutex);
            continue;
        }
        // Walked backwards, so that a newly inserted item comes after all the others.
        NotificationItem* item = CurrentNotification;
        CurrentNotification = item->previous;

        const change_time now = LookAt(item->path);
        const change_time before = item->seen;
        item->seen = now;
        ++LookCount;
        pthread_cond_broadcast(&LookCond);
        if (now != before && before != kNotSeen) {
            Notify(item);
            if (StopNotificationThread) {
                break;
            }
            if (CurrentNotification == nullptr) {
                continue;
            }
        }
        const timespec deadline = Common::Detail::MonotonicDeadline(NotificationPause(NotificationCount));
        pthread_cond_timedwait(&NotificationCond, &NotificationMutex, &deadline);
    }
    pthread_mutex_unlock(&NotificationMutex);
    return 0;
}

// Stops and joins the thread when the library's static objects go: at exit,
// or when the library is unloaded, before its code disappears. Constant
// initialised, so it exists before any watch is made and is destroyed after
// any static object that made one.
struct notification_thread_stopper {
    constexpr notification_thread_stopper() noexcept = default;
    ~notification_thread_stopper() {
        Common::Thread* thread = nullptr;
        {
            notification_lock lock;
            NotificationRetired = true;
            StopNotificationThread = true;
            thread = NotificationThread;
            NotificationThread = nullptr;
            if (ConditionsReady) {
                pthread_cond_broadcast(&NotificationCond);
            }
        }
        if (thread != nullptr) {
            // On the polling thread itself (exit() from a listener) this does
            // not wait; the thread is detached instead.
            thread->Wait();
            delete thread;
        }
    }
};

notification_thread_stopper Stopper;

// Starts the thread when it is not running; false when it cannot be.
bool EnsureThread() {
    if (NotificationThread != nullptr) {
        return true;
    }
    if (NotificationRetired) {
        return false;
    }
    InitConditions();
    auto* thread = new (std::nothrow) Common::Thread(NotificationThreadProc, nullptr);
    if (thread == nullptr || !thread->Started()) {
        delete thread;
        return false;
    }
    NotificationThread = thread;
    return true;
}

}  // namespace

unsigned NotificationPause(unsigned count) {
    QVA_ASSERT(count != 0);
    return std::max(PeriodMs / count, FloorMs);
}

void SetNotificationPeriod(unsigned period_ms, unsigned floor_ms) {
    notification_lock lock;
    PeriodMs = period_ms;
    FloorMs = floor_ms;
}

unsigned long long NotificationLooks() {
    notification_lock lock;
    return LookCount;
}

bool WaitForNotificationLooks(unsigned long long count, unsigned timeout_ms) {
    const timespec deadline = Common::Detail::MonotonicDeadline(timeout_ms);
    notification_lock lock;
    while (LookCount < count) {
        if (!ConditionsReady ||
            pthread_cond_timedwait(&LookCond, &NotificationMutex, &deadline) != 0) {
            return false;
        }
    }
    return true;
}

bool WaitForFirstNotificationLook(const std::string& native_path, unsigned timeout_ms) {
    const timespec deadline = Common::Detail::MonotonicDeadline(timeout_ms);
    notification_lock lock;
    for (;;) {
        NotificationItem* item = CurrentNotification;
        for (std::uint32_t i = 0; i < NotificationCount; ++i, item = item->next) {
            if (item->path == native_path && item->seen != kNotSeen) {
                return true;
            }
        }
        if (!ConditionsReady ||
            pthread_cond_timedwait(&LookCond, &NotificationMutex, &deadline) != 0) {
            return false;
        }
    }
}

void posix_dir::EnableNotification(notification* listener) {
    i_dir::notification* released = nullptr;
    {
        notification_lock lock;
        if (listener == nullptr) {
            if (watch_ != nullptr) {
                released = DropHold(watch_);
                watch_ = nullptr;
            }
        } else {
            if (watch_ != nullptr) {
                released = watch_->listener;
            } else {
                if (!EnsureThread()) {
                    SetError(LINE_TAG, FILE_OPEN_ERROR);
                    return;
                }
                auto* item = new (std::nothrow) NotificationItem;
                if (item == nullptr) {
                    SetError(LINE_TAG, FILE_OUT_OF_MEMORY);
                    return;
                }
                item->path = NativePath();
                watch_ = item;
            }
            listener->AddRef();
            watch_->listener = listener;
            InsertNotificationItem(watch_);
        }
    }
    ReleaseListener(released);
    ClearError();
}

void posix_dir::ResumeNotification() {
    notification_lock lock;
    if (watch_ != nullptr) {
        InsertNotificationItem(watch_);
    }
}
