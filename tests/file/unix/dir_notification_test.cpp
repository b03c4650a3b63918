// Change notification of the local tree: a listener hears of changes in a
// watched directory once until it resumes, listeners are counted and released,
// a directory may go while its listener runs, and the pause between looks.
//
// Each watch starts on a directory whose time is set far in the past, so that
// the change the test makes always moves it, however coarse the clock.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>

#include "file/unix/dir_notification.h"
#include "file/unix/posix_dir.h"
#include "temp_tree.h"

namespace {

using file_test::TempTree;

constexpr unsigned kTimeoutMs = 20000;  // a safety net only

void SetOldTime(const std::string& path) {
    const timespec old[2] = {{946684800, 0}, {946684800, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), old, 0), 0);
}

class listener final : public i_dir::notification {
  public:
    explicit listener(std::atomic<int>* destroyed = nullptr) : destroyed_(destroyed) {}

    void Notify(i_dir* changed) override {
        sigset_t mask;
        pthread_sigmask(SIG_SETMASK, nullptr, &mask);
        std::unique_lock<std::mutex> lock(mutex_);
        ++heard_;
        const file_char_t* path = changed->FullPath();
        path_ = path != nullptr ? path : u"";
        signals_blocked_ = sigismember(&mask, SIGINT) == 1 && sigismember(&mask, SIGTERM) == 1;
        in_call_ = true;
        changed_.notify_all();
        changed_.wait(lock, [this] { return !hold_; });
        in_call_ = false;
    }

    bool WaitHeard(int count) {
        std::unique_lock<std::mutex> lock(mutex_);
        return changed_.wait_for(lock, std::chrono::milliseconds(kTimeoutMs),
                                 [&] { return heard_ >= count; });
    }
    int Heard() {
        std::lock_guard<std::mutex> lock(mutex_);
        return heard_;
    }
    std::u16string Path() {
        std::lock_guard<std::mutex> lock(mutex_);
        return path_;
    }
    bool SignalsBlocked() {
        std::lock_guard<std::mutex> lock(mutex_);
        return signals_blocked_;
    }
    // While held, Notify stays in the call until Let() is called.
    void Hold() {
        std::lock_guard<std::mutex> lock(mutex_);
        hold_ = true;
    }
    bool WaitInCall() {
        std::unique_lock<std::mutex> lock(mutex_);
        return changed_.wait_for(lock, std::chrono::milliseconds(kTimeoutMs),
                                 [&] { return in_call_; });
    }
    void Let() {
        std::lock_guard<std::mutex> lock(mutex_);
        hold_ = false;
        changed_.notify_all();
    }

  private:
    ~listener() override {
        if (destroyed_ != nullptr) {
            ++*destroyed_;
        }
    }

    std::atomic<int>* destroyed_;
    std::mutex mutex_;
    std::condition_variable changed_;
    int heard_ = 0;
    std::u16string path_;
    bool signals_blocked_ = false;
    bool hold_ = false;
    bool in_call_ = false;
};

// Holds one reference for the test.
struct held_listener {
    explicit held_listener(std::atomic<int>* destroyed = nullptr)
        : object(new listener(destroyed)) {
        object->AddRef();
    }
    ~held_listener() { object->Release(); }
    listener* operator->() const { return object; }
    listener* object;
};

class DirNotificationTest : public ::testing::Test {
  protected:
    void SetUp() override { SetNotificationPeriod(40, 10); }
    void TearDown() override { SetNotificationPeriod(1000, 100); }

    TempTree tree_;
};

TEST_F(DirNotificationTest, ListenerHearsOfChangesInTheDirectory) {
    tree_.MakeDir("watched");
    tree_.WriteFile("watched/existing", "x");
    const struct {
        const char* what;
        std::function<void()> change;
    } changes[] = {
        {"a file is created", [&] { tree_.WriteFile("watched/created", "y"); }},
        {"a file is removed",
         [&] { ASSERT_EQ(::unlink((tree_ / "watched/existing").c_str()), 0); }},
        {"the directory itself goes",
         [&] {
             ASSERT_EQ(::unlink((tree_ / "watched/created").c_str()), 0);
             ASSERT_EQ(::rmdir((tree_ / "watched").c_str()), 0);
         }},
    };
    for (const auto& change : changes) {
        SCOPED_TRACE(change.what);
        SetOldTime(tree_ / "watched");
        std::unique_ptr<posix_dir> dir = tree_.Dir("watched");
        held_listener heard;
        dir->EnableNotification(heard.object);
        ASSERT_TRUE(dir->Good());
        ASSERT_TRUE(WaitForFirstNotificationLook(tree_ / "watched", kTimeoutMs));
        EXPECT_EQ(heard->Heard(), 0);  // the first look only records the time

        change.change();
        ASSERT_TRUE(heard->WaitHeard(1));
        EXPECT_EQ(heard->Path(), std::u16string(dir->FullPath()));
        EXPECT_TRUE(heard->SignalsBlocked());
        dir->DisableNotification();
    }
}

TEST_F(DirNotificationTest, NotifiesOnceUntilResumed) {
    tree_.MakeDir("a");
    tree_.MakeDir("b");
    SetOldTime(tree_ / "a");
    std::unique_ptr<posix_dir> a = tree_.Dir("a");
    std::unique_ptr<posix_dir> b = tree_.Dir("b");
    held_listener heard;
    held_listener other;
    a->EnableNotification(heard.object);
    b->EnableNotification(other.object);
    ASSERT_TRUE(WaitForFirstNotificationLook(tree_ / "a", kTimeoutMs));

    tree_.WriteFile("a/first", "1");
    ASSERT_TRUE(heard->WaitHeard(1));
    // Changed again while not resumed: the polling goes on (b), a is silent.
    const timespec later[2] = {{978307200, 0}, {978307200, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, (tree_ / "a").c_str(), later, 0), 0);
    ASSERT_TRUE(WaitForNotificationLooks(NotificationLooks() + 4, kTimeoutMs));
    EXPECT_EQ(heard->Heard(), 1);

    // Resumed, it reports the change it missed.
    a->ResumeNotification();
    ASSERT_TRUE(heard->WaitHeard(2));
    EXPECT_EQ(other->Heard(), 0);
}

TEST_F(DirNotificationTest, ListenersAreCountedAndReleased) {
    std::atomic<int> destroyed{0};
    std::unique_ptr<posix_dir> dir = tree_.Dir();
    dir->EnableNotification(new listener(&destroyed));
    // A second listener replaces the first, which is released.
    dir->EnableNotification(new listener(&destroyed));
    EXPECT_EQ(destroyed, 1);
    dir->DisableNotification();
    EXPECT_EQ(destroyed, 2);
    // Enabled again after disabling: a fresh watch with its own first look.
    dir->EnableNotification(new listener(&destroyed));
    ASSERT_TRUE(WaitForFirstNotificationLook(tree_.Path(), kTimeoutMs));
    dir.reset();  // the destructor stops watching
    EXPECT_EQ(destroyed, 3);
}

TEST_F(DirNotificationTest, DirectoryMayGoWhileItsListenerRuns) {
    std::atomic<int> destroyed{0};
    SetOldTime(tree_.Path());
    std::unique_ptr<posix_dir> dir = tree_.Dir();
    auto* running = new listener(&destroyed);
    running->Hold();
    dir->EnableNotification(running);
    ASSERT_TRUE(WaitForFirstNotificationLook(tree_.Path(), kTimeoutMs));
    tree_.WriteFile("new", "x");
    ASSERT_TRUE(running->WaitInCall());

    dir->DisableNotification();
    dir.reset();
    // The thread still holds the listener and the watch.
    EXPECT_EQ(destroyed, 0);
    const unsigned long long looks = NotificationLooks();
    running->Let();
    // Released once the call has returned; the thread goes on polling others.
    std::unique_ptr<posix_dir> other = tree_.Dir();
    held_listener clock;
    other->EnableNotification(clock.object);
    ASSERT_TRUE(WaitForNotificationLooks(looks + 1, kTimeoutMs));
    EXPECT_EQ(destroyed, 1);
}

TEST(DirNotificationPauseTest, PauseShrinksWithMoreDirectoriesDownToTheFloor) {
    const struct {
        unsigned watched;
        unsigned pause;
    } cases[] = {{.watched = 1, .pause = 1000},
                 {.watched = 3, .pause = 333},
                 {.watched = 10, .pause = 100},
                 {.watched = 20, .pause = 100}};
    for (const auto& one : cases) {
        EXPECT_EQ(NotificationPause(one.watched), one.pause) << one.watched;
    }
}

}  // namespace
