/*
 * Tests the event log from the caller's side: which events pass the trace level, what the default
 * sinks print and on which stream, how sinks are registered and removed, and how a message line is
 * built. Sinks are plain functions that receive only the event's own values, so the ones here
 * report through namespace-level variables. Wide and 8-bit events travel on separate paths, each
 * with a default sink and registered sinks. Trace level, registrations and default sink pointers
 * are shared by the whole process, so a test has to put back what it changes.
 */
#include "common/event_log.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <vector>

#include "common/event_line.h"
#include "common/semaphore.h"
#include "tests/support/test_worker.h"

namespace {

using QvaTest::kSafetyMs;
using QvaTest::Worker;
using testing::internal::CaptureStderr;
using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStderr;
using testing::internal::GetCapturedStdout;

struct Seen {
    Common::EventLevel level;
    unsigned module;
    unsigned code;
    std::u16string text;
};

// These two need no lock, since the sinks that fill them run on the test's own thread.
std::vector<Seen> seenW;
std::vector<std::string> seenA;

void RecordW(Common::EventLevel level, unsigned module, unsigned code, const char16_t* text, void*,
             unsigned) {
    seenW.push_back({level, module, code, text});
}

void RecordA(Common::EventLevel, unsigned, unsigned, const char* text, void*, unsigned) {
    seenA.emplace_back(text);
}

// Leaves the trace level and the registered sinks as it found them.
class EventLogTest : public testing::Test {
  protected:
    void SetUp() override {
        seenW.clear();
        seenA.clear();
    }
    void TearDown() override {
        // This also runs after tests that registered neither sink, so removing an unknown sink
        // must be harmless. Other sinks have to be removed by the test that adds them.
        Common::RemoveEventFuncW(RecordW);
        Common::RemoveEventFuncA(RecordA);
        Common::SetTraceLevel(Common::EventDebug);
    }
};

TEST_F(EventLogTest, SinksAndDefaultLinesSeeOnlyEventsAtOrAboveTheTraceLevel) {
    Common::AddEventFuncW(RecordW);
    Common::SetTraceLevel(Common::EventWarning);
    EXPECT_EQ(Common::GetTraceLevel(), Common::EventWarning);

    // Capturing starts before the first event and ends before the checks, because a failed
    // expectation reports on stdout and would otherwise land in the captured text.
    CaptureStdout();
    CaptureStderr();
    Common::Event(Common::EventInformation, 1, 2, u"dropped");
    Common::Event(Common::EventWarning, 1, 3, u"kept");
    const std::string out = GetCapturedStdout();
    const std::string err = GetCapturedStderr();

    EXPECT_EQ(out, "");
    // The line is the level's letter, module and code as four hex digits each, a colon and the
    // text: module 1 and code 3 give W00010003.
    EXPECT_EQ(err, "W00010003:kept\n");
    ASSERT_EQ(seenW.size(), 1u);
    EXPECT_EQ(seenW[0].level, Common::EventWarning);
    EXPECT_EQ(seenW[0].module, 1u);
    EXPECT_EQ(seenW[0].code, 3u);
    EXPECT_EQ(seenW[0].text, u"kept");
}

TEST_F(EventLogTest, ASinkRegisteredTwiceIsCalledOnceAndNotAfterRemoval) {
    Common::AddEventFuncA(RecordA);
    Common::AddEventFuncA(RecordA);
    CaptureStdout();
    Common::Event(Common::EventDebug, 0, 1, "once");
    // One removal undoes both registrations, so the second event must not add to seenA.
    Common::RemoveEventFuncA(RecordA);
    Common::Event(Common::EventDebug, 0, 1, "after");
    GetCapturedStdout();
    EXPECT_THAT(seenA, testing::ElementsAre("once"));
}

TEST_F(EventLogTest, DefaultSinksPrintOneLinePerEventOnTheLevelsStream) {
    // Level 0 lies below EventDebug, which is 1, so the threshold must drop to 0 for the
    // level-zero event to be printed.
    Common::SetTraceLevel(static_cast<Common::EventLevel>(0));
    CaptureStdout();
    CaptureStderr();
    Common::Event(Common::EventError, 0x10, 0x123, u"Cannot open <b>volume</b>");
    Common::Event(Common::EventCritical, 0xFFFF, 0xFFFF, "fatal");
    // A doubled opening bracket stands for a literal one, so the b and the closing bracket after
    // it stay, while the tag in the second line is cut and leaves xy.
    Common::Event(Common::EventDebug, 0, 1, "a<<b>c\nx<tag>y");
    Common::Event(Common::EventInformation, 0, 2, u"wide <i>text</i>");
    Common::Event(static_cast<Common::EventLevel>(0), 0, 3, "level zero");
    Common::Event(static_cast<Common::EventLevel>(7), 0, 4, "level seven");
    Common::Event(Common::EventWarning, 0, 5, "");   // an 8-bit empty text prints the prefix
    Common::Event(Common::EventWarning, 0, 6, u"");  // a UTF-16 empty text prints nothing
    const std::string out = GetCapturedStdout();
    const std::string err = GetCapturedStderr();

    // Warning, error, critical and level 7 land on stderr; debug, information and level 0 on
    // stdout. Critical shares the letter E with error, and the two levels without a letter print a
    // question mark.
    EXPECT_EQ(err,
              "E00100123:Cannot open volume\n"
              "EFFFFFFFF:fatal\n"
              "?00000004:level seven\n"
              "W00000005:\n");
    EXPECT_EQ(out,
              "D00000001:a<b>c\nxy\n"
              "I00000002:wide text\n"
              "?00000003:level zero\n");
}

// Calls seen by the replacement default sinks and by registered sinks, in order.
std::vector<std::string> calls;

// Records the text's length in UTF-16 units, because the text itself cannot be appended to an
// 8-bit string; the event "wide" therefore shows up as 4.
void ReplacementW(Common::EventLevel level, unsigned module, unsigned code, const char16_t* text,
                  void* data, unsigned dataSize) {
    calls.push_back("default W " + std::to_string(level) + " " + std::to_string(module) + " " +
                    std::to_string(code) + " " + std::to_string(std::u16string(text).size()) +
                    (data != nullptr ? " data " : " no data ") + std::to_string(dataSize));
}

void ReplacementA(Common::EventLevel level, unsigned module, unsigned code, const char* text,
                  void* data, unsigned dataSize) {
    calls.push_back("default A " + std::to_string(level) + " " + std::to_string(module) + " " +
                    std::to_string(code) + " " + text + (data != nullptr ? " data " : " no data ") +
                    std::to_string(dataSize));
}

void RegisteredW(Common::EventLevel, unsigned, unsigned, const char16_t*, void*, unsigned) {
    calls.push_back("registered W");
}

void RegisteredA(Common::EventLevel, unsigned, unsigned, const char*, void*, unsigned) {
    calls.push_back("registered A");
}

// Puts its own default sinks in place for its scope.
class DefaultSinks {
  public:
    // Each exchange installs the new sink and returns the old one in a single atomic step. A null
    // pointer leaves that path without a default sink.
    DefaultSinks(Common::EventSinkW wide, Common::EventSinkA narrow)
        : wide_(std::atomic_ref(Common::_EventFuncW).exchange(wide)),
          narrow_(std::atomic_ref(Common::_EventFuncA).exchange(narrow)) {}
    // Puts back what the constructor found, so objects that overlap must end in reverse order of
    // creation, as nested scopes do.
    ~DefaultSinks() {
        std::atomic_ref(Common::_EventFuncW).store(wide_);
        std::atomic_ref(Common::_EventFuncA).store(narrow_);
    }
    DefaultSinks(const DefaultSinks&) = delete;
    DefaultSinks& operator=(const DefaultSinks&) = delete;

  private:
    Common::EventSinkW wide_;
    Common::EventSinkA narrow_;
};

TEST_F(EventLogTest, AReplacedDefaultSinkTakesTheEventsInPlaceOfTheDebugLines) {
    // Checked first because DefaultSinks restores whatever it finds; a sink left behind by another
    // test would otherwise be put back as the default.
    EXPECT_EQ(Common::_EventFuncW, &Common::DefaultEventTraceW);
    EXPECT_EQ(Common::_EventFuncA, &Common::DefaultEventTraceA);
    // SetUp does not touch calls, so a repeated run would otherwise still see the previous
    // entries.
    calls.clear();
    Common::AddEventFuncW(RegisteredW);
    Common::AddEventFuncA(RegisteredA);
    char data[4] = {};
    CaptureStdout();
    CaptureStderr();
    {
        DefaultSinks replaced(ReplacementW, ReplacementA);
        Common::Event(Common::EventError, 1, 2, u"wide");
        Common::Event(Common::EventDebug, 3, 4, "narrow", data, sizeof data);
        // Raised only after the debug event, which it would drop. The level stays at warning for
        // the next block, whose events are errors and still pass.
        Common::SetTraceLevel(Common::EventWarning);
        Common::Event(Common::EventInformation, 5, 6, "dropped");
    }
    {
        DefaultSinks none(nullptr, nullptr);
        Common::Event(Common::EventError, 7, 8, u"to the registered sink only");
        Common::Event(Common::EventError, 7, 8, "to the registered sink only");
    }
    EXPECT_EQ(GetCapturedStdout(), "");
    EXPECT_EQ(GetCapturedStderr(), "");
    Common::RemoveEventFuncW(RegisteredW);
    Common::RemoveEventFuncA(RegisteredA);

    // The default sink runs before the registered one. The first entry reads level 4, module 1,
    // code 2, 4 text units, no data; the third shows the 4 bytes of data. The last two come from
    // the block with null default sinks.
    EXPECT_THAT(calls, testing::ElementsAre("default W 4 1 2 4 no data 0", "registered W",
                                            "default A 1 3 4 narrow data 4", "registered A",
                                            "registered W", "registered A"));
}

TEST(EventLineTest, PrepareMessageTextAppendsTheLineAndRemovesMarkupOnRequest) {
    // lineMode ends the text with a line feed even when it is empty; removeMarkup cuts tags. A
    // closing bracket outside a tag is kept, and a tag that is never closed drops the rest of the
    // text.
    struct Case {
        const char* text;
        bool lineMode;
        bool removeMarkup;
        const char* line;
    };
    for (const Case& c : {
             Case{"a<<b>c", false, true, "a<b>c"},
             Case{"x<tag>y", false, true, "xy"},
             Case{"1 > 0", false, true, "1 > 0"},
             Case{"a<b", false, true, "a"},
             Case{"a<b\nc>d", false, true, "a d"},  // a line feed inside a tag survives
             Case{"a\nb", true, true, "a\nb\n"},
             Case{"<b>raw</b>\n", false, false, "<b>raw</b>\n"},
             Case{"", true, false, "\n"},
         }) {
        SCOPED_TRACE(c.text);
        // The marker shows that the function appends. The returned length counts it too: 5 marker
        // characters, 10 of prefix and 5 of text make 20 in the first case.
        std::string out = "kept|";
        const std::size_t length = Common::PrepareMessageText(out, Common::EventError, 0x10, 0x123,
                                                              c.text, c.lineMode, c.removeMarkup);
        EXPECT_EQ(out, std::string("kept|E00100123:") + c.line);
        EXPECT_EQ(length, out.size());
    }

    std::u16string wide = u">";
    Common::PrepareMessageText(wide, Common::EventDebug, 2, 0xABC, u"<i>\u00e9</i>", true, true);
    EXPECT_EQ(wide, u">D00020ABC:\u00e9\n");
}

std::atomic<bool> slowSinkEntered{false};
// Must point to a semaphore before code 77 is raised, and that semaphore must outlive the call.
Semaphore* slowSinkRelease = nullptr;
std::atomic<bool> slowSinkLeft{false};

// Parks the raising thread inside the sink until the test signals. slowSinkLeft is set last, so a
// removal that returns while it is still false did not wait.
void SlowSink(Common::EventLevel, unsigned, unsigned code, const char*, void*, unsigned) {
    if (code != 77) {
        return;
    }
    slowSinkEntered = true;
    slowSinkRelease->Wait();
    slowSinkLeft = true;
}

void SelfRemovingSink(Common::EventLevel, unsigned, unsigned, const char* text, void*, unsigned) {
    seenA.emplace_back(text);
    Common::RemoveEventFuncA(SelfRemovingSink);  // must not wait for itself
}

TEST_F(EventLogTest, RemovalWaitsForASinkStillRunningOnAnotherThread) {
    slowSinkEntered = false;  // also when the test is repeated
    slowSinkLeft = false;
    Semaphore release(0);
    slowSinkRelease = &release;
    Common::SetTraceLevel(Common::EventCritical);  // keeps the default sink quiet
    Common::AddEventFuncA(SlowSink);

    // This critical event passes the level set above, while the debug events of the loop are
    // dropped. The loop ends only once the raiser is inside SlowSink, so the removal meets a
    // running call.
    Worker raiser([] { Common::Event(Common::EventCritical, 0, 77, "slow"); });
    while (!slowSinkEntered) {
        Common::Event(Common::EventDebug, 0, 0, "");  // dropped; lets the raiser run
    }
    CaptureStderr();
    std::atomic<bool> removed{false};
    Worker remover([&] {
        Common::RemoveEventFuncA(SlowSink);
        removed = true;
        EXPECT_TRUE(slowSinkLeft);
    });
    // removed is set right after RemoveEventFuncA returns, so if it is still false once the
    // remover has blocked, the removal itself is waiting.
    remover.WaitUntilBlocked();
    EXPECT_FALSE(removed);
    // Lets the sink finish, and through it the removal. The waits are bounded, so a removal that
    // never returns shows up as a failed check.
    release.Signal();
    EXPECT_TRUE(remover.WaitDone(kSafetyMs));
    EXPECT_TRUE(raiser.WaitDone(kSafetyMs));
    EXPECT_TRUE(removed);
    GetCapturedStderr();

    Common::AddEventFuncA(SelfRemovingSink);
    CaptureStderr();
    Common::Event(Common::EventCritical, 0, 1, "first");
    Common::Event(Common::EventCritical, 0, 1, "second");
    GetCapturedStderr();
    EXPECT_THAT(seenA, testing::ElementsAre("first"));
}

}  // namespace
