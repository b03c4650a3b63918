// A module that watches a directory and is unloaded with the watch in place:
// the polling thread it started must be gone when the unload has finished.
#include <fcntl.h>
#include <unistd.h>

#include <condition_variable>
#include <mutex>
#include <string>

#include "common/export.h"
#include "file/unix/dir_notification.h"
#include "file/unix/posix_dir.h"

namespace {

// Tells on which thread it was called.
class thread_listener final : public i_dir::notification {
  public:
    void Notify(i_dir*) override {
        std::lock_guard<std::mutex> lock(mutex_);
        thread_ = ::gettid();
        heard_.notify_all();
    }
    pid_t WaitThread() {
        std::unique_lock<std::mutex> lock(mutex_);
        heard_.wait_for(lock, std::chrono::seconds(20), [this] { return thread_ != 0; });
        return thread_;
    }

  private:
    std::mutex mutex_;
    std::condition_variable heard_;
    pid_t thread_ = 0;
};

// Destroyed while the module is unloaded; the watch goes with it.
struct watch_until_unload {
    std::unique_ptr<posix_dir> dir;
};
watch_until_unload watch;

}  // namespace

// Watches path, makes a change there and returns the id of the thread that
// reported it (0 when nothing was reported).
extern "C" QVA_EXPORT int probe_watch(const char* path) {
    SetNotificationPeriod(20, 5);
    watch.dir = std::make_unique<posix_dir>(path);
    auto* listener = new thread_listener;
    listener->AddRef();
    watch.dir->EnableNotification(listener);
    if (!WaitForFirstNotificationLook(path, 20000)) {
        listener->Release();
        return 0;
    }
    const int fd = ::open((std::string(path) + "/changed").c_str(), O_CREAT | O_WRONLY, 0600);
    if (fd >= 0) {
        ::close(fd);
    }
    const pid_t thread = listener->WaitThread();
    listener->Release();
    return thread;
}
