// The link-safe setters: which method runs, what they say when they fall
// back, and that links themselves change, never their targets.
#include "file/unix/link_safe.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <vector>

#include "common/event_log.h"
#include "platform/container/container_kernel.h"
#include "temp_tree.h"

namespace {

using file_test::TempTree;

// Collects the notices of a LinkSafeCalls instance, one line each.
class Messages {
  public:
    // The function keeps a pointer to this object, so the Messages must outlive the LinkSafeCalls
    // that gets it. The fixture sees to that: messages_ is a member, while the calls objects are
    // locals of the test body.
    LinkSafeCalls::notice_sink Sink() {
        return [this](const char* text) { text_ += std::string(text) + "\n"; };
    }
    std::string Text() const { return text_; }

  private:
    std::string text_;
};

// Fakes of the container platform that record their calls.
struct FakeCalls {
    // The hooks are static functions with no object to record into, so the records are static too
    // and last from one test to the next.
    static inline int times_calls = 0;
    static inline std::string path;
    static inline std::int64_t seconds[2] = {};
    static inline int mode_calls = 0;
    static inline int lchmod_calls = 0;
    static inline int answer_errno = 0;  // 0: succeed

    static int Times(const char* at, const std::int64_t times[2]) {
        ++times_calls;
        path = at;
        seconds[0] = times[0];
        seconds[1] = times[1];
        return Answer();
    }
    static int Mode(const char*, unsigned) {
        ++mode_calls;
        return Answer();
    }
    static int Lchmod(const char*, unsigned) {
        ++lchmod_calls;
        return Answer();
    }
    // Follows the convention of system calls: 0 for success, otherwise -1 with the reason in
    // errno. ENOSYS says that the call is absent, which makes LinkSafeCalls try its next method.
    static int Answer() {
        if (answer_errno == 0) {
            return 0;
        }
        errno = answer_errno;
        return -1;
    }
};

class LinkSafeTest : public ::testing::Test {
  protected:
    // path and seconds are not reset, so a test may read them only after a Times call of its own.
    void SetUp() override {
        FakeCalls::times_calls = FakeCalls::mode_calls = FakeCalls::lchmod_calls = 0;
        FakeCalls::answer_errno = 0;
    }
    // The hooks belong to the process, not to the fixture; without this the fakes would stay in
    // place for later tests.
    void TearDown() override { ContainerPlatform::SetHooks(ContainerPlatform::DefaultHooks()); }

    TempTree tree_;
    Messages messages_;
};

TEST_F(LinkSafeTest, ContainerKernelCallsAreUsedWhenPresent) {
    ContainerPlatform::SetHooks({FakeCalls::Times, FakeCalls::Mode, nullptr});
    LinkSafeCalls calls(messages_.Sink());
    EXPECT_EQ(calls.SetTimes("/x", 2999, 1500), 0);
    EXPECT_EQ(FakeCalls::path, "/x");
    EXPECT_EQ(FakeCalls::seconds[0], 2);  // whole seconds, rounded down
    EXPECT_EQ(FakeCalls::seconds[1], 1);
    // -1500 ms lies between -2 s and -1 s. Rounding down gives -2 and -1, where plain integer
    // division would give -1 and 0.
    EXPECT_EQ(calls.SetTimes("/x", -1500, -1), 0);  // before 1970: still down
    EXPECT_EQ(FakeCalls::seconds[0], -2);
    EXPECT_EQ(FakeCalls::seconds[1], -1);
    // A name in a held folder reaches the path-only call through the folder's
    // descriptor, not through a path that could have changed.
    const int folder = ::open(tree_.Path().c_str(), O_PATH | O_DIRECTORY);
    ASSERT_GE(folder, 0);
    EXPECT_EQ(calls.SetTimes(folder, "item", 0, 0), 0);
    EXPECT_EQ(FakeCalls::path, "/proc/self/fd/" + std::to_string(folder) + "/item");
    ::close(folder);
    EXPECT_EQ(calls.SetMode("/x", 0600), 0);
    EXPECT_EQ(FakeCalls::mode_calls, 1);

    // A failure other than ENOSYS is the answer; nothing falls back.
    FakeCalls::answer_errno = EPERM;
    EXPECT_EQ(calls.SetTimes("/x", 0, 0), -1);
    EXPECT_EQ(errno, EPERM);
    // Repeated on the same object to show that EPERM does not mark the call as absent: it is tried
    // again.
    EXPECT_EQ(calls.SetTimes("/x", 0, 0), -1);
    // Three calls that succeeded, two for "/x" and one through the folder, and the two refused
    // ones.
    EXPECT_EQ(FakeCalls::times_calls, 5);
    EXPECT_EQ(messages_.Text(), "");
}

TEST_F(LinkSafeTest, AbsentKernelCallFallsBackOnceAndSaysSo) {
    tree_.WriteFile("target", "t");
    tree_.MakeLink("link", "target");
    // Gives the target the current time, far from the small times set below, so a setter that
    // followed the link would be noticed.
    ASSERT_EQ(::utimensat(AT_FDCWD, (tree_ / "target").c_str(), nullptr, 0), 0);
    const struct stat target_before = tree_.LStat("target");

    LinkSafeCalls calls(messages_.Sink());  // the stand-in answers ENOSYS
    EXPECT_EQ(calls.SetTimes((tree_ / "link").c_str(), 1000250, 2000500), 0);
    EXPECT_EQ(calls.SetTimes((tree_ / "link").c_str(), 3000000, 4000750), 0);
    // Two calls on one object leave one notice, because the absence found by the first is
    // remembered.
    EXPECT_EQ(messages_.Text(), " * _lutimes: syscall QX failed\n");

    const struct stat link = tree_.LStat("link");
    EXPECT_EQ(link.st_atim.tv_sec, 3000);
    EXPECT_EQ(link.st_mtim.tv_sec, 4000);
    // 4000750 ms is 4000 s and 750 ms. The fallback keeps the milliseconds, which the container
    // call, taking whole seconds, cannot.
    EXPECT_EQ(link.st_mtim.tv_nsec, 750000000);
    const struct stat target_after = tree_.LStat("target");
    EXPECT_EQ(target_after.st_mtim.tv_sec, target_before.st_mtim.tv_sec);
    EXPECT_EQ(target_after.st_mtim.tv_nsec, target_before.st_mtim.tv_nsec);
}

TEST_F(LinkSafeTest, ModeOfALinkIsASuccessThatLeavesTheTargetAlone) {
    tree_.WriteFile("target", "t", 0644);
    tree_.MakeLink("link", "target");
    LinkSafeCalls calls(messages_.Sink());
    EXPECT_EQ(calls.SetMode((tree_ / "link").c_str(), 0600), 0);
    EXPECT_EQ(tree_.LStat("target").st_mode & 07777, 0644u);
    EXPECT_EQ(calls.SetMode((tree_ / "target").c_str(), 0600), 0);
    EXPECT_EQ(tree_.LStat("target").st_mode & 07777, 0600u);
    // A path that does not exist has to fail, not pass as a link whose mode is skipped.
    EXPECT_EQ(calls.SetMode((tree_ / "missing").c_str(), 0600), -1);
    EXPECT_EQ(errno, ENOENT);
    EXPECT_EQ(messages_.Text(), " * _lchmod: syscall QX failed\n");
}

TEST_F(LinkSafeTest, LastFallbackSkipsLinksEveryTime) {
    FakeCalls::answer_errno = ENOSYS;
    // Both mode hooks will answer ENOSYS, which leaves only the last method: skip a link, use
    // chmod on anything else.
    ContainerPlatform::SetHooks({nullptr, FakeCalls::Mode, FakeCalls::Lchmod});
    tree_.WriteFile("target", "t", 0644);
    tree_.MakeLink("link", "target");
    LinkSafeCalls calls(messages_.Sink());
    EXPECT_EQ(calls.SetMode((tree_ / "link").c_str(), 0600), 0);
    EXPECT_EQ(calls.SetMode((tree_ / "link").c_str(), 0600), 0);
    EXPECT_EQ(calls.SetMode((tree_ / "target").c_str(), 0640), 0);  // plain chmod
    EXPECT_EQ(tree_.LStat("target").st_mode & 07777, 0640u);
    // Three SetMode calls, but one try of each hook: the first call found both absent. Only the
    // line about a skipped link repeats.
    EXPECT_EQ(FakeCalls::mode_calls, 1);
    EXPECT_EQ(FakeCalls::lchmod_calls, 1);
    EXPECT_EQ(messages_.Text(),
              " * _lchmod: syscall QX failed\n"
              " * _lchmod: syscall lchmod failed\n"
              " * _lutimes: skipped chmod for link\n"
              " * _lutimes: skipped chmod for link\n");
}

// The 8-bit events raised while a test looks.
struct SeenEvents {
    static void Record(Common::EventLevel level, unsigned module, unsigned code, const char* text,
                       void*, unsigned) {
        // The text brings its own leading space, so none is added after the code: level 1, module
        // 4, code 0 and " * x" give "1 4 0 * x".
        lines.push_back(std::to_string(level) + " " + std::to_string(module) + " " +
                        std::to_string(code) + text);
    }
    static inline std::vector<std::string> lines;
};

// Which method this kernel offers is for tracing: a debug event of the file
// layer, dropped unless the trace level lets debug events through.
TEST_F(LinkSafeTest, NoticesAreDebugEventsOfTheFileLayer) {
    using seen = SeenEvents;
    tree_.WriteFile("file", "f");
    const Common::EventLevel saved = Common::GetTraceLevel();
    Common::AddEventFuncA(&seen::Record);
    Common::SetTraceLevel(Common::EventInformation);
    LinkSafeCalls quiet;
    EXPECT_EQ(quiet.SetTimes((tree_ / "file").c_str(), 1000, 1000), 0);
    EXPECT_TRUE(seen::lines.empty());
    Common::SetTraceLevel(Common::EventDebug);
    // A new object is needed here: quiet has already fallen back and would give no second notice.
    LinkSafeCalls traced;
    EXPECT_EQ(traced.SetTimes((tree_ / "file").c_str(), 1000, 1000), 0);
    Common::RemoveEventFuncA(&seen::Record);
    Common::SetTraceLevel(saved);
    EXPECT_EQ(seen::lines, std::vector<std::string>{"1 4 0 * _lutimes: syscall QX failed"});
}

TEST_F(LinkSafeTest, SymbolicLinkTest) {
    tree_.WriteFile("file", "");
    tree_.MakeLink("link", "file");
    tree_.MakeLink("dangling", "missing");
    EXPECT_TRUE(IsSymbolikLink((tree_ / "link").c_str()));
    // The link itself is examined, so a target that does not exist makes no difference.
    EXPECT_TRUE(IsSymbolikLink((tree_ / "dangling").c_str()));
    EXPECT_FALSE(IsSymbolikLink((tree_ / "file").c_str()));
    EXPECT_FALSE(IsSymbolikLink((tree_ / "missing").c_str()));
}

}  // namespace
