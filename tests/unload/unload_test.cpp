// The engine really unloads: after dlclose no code or data of it stays
// mapped, also while a thread that used it (and so has per-thread state of
// the engine) still runs, and that thread then exits cleanly.
#include <dlfcn.h>
#include <link.h>

#include <gtest/gtest.h>
#include <unicode/unum.h>
#include <unicode/uversion.h>

#include <atomic>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>

namespace {

std::atomic<int> objectsDeleted{0};

void CountDeletion() {
    ++objectsDeleted;
}

bool Mapped(const char* path) {
    struct Search {
        const char* path;
        bool found = false;
    } search{path};
    dl_iterate_phdr(
        [](dl_phdr_info* info, size_t, void* raw) {
            auto* s = static_cast<Search*>(raw);
            if (info->dlpi_name != nullptr && std::strcmp(info->dlpi_name, s->path) == 0)
                s->found = true;
            return 0;
        },
        &search);
    return search.found;
}

// A plain thread that uses the engine, then waits until told to end.
class UsingThread {
  public:
    explicit UsingThread(int (*use)(void (*)())) {
        thread_ = std::thread([this, use] {
            const int result = use(&CountDeletion);
            std::unique_lock<std::mutex> lock(mutex_);
            result_ = result;
            changed_.notify_all();
            changed_.wait(lock, [this] { return end_; });
        });
    }
    ~UsingThread() { End(); }

    int Result() {
        std::unique_lock<std::mutex> lock(mutex_);
        changed_.wait(lock, [this] { return result_ >= 0; });
        return result_;
    }
    void End() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            end_ = true;
            changed_.notify_all();
        }
        if (thread_.joinable())
            thread_.join();
    }

  private:
    std::mutex mutex_;
    std::condition_variable changed_;
    int result_ = -1;
    bool end_ = false;
    std::thread thread_;
};

TEST(UnloadTest, TheEngineUnloadsWhileAThreadThatUsedItRunsOn) {
    // ICU keeps caches of its own until u_cleanup(). The test program holds
    // ICU loaded, as a host that uses it would, so that those caches stay
    // reachable and the leak check at exit sees only what the engine left.
    UVersionInfo icu;
    u_getVersion(icu);
    ASSERT_GT(unum_countAvailable(), 0);

    void* module = dlopen(QVA_ENGINE_MODULE_PATH, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(module, nullptr) << dlerror();
    auto use = reinterpret_cast<int (*)(void (*)())>(dlsym(module, "engine_use_on_this_thread"));
    ASSERT_NE(use, nullptr) << dlerror();

    UsingThread user(use);
    ASSERT_EQ(user.Result(), 1);
    EXPECT_EQ(objectsDeleted, 0);

    ASSERT_EQ(dlclose(module), 0) << dlerror();
    EXPECT_EQ(dlopen(QVA_ENGINE_MODULE_PATH, RTLD_NOW | RTLD_NOLOAD), nullptr)
        << "the engine stayed loaded";
    EXPECT_FALSE(Mapped(QVA_ENGINE_MODULE_PATH));
    // The thread's per-thread objects went with the library, not with the thread.
    EXPECT_EQ(objectsDeleted, 1);

    // Runs no code of the unloaded engine on its way out.
    user.End();
}

}  // namespace
