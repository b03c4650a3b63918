// The operation progress adapter: which engine states become which reported
// percentages, what a cancelled request does (to the running operation
// only), how the engine's questions are answered, and its trace lines.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "da_api/da_property.h"
#include "da_api/da_startup.h"
#include "file/unix/posix_dir.h"
#include "platform/agent/logger.h"
#include "plugins/QXABackupCompat91/progress/file_progress.h"
#include "processor/backup/backup.h"
#include "processor/file/file_selection.h"
#include "tests/support/temp_dir.h"

namespace {

// One included item of a selection.
Processor::FileSelection::Initializer Source(i_dir* dir, file_identifier* ident) {
    Processor::FileSelection::Initializer item;
    item.dir = dir;
    item.ident = ident;
    return item;
}

using QXA::Jqr91::QXLDravlinFileProgress;
using State = Processor::ProgressHandler::_tagProgressState;
using Processor::AutoRef;

// Log lines by level while it lives; the level in force is put back after.
class BridgeLog {
  public:
    // exchange sets the new level and hands back the old one in a single step. The sink can be
    // installed in the body because lock_ and lines_ are already built by then.
    explicit BridgeLog(int level) : saved_(QXL::debug_level.exchange(level)) {
        QXL::setLogSink([this](int at, const std::string& line) {
            std::lock_guard<std::mutex> hold(lock_);
            lines_.emplace_back(at, line);
        });
    }
    // The sink goes first because its lambda holds this; a line logged after the members are gone
    // would write to dead memory. Clearing sets an empty sink instead of bringing back an earlier
    // one, so two of these must not overlap.
    ~BridgeLog() {
        QXL::setLogSink({});
        QXL::debug_level = saved_;
    }
    // Matches the exact level, not that level and below. The result is a copy taken under the
    // lock, so a caller may walk it while other threads still log.
    std::vector<std::string> At(int level) {
        std::lock_guard<std::mutex> hold(lock_);
        std::vector<std::string> out;
        for (const auto& [at, line] : lines_)
            if (at == level)
                out.push_back(line);
        return out;
    }

  private:
    int saved_;
    // Guards lines_, which the sink may fill from whichever thread logs.
    std::mutex lock_;
    std::vector<std::pair<int, std::string>> lines_;
};

// Keeps the order and the repeats of the reports, so comparing the result also catches a
// percentage sent twice.
std::vector<int> Reported(const QXL::QXLRequestContextSP& context) {
    std::vector<int> out;
    for (const QXL::QXLRequestProgressData& report : context->progress())
        out.push_back(report.percent);
    return out;
}

AutoRef<QXLDravlinFileProgress> NewAdapter(const QXL::QXLRequestContextSP& context,
                                           const char* message = nullptr) {
    return AutoRef<QXLDravlinFileProgress>(new QXLDravlinFileProgress(context, message));
}

// The setter also marks the field as present in flags. A state made here therefore says nothing
// about duration, which differs from carrying a duration of 0.
State Progress(std::uint32_t value) {
    State state;
    state.SetOperationProgress(value);
    return state;
}
State Duration(std::uint32_t value) {
    State state;
    state.SetOperationDuration(value);
    return state;
}
// Carries two fields in one state, to show which of them the adapter takes when both are present.
State Both(std::uint32_t duration, std::uint32_t progress) {
    State state = Duration(duration);
    state.SetOperationProgress(progress);
    return state;
}
State Text(const char16_t* text) {
    State state;
    state.SetOperationText(Processor::String(text));
    return state;
}

// In the first row 505 of 1000 is 50.5, cut to 50 and not sent again, while 510 gives 51.
// Both(500, 250) yields 25, because its duration is passed over and the total stays 1000; taking
// it would have given 50. With an earlier Duration(500) the same progress gives 50. An explicit
// duration of 0 does not fall back to 1000.
TEST(ProgressAdapterTest, StatesBecomeGrowingWholePercentages) {
    struct row {
        const char* name;
        std::vector<State> states;
        std::vector<int> reported;
    } rows[] = {
        {.name = "whole percent steps",
         .states = {Duration(1000), Progress(500), Progress(505), Progress(510)},
         .reported = {50, 51}},
        {.name = "no duration divides by 1000", .states = {Progress(250)}, .reported = {25}},
        {.name = "both flags keep the progress only", .states = {Both(500, 250)}, .reported = {25}},
        {.name = "an earlier duration is the total",
         .states = {Duration(500), Both(2000, 250)},
         .reported = {50}},
        {.name = "a duration of 0 reports nothing",
         .states = {Duration(0), Progress(5), Progress(0xFFFFFFFFu)},
         .reported = {}},
        {.name = "a ratio beyond 32 bits reports nothing, later sound ones do",
         .states = {Duration(1), Progress(0xFFFFFFFFu), Duration(100), Progress(30)},
         .reported = {30}},
        {.name = "not capped at 100",
         .states = {Progress(1000), Progress(1500)},
         .reported = {100, 150}},
        {.name = "never backwards", .states = {Progress(700), Progress(300)}, .reported = {70}},
        {.name = "text and label alone report nothing",
         .states = {Text(u"reading"), State{}},
         .reported = {}},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        // Each row needs its own pair: the adapter carries the total and the last percentage from
        // state to state, and the context collects the reports.
        const auto context = std::make_shared<QXL::QXLRequestContextPrototype>();
        const AutoRef<QXLDravlinFileProgress> adapter = NewAdapter(context, "Backing up");
        ASSERT_TRUE(adapter);
        for (const State& state : r.states)
            adapter->SetProgressState(state);
        // Compares count and order too. In the row with the oversized ratio, the refused value
        // must not count as the highest so far, or the later 30 would be held back.
        EXPECT_EQ(Reported(context), r.reported);
        for (const QXL::QXLRequestProgressData& report : context->progress()) {
            EXPECT_EQ(report.info.text, "Backing up");
            EXPECT_EQ(report.kind, 2);
        }
    }
}

// Progress wins over duration and text when they arrive together, and what is passed over is
// dropped, not kept for later. A following state adds its field to the kept ones without clearing
// them.
TEST(ProgressAdapterTest, TheKeptStateTakesOneFieldPerStateAndOnlyGrows) {
    const auto context = std::make_shared<QXL::QXLRequestContextPrototype>();
    const AutoRef<QXLDravlinFileProgress> adapter = NewAdapter(context);
    State both = Both(400, 100);
    both.SetOperationText(Processor::String(u"ignored"));
    adapter->SetProgressState(both);
    adapter->SetProgressState(Text(u"step"));
    State kept;
    ASSERT_TRUE(adapter->GetProgressState(kept));
    // OPERATION_PROGRESS comes from the first state and OPERATION_TEXT from the second. The
    // duration of 400 left neither a flag nor a value.
    EXPECT_EQ(kept.flags, State::OPERATION_PROGRESS | State::OPERATION_TEXT);
    EXPECT_EQ(kept.operation_progress, 100u);
    EXPECT_EQ(kept.operation_duration, 0u);
    EXPECT_EQ(kept.operation_text, Processor::String(u"step"));
    // The one report is 100 of the default 1000, so 10 percent; the text state added none.
    EXPECT_TRUE(context->progress().size() == 1u);
}

// The result is cut, not rounded: 999 of 1000 gives 99. A total of 0 gives -1 even for 0 of 0.
// With a total of 1, 21474836 becomes 2147483600 and still fits a signed 32-bit integer, whereas
// 21474840 would be 2147484000 and gives -1. The last row needs a wide intermediate, since
// 0xFFFFFFFF times 100 does not fit 32 bits although the answer is 100.
TEST(ProgressAdapterTest, ConversionIsCheckedBeforeItBecomesAnInteger) {
    struct row {
        std::uint32_t progress, total;
        std::int32_t percent;
    } rows[] = {
        {.progress = 500, .total = 1000, .percent = 50},
        {.progress = 999, .total = 1000, .percent = 99},
        {.progress = 7, .total = 0, .percent = -1},
        {.progress = 0, .total = 0, .percent = -1},
        {.progress = 21474836, .total = 1, .percent = 2147483600},
        {.progress = 21474840, .total = 1, .percent = -1},
        {.progress = 0xFFFFFFFFu, .total = 1, .percent = -1},
        {.progress = 0xFFFFFFFFu, .total = 0xFFFFFFFFu, .percent = 100},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(std::to_string(r.progress) + "/" + std::to_string(r.total));
        EXPECT_EQ(QXA::Jqr91::progressPercent(r.progress, r.total), r.percent);
    }
}

// A cancelled request raises the cancel flag of the thread's operation only,
// on every state change, and reports nothing more.
TEST(ProgressAdapterTest, ACancelledRequestRaisesTheRunningOperationsFlagOnly) {
    const auto context = std::make_shared<QXL::QXLRequestContextPrototype>();
    const AutoRef<QXLDravlinFileProgress> adapter = NewAdapter(context);
    // Sent before the cancel, so exactly one report of 10 must exist at the end.
    adapter->SetProgressState(Progress(100));
    context->cancel();

    DaProcessor::CancelFlag mine, other;
    // Starts as true so that the check below passes only if the thread really ran and read a
    // lowered flag.
    bool other_raised = true;
    // No fatal assertion may stand between here and the join: it would return early and destroy a
    // joinable thread, which ends the process.
    std::thread elsewhere([&] {
        const DaProcessor::CancelBinding bound(other);
        other_raised = DaGetProperty(DAP_CANCEL_FLAG) != 0;
    });
    {
        // The binding ties the flag to this thread for the length of the block. The adapter is not
        // given the flag; it reaches it through the calling thread.
        const DaProcessor::CancelBinding bound(mine);
        adapter->SetProgressState(Progress(900));
        EXPECT_TRUE(mine.IsRaised());
        // Any other property write lowers it; the next state raises it again.
        DaSetProperty(DAP_CANCEL_FLAG, 0);
        adapter->SetProgressState(Progress(950));
        EXPECT_TRUE(mine.IsRaised());
    }
    // other_raised is a plain bool, so it may be read only after the join.
    elsewhere.join();
    EXPECT_FALSE(other_raised);
    EXPECT_FALSE(other.IsRaised());
    // The states of 900 and 950 would have been 90 and 95 percent; neither may show up after the
    // cancel.
    EXPECT_EQ(Reported(context), std::vector<int>({10}));
}

// Given its operation, a cancelled request stops a running file backup at
// once: the run ends cancelled, not done.
TEST(ProgressAdapterTest, ACancelledRequestCancelsTheOperationItWasGiven) {
    test::TempDir scratch("progress_adapter", "/dev/shm");
    const std::string source = scratch / "src";
    std::filesystem::create_directories(source);
    // 200 files of 20000 bytes make about 4 MB, so the run has real work left when it is stopped.
    for (int i = 0; i < 200; ++i)
        std::ofstream(source + "/f" + std::to_string(i)) << std::string(20000, 'x');

    const AutoRef<DaProcessor::Backup> backup(new DaProcessor::Backup);
    // The backup is written beside the src folder, not inside it, so the run does not read its own
    // output.
    posix_dir target(scratch.Path());
    ASSERT_TRUE(backup->SelectTarget(Processor::String(u"cancel.qva"), &target));
    // The source is named by its parent folder plus an identifier, hence the iterator placed on
    // the src entry.
    posix_dir parent(scratch.Path());
    std::unique_ptr<i_dir::iterator> entry(parent.GetIterator(u"src"));
    ASSERT_NE(entry, nullptr);
    std::unique_ptr<file_identifier> ident(entry->GetIdentifier());
    ASSERT_TRUE(
        backup->SelectSource(Processor::CreateSelection({Source(&parent, ident.get())}, {})));
    backup->AllowCreateSnapshot(false);

    const auto context = std::make_shared<QXL::QXLRequestContextPrototype>();
    // This test binds no cancel flag itself; the operation passed as third argument is what the
    // cancel has to reach.
    AutoRef<Processor::Progress> progress(
        QXA::Jqr91::createDravlinProgres(context, "Backing up", backup));
    ASSERT_TRUE(progress);
    // Preparation must succeed before the cancel, so that the cancelled result can only come from
    // Execute.
    ASSERT_TRUE(backup->Prepare(progress));
    // The agent cancelled the request; the run's first state change sees it.
    context->cancel();
    const std::int32_t result = backup->Execute(progress);
    backup->Done();
    EXPECT_EQ(result, Processor::Operation::RESULT_CANCELLED);
    // Empty also means that Prepare reported no percentage before the request was cancelled.
    EXPECT_TRUE(context->progress().empty());
    if (DaIsStarted())
        DaCleanup();
}

TEST(ProgressAdapterTest, OnlyAMissingFileIsSkippedEveryOtherQuestionIsRefused) {
    BridgeLog log(3);
    const auto context = std::make_shared<QXL::QXLRequestContextPrototype>();
    const AutoRef<QXLDravlinFileProgress> adapter = NewAdapter(context);
    // The engine's messenger is never taken.
    struct Foreign final : public virtual Processor::Messenger {
        PROCESSOR_IMPLEMENTS(Processor::Messenger)
        unsigned ShowMessage(const ShowMessageParams&) override {
            // 0x20 is neither 1024 nor 0, so an answer taken from this messenger would show up in
            // the checks as well as in the count.
            ++asked;
            return 0x20;
        }
        void SetAutoAnswer(unsigned) override {}
        void Flush() override {}
        int asked = 0;
    };
    const AutoRef<Foreign> foreign(new Foreign);
    adapter->SetMessenger(foreign);

    Processor::ShowMessageParams missing;
    missing.code = 0x40011;
    missing.short_text = Processor::String(u"Failed to backup file or folder '/p/q\u00e9'.");
    missing.text = Processor::String(u"File not found");
    // Fetched after SetMessenger, so it shows that the adapter still hands out its own messenger.
    const AutoRef<Processor::Messenger> own = adapter->GetMessenger();
    ASSERT_TRUE(own);
    // Asking the adapter and asking its messenger must give the same answer, since the engine can
    // take either way.
    EXPECT_EQ(adapter->ShowMessage(missing), 1024u);
    EXPECT_EQ(own->ShowMessage(missing), 1024u);
    const std::vector<std::string> lines = log.At(2);
    // Two questions with two lines each, the short text before the longer one. Fatal, because the
    // lines are indexed next.
    ASSERT_EQ(lines.size(), 4u);
    // The UTF-16 unit 00E9 must arrive in the log as the two UTF-8 bytes C3 A9.
    EXPECT_NE(lines[0].find("Failed to backup file or folder '/p/q\xc3\xa9'."), std::string::npos);
    EXPECT_NE(lines[1].find("File not found"), std::string::npos);

    // Near misses: one code differs in its low part, two in the high part, and one is 0. The texts
    // stay those of the missing file, so the code alone decides.
    for (std::uint32_t code : {0x40012u, 0x10011u, 0u, 0x40011u + 0x10000u}) {
        Processor::ShowMessageParams other = missing;
        other.code = code;
        EXPECT_EQ(adapter->ShowMessage(other), 0u) << std::hex << code;
    }
    // A refused question adds no line at level 2.
    EXPECT_EQ(log.At(2).size(), 4u);
    EXPECT_EQ(foreign->asked, 0);
    // Both sides are cast to the same base so that the addresses can be compared; repeated calls
    // must return one object.
    EXPECT_EQ(static_cast<Processor::Messenger*>(adapter->GetMessenger()),
              static_cast<Processor::Messenger*>(own));
}

TEST(ProgressAdapterTest, AnswersAsItsProgressCommitAndItsProgress) {
    const auto context = std::make_shared<QXL::QXLRequestContextPrototype>();
    AutoRef<Processor::Progress> progress(QXA::Jqr91::createDravlinProgres(context, nullptr));
    ASSERT_TRUE(progress);
    const Processor::Interface* object = progress;
    EXPECT_TRUE(AutoRef<Processor::ProgressCommit>(
        Processor::interface_cast<Processor::ProgressCommit>(object)));
    EXPECT_TRUE(AutoRef<Processor::ProgressHandler>(
        Processor::interface_cast<Processor::ProgressHandler>(object)));
    EXPECT_TRUE(
        AutoRef<Processor::Progress>(Processor::interface_cast<Processor::Progress>(object)));
    // The adapter answers messages, yet it does not offer itself as a Messenger; that is a
    // separate object obtained through GetMessenger.
    EXPECT_FALSE(
        AutoRef<Processor::Messenger>(Processor::interface_cast<Processor::Messenger>(object)));
    EXPECT_EQ(object->GetInterfaceClass(), Processor::ProgressCommit::GetMetaClass());

    EXPECT_EQ(QXA::Jqr91::createDravlinProgres(nullptr, "x"), nullptr);
}

TEST(ProgressAdapterTest, TraceLinesAreWrittenAtLevelFourOnly) {
    const auto context = std::make_shared<QXL::QXLRequestContextPrototype>();
    {
        // The block ends this capture before the next one starts; otherwise its destructor would
        // remove the newer sink.
        BridgeLog log(3);
        AutoRef<Processor::Progress> made(QXA::Jqr91::createDravlinProgres(context, nullptr));
        const AutoRef<QXLDravlinFileProgress> adapter = NewAdapter(context);
        adapter->SetProgressState(Progress(10));
        EXPECT_TRUE(log.At(4).empty());
    }
    // Outlives the block below, so the line written by the adapter's destructor is captured as
    // well.
    BridgeLog log(4);
    {
        AutoRef<Processor::Progress> made(QXA::Jqr91::createDravlinProgres(context, nullptr));
        const AutoRef<QXLDravlinFileProgress> adapter = NewAdapter(context);
        adapter->SetProgressState(Progress(20));
        // The context is shared with the level 3 part, so the cancel has to come this late. The
        // next state then takes the cancelled path and writes its line.
        context->cancel();
        adapter->SetProgressState(Progress(30));
    }
    // Joined into one text because only presence is checked, not order or count.
    std::string all;
    for (const std::string& line : log.At(4))
        all += line + "\n";
    // The expected texts spell out full signatures in the style of GCC's __PRETTY_FUNCTION__, so
    // renaming a method or changing its parameters means changing them here too.
    for (const char* text :
         {"Calling [Processor::Progress* "
          "QXA::Jqr91::createDravlinProgres(QXL::QXLRequestContextSP, "
          "const char*)]",
          "Calling [QXA::Jqr91::QXLDravlinFileProgress::QXLDravlinFileProgress("
          "QXL::QXLRequestContextSP, const char*)]",
          "Calling [virtual void QXA::Jqr91::QXLDravlinFileProgress::SetProgressState(const "
          "Processor::ProgressHandler::_tagProgressState&)]",
          "Calling [virtual void QXA::Jqr91::QXLDravlinFileProgress::OnStateChanged(const "
          "Processor::ProgressHandler::_tagProgressState&)]",
          "[OnStateChanged] Cancelled, setting DA_API cancelled state...",
          "Calling [virtual QXA::Jqr91::QXLDravlinFileProgress::~QXLDravlinFileProgress()]"})
        EXPECT_NE(all.find(text), std::string::npos) << text;
}

}  // namespace
