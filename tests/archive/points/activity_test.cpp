// Archive activities: whole percents from byte counts, throttled texts on a
// clock the test moves, the path of the walk, the error questions, and
// cancelling from another thread, also before the context exists.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <ctime>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include "archive/backup/progress_text.h"
#include "archive/points/activity.h"
#include "archive/points/slider.h"
#include "file/identifier.h"
#include "file/unix/posix_dir.h"

namespace {

using Archive::Slider;

// Records what reaches the caller.
class RecordingProgress : public Archive::BackupCallback {
  public:
    // Texts and percents are appended as they arrive, so the tests check order and repeats as well
    // as values.
    void SetFileName(const std::u16string& name) override { texts.push_back(name); }
    void SetProgress(unsigned percent) override { percents.push_back(percent); }
    unsigned OnError(const i_dir::dir_and_ident& item, const Common::Error& error) override {
        // Only the address is kept, so a test can tell that its own identifier arrived and not a
        // copy. It is not owned here.
        asked_item = item.ident;
        asked_code = error.Code();
        return answer;
    }

    std::vector<std::u16string> texts;
    std::vector<unsigned> percents;
    // Set this before the call under test; OnError returns it unchanged.
    unsigned answer = 1;
    const file_identifier* asked_item = nullptr;
    unsigned asked_code = 0;
};

// One call on the slider. END takes no value, so its steps carry a 0 that is not used.
struct Step {
    enum Op { START, PROCESSED, END, SKIP, POSITION, GROW, GROW_QUIET } op;
    std::int64_t value;
};

struct PercentCase {
    const char* name;
    std::int64_t capacity;
    std::vector<Step> steps;
    std::vector<unsigned> expected;  // after the 0 that construction sends
};

TEST(SliderPercent, SendsWholeChangedPercentsWithinZeroToHundred) {
    // In the first case 29 / 100 has no exact double, and multiplying it by 100 gives 28.999...,
    // which is cut to 28. In the third, the finished block of 100 plus 50 of the next makes 150 of
    // 200, so 75.
    const PercentCase cases[] = {
        {.name = "division before scaling: 29 of 100 is 28",
         .capacity = 100,
         .steps = {{Step::START, 100}, {Step::PROCESSED, 29}},
         .expected = {28}},
        {.name = "a percent is sent only when it changes",
         .capacity = 1000,
         .steps = {{Step::START, 1000},
                   {Step::PROCESSED, 100},
                   {Step::PROCESSED, 105},
                   {Step::PROCESSED, 200}},
         .expected = {10, 20}},
        {.name = "finished items and the current one add up",
         .capacity = 200,
         .steps = {{Step::START, 100},
                   {Step::PROCESSED, 100},
                   {Step::END, 0},
                   {Step::START, 100},
                   {Step::PROCESSED, 50}},
         .expected = {50, 75}},
        {.name = "bytes beyond the announced block count as the block",
         .capacity = 100,
         .steps = {{Step::START, 40}, {Step::PROCESSED, 90}},
         .expected = {40}},
        {.name = "data that outgrew the total shows 100",
         .capacity = 100,
         .steps = {{Step::START, 300}, {Step::PROCESSED, 250}, {Step::PROCESSED, 300}},
         .expected = {100}},
        {.name = "a total of 0 sends nothing",
         .capacity = 0,
         .steps = {{Step::START, 10}, {Step::PROCESSED, 5}, {Step::SKIP, 3}, {Step::POSITION, 7}},
         .expected = {}},
        {.name = "a total corrected to 0 or below sends nothing",
         .capacity = 100,
         .steps = {{Step::START, 50},
                   {Step::PROCESSED, 10},
                   {Step::GROW, -100},
                   {Step::PROCESSED, 20},
                   {Step::GROW, -50},
                   {Step::PROCESSED, 30}},
         .expected = {10}},
        {.name = "growing the total lowers the percent at once when told to",
         .capacity = 100,
         .steps = {{Step::START, 100},
                   {Step::PROCESSED, 50},
                   {Step::GROW, 100},
                   {Step::GROW_QUIET, 100},
                   {Step::PROCESSED, 60}},
         .expected = {50, 25, 20}},
        {.name = "positions count against the computed total alone, every time",
         .capacity = 100,
         .steps = {{Step::GROW_QUIET, 100},
                   {Step::SKIP, 30},
                   {Step::SKIP, 0},
                   {Step::POSITION, 250},
                   {Step::POSITION, -5}},
         .expected = {30, 30, 100, 0}},
    };
    for (const PercentCase& c : cases) {
        SCOPED_TRACE(c.name);
        // The slider goes on reading this total after construction, so it is declared first and
        // outlives the slider. Each case gets its own total, sink and slider, and no position
        // carries over.
        const std::atomic<std::int64_t> capacity{c.capacity};
        RecordingProgress sink;
        Slider slider(nullptr, &sink, capacity);
        for (const Step& step : c.steps) {
            switch (step.op) {
                case Step::START:
                    slider.StartBlock(step.value);
                    break;
                // The value is the count within the current block, not an increment: 100, 105 and
                // 200 of 1000 give 10, 10 and 20, and the repeated 10 is not sent. A count above
                // the block is cut to it, so 90 in a block of 40 counts as 40.
                case Step::PROCESSED:
                    slider.SetProcessed(step.value);
                    break;
                case Step::END:
                    slider.EndBlock();
                    break;
                // Skip and SetCurrentPos measure against what _UpdateCapacityBy has added, without
                // the total given at construction. With 100 in both, skipping 30 gives 30 and not
                // 15, and skipping 0 sends 30 again. Positions 250 and -5 are held to 100 and 0.
                case Step::SKIP:
                    slider.Skip(step.value);
                    break;
                case Step::POSITION:
                    slider.SetCurrentPos(step.value);
                    break;
                // The change is added to the total given at construction. With 50 bytes done,
                // growing 100 to 200 sends 25 at once.
                case Step::GROW:
                    slider._UpdateCapacityBy(step.value, true);
                    break;
                // The total changes but nothing is sent until the next progress call: after growth
                // from 200 to 300, 60 bytes done give 20.
                case Step::GROW_QUIET:
                    slider._UpdateCapacityBy(step.value, false);
                    break;
            }
        }
        // The 0 from construction comes even when the total is 0, so a case that sends nothing
        // still leaves a list with this one entry.
        std::vector<unsigned> expected{0};
        expected.insert(expected.end(), c.expected.begin(), c.expected.end());
        EXPECT_EQ(sink.percents, expected);
    }
}

TEST(SliderPercent, ReadsATotalThatAnotherThreadIsStillAddingUp) {
    std::atomic<std::int64_t> capacity{0};
    RecordingProgress sink;
    Slider slider(nullptr, &sink, capacity);
    slider.StartBlock(10);
    slider.SetProcessed(10);  // no total yet
    capacity.store(40);
    // Adding 0 leaves the total alone but makes the slider read it again and send the percent: 10
    // of 40 is 25. The store by itself sends nothing.
    slider._UpdateCapacityBy(0, true);
    EXPECT_EQ(sink.percents, (std::vector<unsigned>{0, 25}));
}

// Item sizes of a damaged tree can be anything: the position holds at the
// end of its range instead of overflowing.
TEST(SliderPercent, SizesFromADamagedTreeStopAtTheEndsOfTheRange) {
    constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
    constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
    std::atomic<std::int64_t> capacity{100};
    RecordingProgress sink;
    Slider slider(nullptr, &sink, capacity);
    // The two finished blocks would add up to more than the type can hold, and signed overflow is
    // undefined behaviour; the sum must stop at kMax.
    slider.StartBlock(kMax - 10);
    slider.EndBlock();
    slider.StartBlock(kMax);
    slider.EndBlock();
    EXPECT_EQ(slider.GetCurrentPos(), kMax);
    slider.Skip(kMax);
    EXPECT_EQ(slider.GetCurrentPos(), kMax);
    // From -10 a step of kMin would pass the lower end, so the position must stop there in the
    // same way.
    slider.SetCurrentPos(-10);
    slider.Skip(kMin);
    EXPECT_EQ(slider.GetCurrentPos(), kMin);
    // Adding kMax twice puts the same strain on the total. The position is still at kMin, and a
    // position below zero shows as 0 percent.
    slider._UpdateCapacityBy(kMax, false);
    slider._UpdateCapacityBy(kMax, true);
    EXPECT_EQ(sink.percents.back(), 0u);
}

// A clock the test moves.
struct TestClock {
    // Counted in seconds; time passes only when a test adds to it.
    std::time_t now = 1000;
    Slider::Clock Get() {
        // The lambda holds a pointer to this object and reads the time at each call, so later
        // changes reach the slider. The object must stay in place while the slider uses it.
        return [this] { return now; };
    }
};

TEST(SliderText, ShowsEachDirectoryOnceAndTheFullPathOfASlowItem) {
    const std::atomic<std::int64_t> capacity{1000};
    RecordingProgress sink;
    // The text directory decides what separates the path: "/" for the local tree.
    Slider slider(std::make_unique<posix_dir>("/"), &sink, capacity);
    TestClock clock;
    slider.SetClock(clock.Get());

    slider.SetText(u"/src/a/one");  // the first text only starts the clock
    clock.now += 1;
    // At 1001 the directory of this path is shown, not the path itself.
    slider.SetText(u"/src/a/two");
    slider.SetText(u"/src/a/three");  // same directory: nothing new
    // A new directory is shown at once, in the same second as the last one; the two-second limit
    // of the next test does not apply here.
    slider.SetText(u"/src/b/four");
    slider.StartBlock(100);
    clock.now += 5;
    slider.SetProcessed(1);  // 5 seconds are not more than 5
    // The clock is now at 1007, 6 seconds after the last text, so the next progress call shows the
    // full path of the item.
    clock.now += 1;
    slider.SetProcessed(2);  // one item busy for more than 5 seconds
    clock.now += 10;
    slider.SetProcessed(3);          // shown once only
    slider.SetText(u"/src/c/five");  // after the full path the clock starts again
    clock.now += 1;
    slider.SetText(u"/src/c/six");
    slider.SetText(u"noseparator");  // its first unit is its directory part

    // The single "n" comes from the name without a separator, whose first unit is taken as its
    // directory.
    const std::vector<std::u16string> expected = {u"/src/a/", u"/src/b/", u"/src/b/four",
                                                  u"/src/c/", u"n"};
    EXPECT_EQ(sink.texts, expected);
}

TEST(SliderText, WithoutATextDirectoryShowsAtMostOneTextInTwoSeconds) {
    const std::atomic<std::int64_t> capacity{1000};
    RecordingProgress sink;
    Slider slider(nullptr, &sink, capacity);
    TestClock clock;
    slider.SetClock(clock.Get());
    slider.SetText(u"first");
    clock.now += 1;
    // Only one second has passed since "first", so this text is lost: it is not kept and shown
    // later.
    slider.SetText(u"dropped");
    // A gap of exactly 2 seconds is enough here, whereas the slow item above needs more than 5.
    clock.now += 1;
    slider.SetText(u"second");
    slider.StartBlock(10);
    clock.now += 10;
    slider.SetProcessed(5);  // nothing is waiting: no text, and never an empty one
    // Ten seconds have passed since "second", and the progress call in between did not use up the
    // turn.
    slider.SetText(u"third");
    EXPECT_EQ(sink.texts, (std::vector<std::u16string>{u"first", u"second", u"third"}));
}

TEST(ProgressTextComposer, FollowsTheWalkLevelByLevel) {
    Archive::ProgressTextComposer composer;
    EXPECT_EQ(std::u16string(composer.GetText()), u"");
    composer.AddItem(u"c:\\");  // no separator before the first, none after a trailing one
    composer.AddItem(u"docs");
    EXPECT_EQ(std::u16string(composer.GetText()), u"c:\\docs");
    struct Move {
        // The item just handled, its level, and the level of the item that comes next. The path
        // afterwards has as many parts as the next level says, with the left item added only when
        // the walk goes deeper.
        const char16_t* left;
        unsigned level;
        unsigned next;
        const char16_t* text;
    };
    // The moves build on each other, so their order cannot change. Going from level 2 to 3 adds
    // "a", staying at 4 adds nothing, and going from 4 to 1 drops "docs", "a" and "b" together.
    const Move moves[] = {
        {.left = u"a", .level = 2, .next = 3, .text = u"c:\\docs\\a"},
        {.left = u"b", .level = 3, .next = 4, .text = u"c:\\docs\\a\\b"},
        {.left = u"x", .level = 4, .next = 4, .text = u"c:\\docs\\a\\b"},
        {.left = u"y", .level = 4, .next = 1, .text = u"c:\\"},
    };
    for (const Move& move : moves) {
        composer.ProcessItem(move.left, move.level, move.next);
        EXPECT_EQ(std::u16string(composer.GetText()), move.text) << "after leaving " << move.level;
    }
}

TEST(BackupContext, PutsErrorQuestionsToTheCallbackOrStops) {
    const std::atomic<std::int64_t> capacity{0};
    const the_identifier item(u"name", nullptr, 0);
    const Common::Error error(LINE_TAG, FILE_READ_ERROR);

    RecordingProgress callback;
    // An answer other than the default of 1 would not be needed to stop; skipping has to come from
    // the callback, as the context without one below answers with a stop.
    callback.answer = Archive::kAnswerSkip;
    Archive::BackupContext asking(nullptr, &callback, capacity);
    EXPECT_EQ(asking.ProcessError(nullptr, item, error), Archive::kAnswerSkip);
    EXPECT_EQ(callback.asked_item, &item);
    EXPECT_EQ(callback.asked_code, FILE_READ_ERROR);
    EXPECT_EQ(callback.percents, (std::vector<unsigned>{0}));  // the callback is the sink

    // With no callback there is nobody to ask, so both forms of the question must answer with a
    // stop, and the null pointer must not be used.
    Archive::BackupContext alone(nullptr, nullptr, capacity);
    EXPECT_EQ(alone.ProcessError(nullptr, item, error), Archive::kAnswerStop);
    EXPECT_EQ(alone.OnError(backup_callback::ERROR_STATE_WRITE_SECURITY, u"text"),
              backup_callback::RESPONCE_STOP);
}

// An activity that makes its context inside Execute, as the backup does, and
// runs until the context is cancelled.
class WaitingActivity : public Archive::ActivityImpl<Slider> {
  public:
    Archive::Error Execute() override {
        // The activity keeps the context and hands back a plain pointer, which is why GetContext
        // still works after Execute has returned.
        Slider* context = InstallContext(std::make_unique<Slider>(nullptr, nullptr, capacity_));
        // Set only after the context is installed, so a thread that sees it true knows that its
        // cancel will meet an existing context.
        started.store(true);
        // If a cancel never arrives, the loop gives up after 30 seconds and returns success, so
        // the test fails on the code instead of hanging.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (!context->GetCanceled() && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return context->GetCanceled() ? Common::Error(LINE_TAG, FILE_CANCELED) : Common::Error();
    }
    using ActivityImpl::GetContext;

    // Atomic because the running thread writes it while the test's thread polls it.
    std::atomic<bool> started{false};

  private:
    const std::atomic<std::int64_t> capacity_{0};
};

TEST(Activity, ACancelBeforeTheContextExistsReachesItWhenItIsMade) {
    WaitingActivity activity;
    // There is no context to tell yet, so the activity itself has to remember the cancel and pass
    // it on when Execute installs one.
    activity.Cancel();
    EXPECT_TRUE(activity.IsCanceled());
    EXPECT_EQ(activity.GetContext(), nullptr);
    // Runs on this thread and returns without sleeping, because the context is already cancelled
    // at the first check.
    EXPECT_EQ(activity.Execute().Code(), FILE_CANCELED);
    EXPECT_TRUE(activity.GetContext()->GetCanceled());
    activity.Cancel();  // again, and after Execute
    EXPECT_TRUE(activity.IsCanceled());
}

TEST(Activity, IsCancelledFromAnotherThreadWhileItRuns) {
    WaitingActivity activity;
    // Written by the runner and read only after the join, so it needs no lock.
    Common::Error result;
    std::thread runner([&] { result = activity.Execute(); });
    // Without this wait the cancel could come before the context exists, and the test would cover
    // the same case as the one above.
    while (!activity.started.load()) {
        std::this_thread::yield();
    }
    activity.Cancel();
    // The join must come before the checks and before the thread object goes, since destroying a
    // joinable std::thread ends the program.
    runner.join();
    EXPECT_EQ(result.Code(), FILE_CANCELED);
    EXPECT_TRUE(activity.IsCanceled());
}

}  // namespace
