// The restore operation through the operations framework (Prepare, Execute,
// Done) over file archives of one and of three points: what a selection
// brings back with its one summary event, the summary of 1 against 3 points,
// a destination that cannot be made, a failed run, and a cancel from another
// thread.
#include "processor/backup/restore.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <thread>

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include "da_api/engine_restart.h"
#include "file/file_error.h"
#include "file/unix/posix_dir.h"
#include "processor/backup/messages.h"
#include "tests/processor/backup/archive_files.h"
#include "tests/processor/diskadm/recorders.h"
#include "tests/support/event_capture.h"
#include "tests/support/temp_dir.h"

namespace restore_operation_test {

namespace fs = std::filesystem;
using DaProcessor::Paths;
using Names = std::set<std::string>;
using Processor::AutoRef;

// Runs restores from two archives that the suite writes once, and checks what lands on disk
// together with the events captured on the way. The suite setup builds a source tree and both
// archives in a shared folder. Each test takes a restore from Selected, sets its selection and
// destination, and calls Prepare, then Execute if the preparation is to succeed, then Done.
// Restored files lie below the destination followed by the full real path of the source tree, so
// the expected paths are target + Real() + name. Output goes to a folder of the test's own, and no
// test here changes the shared archives.
constexpr const char* kScratch = "/dev/shm";

// "one.qva": a full point; "three.qva": full, incremental, differential.
// The tree: a/keep.txt a/x/inner.txt a/skip.tmp b/c/file.txt b/d.txt, and
// big.bin, large enough that a restore is still running when it is
// cancelled.
class RestoreOperationTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        scratch_ = new test::TempDir("restore_operation", kScratch);
        const std::string tree = Tree();
        // Parents come before children because create_directory makes one level only; the empty
        // name makes the tree's root. It returns false for a folder that is already there, so the
        // check also proves that the tree starts empty.
        for (const char* folder : {"", "/a", "/a/x", "/b", "/b/c"})
            ASSERT_EQ(fs::create_directory(tree + folder), true);
        // Each file holds its own relative path as text, so b/d.txt starts out as "b/d.txt" until
        // the later points change it.
        for (const char* file : {"a/keep.txt", "a/x/inner.txt", "a/skip.tmp", "b/c/file.txt",
                                 "b/d.txt"})
            backup_test::WriteText(tree + "/" + file, file);
        std::string big(8 << 20, '\0');
        // A constant seed gives the same bytes on every run. The unsigned arithmetic wraps at 32
        // bits by definition, and the top byte is used because the low bits of such a generator
        // repeat quickly. From 7 the first state is 3429651764, whose top byte is 204. Bytes like
        // these hardly compress, so the file stays large inside the archive.
        std::uint32_t seed = 7;
        for (char& c : big) {
            seed = seed * 1103515245u + 12345u;
            c = static_cast<char>(seed >> 24);
        }
        backup_test::WriteText(tree + "/big.bin", big);
        const std::string folder = scratch_->Path();
        // The number after the archive name is the point type: 0 full, 1 incremental, 2
        // differential. The order matters: one.qva is written while b/d.txt still has its first
        // text, and each later point of three.qva follows a change to that file, so that "third"
        // exists in the newest point alone.
        ASSERT_EQ(backup_test::WritePoint(folder, "one.qva", 0, tree, "one").Code(), 0u);
        ASSERT_EQ(backup_test::WritePoint(folder, "three.qva", 0, tree, "1").Code(), 0u);
        backup_test::WriteText(tree + "/b/d.txt", "second");
        ASSERT_EQ(backup_test::WritePoint(folder, "three.qva", 1, tree, "2").Code(), 0u);
        backup_test::WriteText(tree + "/b/d.txt", "third");
        ASSERT_EQ(backup_test::WritePoint(folder, "three.qva", 2, tree, "3").Code(), 0u);
    }
    static void TearDownTestSuite() {
        delete scratch_;
        scratch_ = nullptr;
    }
    static std::string Tree() { return *scratch_ / "tree"; }
    // The archive knows files by their real path, so links in the scratch path are resolved here.
    // canonical throws if the tree does not exist, so this needs a finished suite setup.
    static std::string Real() { return fs::canonical(Tree()).string(); }
    // Turns names relative to the tree into paths as the restore's selection takes them. Real()
    // already starts with a slash, so the result starts with two: with a tree at /dev/shm/t/tree,
    // "a/x" becomes "//dev/shm/t/tree/a/x".
    static Paths InArchive(std::initializer_list<const char*> relative) {
        Paths out;
        for (const char* path : relative)
            out.push_back(backup_test::EngineText("/" + Real() + "/" + path));
        return out;
    }

    // Uses EXPECT because ASSERT can't be used in a function that returns a value; a failed
    // selection is reported and the test goes on. The restore is given the address of folder_, a
    // member of the fixture, which outlives the restores held in the test bodies.
    AutoRef<DaProcessor::Restore> Selected(const char* name) {
        AutoRef<DaProcessor::Restore> restore(new DaProcessor::Restore);
        EXPECT_TRUE(restore->SelectArchive(Processor::String(name), &folder_));
        return restore;
    }

    static unsigned Count(const std::vector<test::SeenEvent>& events, unsigned module,
                          unsigned code) {
        unsigned count = 0;
        for (const test::SeenEvent& event : events)
            count += event.module == module && event.code == code;
        return count;
    }
    // Counts everything at error level or above, so a more severe event can't slip past a check
    // for zero errors.
    static unsigned Errors(const std::vector<test::SeenEvent>& events) {
        unsigned count = 0;
        for (const test::SeenEvent& event : events)
            count += event.level >= Common::EventError;
        return count;
    }

    static test::TempDir* scratch_;
    // The framework makes a new fixture object for each test, so this output folder is not shared
    // between tests, unlike scratch_.
    test::TempDir local_{"restore_operation_run", kScratch};
    // Built with the fixture object, after the suite setup has set scratch_.
    posix_dir folder_{scratch_->Path()};
};

test::TempDir* RestoreOperationTest::scratch_ = nullptr;

TEST_F(RestoreOperationTest, ASelectionRestoresExactlyWhatIsLeftWithOneSummary) {
    const std::string target = local_ / "new";
    AutoRef<DaProcessor::Restore> restore = Selected("three.qva");
    // The first list is what to restore and the second what to leave out of it. big.bin is in
    // neither, so it stays away because it was not selected.
    restore->SelectArchiveFiles(InArchive({"a", "b"}), InArchive({"a/x"}));
    // The mask is in capitals while the file is a/skip.tmp, so the test also proves that masks
    // ignore case.
    restore->SetMaskList({Processor::String(u"*.TMP")});
    restore->SelectDestination(backup_test::EngineText(target));

    test::EventCapture events;
    ASSERT_TRUE(restore->Prepare(nullptr));
    EXPECT_EQ(restore->Execute(nullptr), Processor::Operation::RESULT_DONE);
    restore->Done();
    // Done has closed the archive; the restore does not keep it open after the run.
    EXPECT_EQ(restore->GetOpenState(), DaProcessor::ImageArchive::OPEN_NOT_OPEN);

    // The set is compared whole, so an extra file fails as surely as a missing one: a/x and its
    // content are excluded, and a/skip.tmp falls to the mask.
    EXPECT_EQ(backup_test::NamesBelow(target + Real()),
              (Names{"a", "a/keep.txt", "b", "b/c", "b/c/file.txt", "b/d.txt"}));
    // No point was chosen, so the newest of the three is restored; the first two hold "b/d.txt"
    // and "second".
    std::ifstream newest(target + Real() + "/b/d.txt");
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(newest), {}), "third");
    const std::vector<test::SeenEvent> seen = events.Events();
    EXPECT_EQ(Count(seen, DaProcessor::Messages::kRestoreSummaryModule,
                    DaProcessor::Messages::kRestoreSummaryCode),
              1u);
    EXPECT_EQ(Errors(seen), 0u);
}

TEST_F(RestoreOperationTest, TheSummaryCountsThePointsOfTheArchive) {
    struct Case {
        const char* archive;
        const char16_t* shown;
        const char16_t* hidden;
        bool increments;
    };
    const Case cases[] = {
        {.archive = "one.qva", .shown = u"Archive created",
         .hidden = u"Last Archive Increment Created", .increments = false},
        {.archive = "three.qva", .shown = u"Last Archive Increment Created",
         .hidden = u"Archive created", .increments = true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.archive);
        AutoRef<DaProcessor::Restore> restore = Selected(c.archive);
        ASSERT_EQ(restore->OpenRead(), DaProcessor::ImageArchive::OPEN_OK);
        Processor::String text;
        ASSERT_GT(restore->GetSummaryText(text), 0);
        const std::u16string_view summary(text.c_str());
        EXPECT_NE(summary.find(c.shown), std::u16string_view::npos);
        EXPECT_EQ(summary.find(c.hidden), std::u16string_view::npos);
        EXPECT_EQ(summary.find(u"Number of increments") != std::u16string_view::npos,
                  c.increments);
        if (c.increments) {
            // The number counts the full point too: one full, one incremental and one differential
            // show as 3. The angle brackets tie the digit to a whole element, so 13 or a date
            // would not match.
            EXPECT_NE(summary.find(u">3<"), std::u16string_view::npos);
        }
        Processor::String name;
        // The return value is the length of the name: "Recovering" has 10 characters.
        EXPECT_EQ(restore->GetShortOperationName(name), 10);
        EXPECT_EQ(name, Processor::String(u"Recovering"));
    }
    // With no archive selected there is nothing to sum up, and the result is 0 instead of a
    // positive length.
    AutoRef<DaProcessor::Restore> none(new DaProcessor::Restore);
    Processor::String text;
    EXPECT_EQ(none->GetSummaryText(text), 0);
}

TEST_F(RestoreOperationTest, ADestinationThatCannotBeMadeFailsThePreparation) {
    backup_test::WriteText(local_ / "file", "not a folder");
    AutoRef<DaProcessor::Restore> restore = Selected("one.qva");
    // A folder can't be made below a regular file, whatever rights the user has, so this fails for
    // root as well.
    restore->SelectDestination(backup_test::EngineText(local_ / "file/inside"));
    test::EventCapture events;
    EXPECT_FALSE(restore->Prepare(nullptr));
    // Done is called after a failed preparation too, so the events below cover the whole life of
    // the operation.
    restore->Done();
    const std::vector<test::SeenEvent> seen = events.Events();
    EXPECT_EQ(Count(seen, 11, 1008), 1u);
    EXPECT_EQ(Count(seen, 1, 1020), 0u);
}

TEST_F(RestoreOperationTest, NothingFoundFailsTheRunWithItsOwnError) {
    AutoRef<DaProcessor::Restore> restore = Selected("one.qva");
    restore->SelectArchiveFiles(InArchive({"gone"}), {});
    restore->SelectDestination(backup_test::EngineText(local_ / "none"));
    test::EventCapture events;
    // A selected path that is missing from the archive does not stop the preparation; it comes to
    // light in Execute.
    ASSERT_TRUE(restore->Prepare(nullptr));
    EXPECT_EQ(restore->Execute(nullptr), Processor::Operation::RESULT_FAILED);
    EXPECT_EQ(restore->GetLastFileError().Code(), static_cast<unsigned>(FILE_NOT_FOUND));
    restore->Done();
    // The missing path, then the run's failure in the same module and code.
    const std::vector<test::SeenEvent> seen = events.Events();
    // ASSERT, because back() on an empty list would be undefined.
    ASSERT_EQ(Errors(seen), 2u);
    EXPECT_TRUE(seen.back().text.starts_with(u"There is nothing to restore."));
}

// The destination is taken away after the preparation: the run fails once,
// and the user who is asked answers stop.
TEST_F(RestoreOperationTest, AFailedRunLogsOneErrorAndKeepsIt) {
    const std::string target = local_ / "gone";
    AutoRef<DaProcessor::Restore> restore = Selected("one.qva");
    restore->SelectDestination(backup_test::EngineText(target));
    AutoRef<test::RecordingProgressCommit> commit(new test::RecordingProgressCommit);
    AutoRef<test::AnsweringMessenger> messenger(new test::AnsweringMessenger(0));
    commit->SetMessenger(messenger);
    ASSERT_TRUE(restore->Prepare(commit));
    // A regular file now stands where the destination folder was, so nothing can be created below
    // it.
    fs::remove_all(target);
    backup_test::WriteText(target, "a file now");

    // Capture starts after the preparation, so the single error counted below comes from Execute
    // or Done.
    test::EventCapture events;
    EXPECT_EQ(restore->Execute(commit), Processor::Operation::RESULT_FAILED);
    restore->Done();
    EXPECT_NE(restore->GetLastFileError().Code(), 0u);
    EXPECT_EQ(Errors(events.Events()), 1u);
}

TEST_F(RestoreOperationTest, ACancelFromAnotherThreadEndsTheRunCancelled) {
    const std::string target = local_ / "cancelled";
    AutoRef<DaProcessor::Restore> restore = Selected("one.qva");
    restore->SelectDestination(backup_test::EngineText(target));
    AutoRef<test::RecordingProgressCommit> commit(new test::RecordingProgressCommit);
    bool cancelled = false;
    // The flag is set before the thread starts, so later progress reports return at once and
    // Cancel is called a single time. Joining inside the hook means that the cancel has been made
    // before the run continues, which leaves no race over whether the run finishes first.
    commit->hook = [&](const test::State&) {
        if (cancelled)
            return;
        cancelled = true;
        std::thread([&] { restore->Cancel(); }).join();
    };
    ASSERT_TRUE(restore->Prepare(commit));
    test::EventCapture events;
    EXPECT_EQ(restore->Execute(commit), Processor::Operation::RESULT_CANCELLED);
    EXPECT_TRUE(cancelled);
    EXPECT_EQ(restore->GetLastFileError().Code(), static_cast<unsigned>(FILE_CANCELED));
    restore->Done();
    EXPECT_EQ(Errors(events.Events()), 0u);
    // The large file must not be left behind, not even in part.
    EXPECT_FALSE(fs::exists(target + Real() + "/big.bin"));
}

// Makes a target refuse to be replaced, as a file another program holds
// open does; false where the file system or the user cannot.
bool Immutable(const std::string& path, bool on) {
    // Reading rights are enough for the flag requests below. A link as the last part of the path
    // makes the open fail, so the flag can't land on a file elsewhere.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return false;
    int flags = 0;
    // The flags are read first and written back with one bit changed, so the file's other
    // attributes survive. If the read fails, nothing is written.
    bool done = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
    if (done) {
        flags = on ? flags | FS_IMMUTABLE_FL : flags & ~FS_IMMUTABLE_FL;
        done = ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
    }
    ::close(fd);
    return done;
}

// A busy target: declined, the run ends cancelled without an error; the
// restart accepted, the run ends with 3, the restart is logged and refused,
// and this process goes on.
TEST_F(RestoreOperationTest, BusyTargetsEndCancelledOrWaitingForTheNextStart) {
    struct Case {
        unsigned answer;
        std::int32_t result;
        unsigned refusals;
    };
    const Case cases[] = {
        {.answer = 0, .result = Processor::Operation::RESULT_CANCELLED, .refusals = 0},
        {.answer = Processor::ShowMessageParams::BUTTON_REBOOT,
         .result = DaProcessor::Restore::kResultReboot, .refusals = 1},
    };
    // Gives each case a folder of its own, busy0 and then busy1, so the second does not meet what
    // the first left.
    int run = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.answer);
        const std::string target = local_ / ("busy" + std::to_string(run++));
        const std::string busy = target + Real() + "/b/d.txt";
        // The target is in place before the restore starts, so the restore has to replace it
        // instead of creating it.
        fs::create_directories(target + Real() + "/b");
        backup_test::WriteText(busy, "held open");
        if (!Immutable(busy, true))
            GTEST_SKIP() << "needs root and a file system with the immutable flag (tmpfs, ext4)";
        AutoRef<DaProcessor::Restore> restore = Selected("one.qva");
        restore->SelectDestination(backup_test::EngineText(target));
        AutoRef<test::RecordingProgressCommit> commit(new test::RecordingProgressCommit);
        AutoRef<test::AnsweringMessenger> messenger(new test::AnsweringMessenger(c.answer));
        commit->SetMessenger(messenger);
        test::EventCapture events;
        ASSERT_TRUE(restore->Prepare(commit));
        EXPECT_EQ(restore->Execute(commit), c.result);
        restore->Done();
        // An immutable file can't be deleted, even by root, so the flag has to go before the
        // test's folder can be removed.
        Immutable(busy, false);
        // One question in either case: the answer is not followed by a second try at the same
        // file.
        EXPECT_EQ(messenger->asked.size(), 1u);
        EXPECT_EQ(backup_test::ReadText(busy), "held open");
        const std::vector<test::SeenEvent> seen = events.Events();
        EXPECT_EQ(Errors(seen), 0u);
        EXPECT_EQ(Count(seen, DaProcessor::kRestartRefusedModule, DaProcessor::kRestartRefusedCode),
                  c.refusals);
    }
}

}  // namespace restore_operation_test
