// A module that starts the file layer's own threads (the polling thread of
// change notification, a reader thread of the advanced copy) and is unloaded
// with them idle: both must be gone when the unload has finished.
#include <fcntl.h>
#include <unistd.h>

#include <condition_variable>
#include <mutex>
#include <string>

#include "common/export.h"
#include "file/advanced_copy.h"
#include "file/dir_iterator.h"
#include "file/identifier.h"
#include "file/unix/dir_notification.h"
#include "file/unix/file_name_encoding.h"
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

// Tells on which thread other than the caller's it was asked.
class thread_callback final : public backup_callback {
  public:
    void SetProcessed(long long) override {}
    bool GetCanceled() const override {
        if (::gettid() != caller_) {
            thread_ = ::gettid();
        }
        return false;
    }
    Responce OnError(ErrorState, const char16_t*) override { return RESPONCE_STOP; }

    pid_t Thread() const { return thread_; }

  private:
    const pid_t caller_ = ::gettid();
    mutable pid_t thread_ = 0;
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

// Copies the file name of folder to copy_name there and returns the id of the
// reader thread that read it (0 when the copy failed).
extern "C" QVA_EXPORT int probe_copy(const char* folder, const char* name, const char* copy_name) {
    posix_dir dir(folder);
    std::unique_ptr<i_dir::iterator> item(dir.GetIterator(FileNameFromNative(name).get()));
    if (item == nullptr) {
        return 0;
    }
    std::unique_ptr<file_identifier> id(item->GetIdentifier());
    thread_callback callback;
    const file_error error =
        AdvancedCopyFile(&dir, id.get(), &dir, FileNameFromNative(copy_name).get(), &callback, 0);
    return error.Code() == 0 ? callback.Thread() : 0;
}
