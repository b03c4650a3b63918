// The file restore processes over a small archive: what a selection of paths,
// exclusions and masks brings back, the whole-point rule, missing paths, the
// overwrite modes, a destination that cannot be made, and restored files
// that meet busy targets (declined: removed and cancelled; accepted: the
// renames handed to the disk kit in order, and the host left running).
#include "processor/backup/restore_file.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "da_api/da_properties.h"
#include "da_api/engine_restart.h"
#include "file/file_error.h"
#include "platform/diskkit/kit_recorder.h"
#include "processor/backup/file_imager.h"
#include "processor/backup/messages.h"
#include "processor/diskadm/autopart.h"
#include "tests/processor/backup/archive_files.h"
#include "tests/processor/backup/recorders.h"
#include "tests/processor/process/stub_handlers.h"
#include "tests/support/event_capture.h"
#include "tests/support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using DaProcessor::FileRestoreProcessFromFileArchive;
using DaProcessor::Paths;
using Names = std::set<std::string>;
using backup_test::ReadText;
using backup_test::WriteText;

// Used both to write the archive and to open its reader, so the two have to agree.
constexpr const char* kName = "private.qva";
// In memory: restores sync their target's file system.
constexpr const char* kScratch = "/dev/shm";

// Makes a target file refuse to be replaced, as a file held open by another
// program does on the systems the kit knows; false where the file system or
// the user cannot.
bool SetImmutable(const std::string& path, bool on) {
    // A read-only descriptor is enough to change the flags. O_NOFOLLOW makes the open fail on a
    // symbolic link, so the flag cannot land on the file a link points to.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return false;
    int flags = 0;
    // The present flags are read first and one bit is changed in them, because FS_IOC_SETFLAGS
    // writes the whole set and would otherwise drop the others.
    bool done = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
    if (done) {
        flags = on ? flags | FS_IMMUTABLE_FL : flags & ~FS_IMMUTABLE_FL;
        // Setting or clearing this flag needs a privilege that ordinary users lack; the call then
        // fails and the caller gets false.
        done = ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
    }
    ::close(fd);
    return done;
}

class ReadyOperation final : public test::StubDaOperation {
    PROCESSOR_IMPLEMENTS(DaProcessor::Operation)

  public:
    bool StartComputer() override { return true; }
};

// A run's commit: a messenger that answers the reboot question, and the
// kit's automatic partitioning, which only notes that it was handed over.
class BusyCommit final : public test::StubProgressCommit, public virtual DaProcessor::Autopart {
    // One object answers both ids, so code that is handed the commit can also reach the
    // partitioning through it.
    PROCESSOR_IMPLEMENTS(Processor::ProgressCommit, DaProcessor::Autopart)

  public:
    explicit BusyCommit(Processor::Messenger* messenger) : messenger_(messenger) {}
    Processor::AutoRef<Processor::Messenger> GetMessenger() const override { return messenger_; }
    // Puts an entry into the kit's recording, which lets a test check where the hand-over stands
    // among the other calls.
    void Run() override { diskkit::RecordAutopart(); }

  private:
    Processor::AutoRef<Processor::Messenger> messenger_;
};

// One archive of a small tree, one point.
//   a/keep.txt a/skip.TMP a/x/inner.txt a/sub/deep.tmp
//   b/c/file.txt b/c/other.tmp b/d.txt top.txt
class RestoreProcessTest : public ::testing::Test {
  protected:
    // Runs once per suite, not per test, so the tests share one archive and must not change it.
    // BusyTargetsTest inherits this function and, being a suite of its own, builds the archive
    // anew.
    static void SetUpTestSuite() {
        scratch_ = new test::TempDir("restore_file", kScratch);
        const std::string tree = Tree();
        // Parents come before their children because mkdir makes a single level; the empty name
        // makes the tree's root.
        for (const char* folder : {"", "/a", "/a/x", "/a/sub", "/b", "/b/c"})
            ASSERT_EQ(::mkdir((tree + folder).c_str(), 0755), 0);
        // The text of a file holds its own path, such as "archived b/d.txt", so a restored file
        // shows which item it came from.
        for (const char* file : {"a/keep.txt", "a/skip.TMP", "a/x/inner.txt", "a/sub/deep.tmp",
                                 "b/c/file.txt", "b/c/other.tmp", "b/d.txt", "top.txt"})
            WriteText(tree + "/" + file, std::string("archived ") + file);
        ASSERT_EQ(backup_test::WritePoint(scratch_->Path(), kName, 0, tree, "one").Code(), 0u);
    }
    static void TearDownTestSuite() {
        delete scratch_;
        scratch_ = nullptr;
    }
    static std::string Tree() { return *scratch_ / "tree"; }
    // The tree's full path: a point keeps its items under it.
    static std::string Real() { return fs::canonical(Tree()).string(); }
    // An archive path of the tree: a point keeps its items below its stored
    // root folder, named "/", so the path is that name and the full path.
    static Processor::String InArchive(const std::string& relative) {
        // With a tree at /dev/shm/t/tree, "a/x" becomes "//dev/shm/t/tree/a/x": the first slash is
        // the root folder's name, the second begins the full path. An empty argument gives the
        // tree's own folder.
        std::string path = "/" + Real();
        if (!relative.empty())
            path += "/" + relative;
        return backup_test::EngineText(path);
    }
    static Paths ArchivePaths(std::initializer_list<const char*> relative) {
        Paths out;
        for (const char* path : relative)
            out.push_back(InArchive(path));
        return out;
    }
    // What a restore into target brought back of the tree.
    static Names Restored(const std::string& target) { return backup_test::NamesBelow(target + Real()); }

    void SetUp() override {
        // A reader is opened for each test because the overwrite mode set on it lasts; sharing one
        // would carry a mode from test to test.
        reader_ = backup_test::Reader(scratch_->Path(), kName);
        ASSERT_NE(reader_, nullptr);
        reader_->SetCurrentPit(0);
    }

    // The process gets a bare pointer to the reader, which the fixture keeps, so a process must
    // not outlive the test that made it.
    std::unique_ptr<FileRestoreProcessFromFileArchive> Process() {
        return std::make_unique<FileRestoreProcessFromFileArchive>(reader_.get(), operation_);
    }

    static test::TempDir* scratch_;
    // A fresh folder for each test's targets, apart from the shared scratch_ that holds the source
    // tree and the archive.
    test::TempDir local_{"restore_file_run", kScratch};
    Processor::AutoRef<ReadyOperation> operation_{new ReadyOperation};
    std::unique_ptr<DaProcessor::FileBackupReader> reader_;
};

test::TempDir* RestoreProcessTest::scratch_ = nullptr;

// Folders count as well as files, and the names are relative to the tree's root. A file added to
// the tree in SetUpTestSuite has to be added here too.
const Names kEverything = {"a",          "a/keep.txt",   "a/skip.TMP",    "a/x",
                           "a/x/inner.txt", "a/sub",     "a/sub/deep.tmp", "b",
                           "b/c",        "b/c/file.txt", "b/c/other.tmp", "b/d.txt",
                           "top.txt"};

// Each case restores into its own target and compares the complete set of names, so an item too
// many fails as surely as a missing one.
TEST_F(RestoreProcessTest, PathsExclusionsAndMasksSelectExactlyWhatIsLeft) {
    struct Case {
        const char* name;
        std::vector<const char*> paths = {};  // "." stands for the empty path
        std::vector<const char*> excluded = {};
        std::vector<const char*> masks = {};
        Names expected = {};
        unsigned notFoundEvents = 0;
    };
    // Masks ignore case and look at the item's name: "*.tmp" drops a/skip.TMP, and "S*" drops both
    // a/skip.TMP and a/sub. A bar separates alternatives. Choosing "b/c" brings back its parent
    // "b" but not the neighbour b/d.txt.
    const Case cases[] = {
        {.name = "two paths, an excluded folder, a mask",
         .paths = {"a", "b/c"},
         .excluded = {"a/x"},
         .masks = {"*.tmp"},
         .expected = {"a", "a/keep.txt", "a/sub", "b", "b/c", "b/c/file.txt"}},
        {.name = "an excluded file leaves its folder",
         .paths = {"b"},
         .excluded = {"b/c/file.txt"},
         .expected = {"b", "b/c", "b/c/other.tmp", "b/d.txt"}},
        {.name = "a mask leaves out a folder with its subtree",
         .paths = {"a"},
         .masks = {"S*"},
         .expected = {"a", "a/keep.txt", "a/x", "a/x/inner.txt"}},
        {.name = "no path is the whole point, exclusions and masks aside",
         .excluded = {"a"},
         .masks = {"*.txt"},
         .expected = kEverything},
        {.name = "one empty path alone is the whole point", .paths = {"."}, .expected = kEverything},
        {.name = "one empty path with a mask filters the whole point",
         .paths = {"."},
         .masks = {"*.tmp|*.log"},
         .expected = {"a", "a/keep.txt", "a/x", "a/x/inner.txt", "a/sub", "b", "b/c",
                      "b/c/file.txt", "b/d.txt", "top.txt"}},
        {.name = "a missing path raises one event, the rest is restored",
         .paths = {"a/keep.txt", "gone", "top.txt"},
         .expected = {"a", "a/keep.txt", "top.txt"},
         .notFoundEvents = 1},
    };
    // Numbers the targets, so that files left by one case cannot pass for the result of the next.
    int run = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Paths paths;
        // An empty path is not the same as no path. With no path the masks are ignored; with one
        // empty path the whole point is chosen and the masks still filter it, as the fourth and
        // sixth cases show.
        for (const char* path : c.paths)
            paths.push_back(std::string_view(path) == "." ? Processor::String() : InArchive(path));
        Paths excluded;
        for (const char* path : c.excluded)
            excluded.push_back(InArchive(path));
        std::list<Processor::String> masks;
        for (const char* mask : c.masks)
            masks.emplace_back(mask);

        // A destination that does not exist yet is made.
        const std::string target = local_ / ("run" + std::to_string(run++));
        // Made anew for each case and before its process, so the count below takes in the events
        // of this restore alone.
        test::EventCapture events;
        auto process = Process();
        ASSERT_EQ(process->Init(Processor::String(std::u16string_view(backup_test::Wide(target))),
                                {}, {}, paths, excluded, masks)
                      .Code(),
                  0u);
        ASSERT_EQ(process->DoRestore(nullptr).Code(), 0u);
        EXPECT_EQ(Restored(target), c.expected);
        // Reads the last expected name in sorted order, for instance b/c/file.txt in the first
        // case. That name has to be a file: a new case whose last name is a folder would have no
        // text to compare.
        EXPECT_EQ(ReadText(target + Real() + "/" + *c.expected.rbegin()),
                  "archived " + *c.expected.rbegin());
        unsigned notFound = 0;
        // Module and code must both match, since other events may be raised during the run; each
        // match adds 1 to the count.
        for (const test::SeenEvent& event : events.Events())
            notFound += event.module == DaProcessor::Messages::kArchivedFileNotFound.module &&
                        event.code == DaProcessor::Messages::kArchivedFileNotFound.code;
        EXPECT_EQ(notFound, c.notFoundEvents);
        EXPECT_FALSE(process->Rebooting());
    }
}

// One missing path among others costs an event, as the test above shows; when none of the paths is
// found, the run itself fails.
TEST_F(RestoreProcessTest, NothingFoundIsNothingToRestore) {
    auto process = Process();
    const std::string target = local_ / "none";
    // Init succeeds although neither path exists: the paths are looked up in DoRestore, which
    // reports the failure.
    ASSERT_EQ(process
                  ->Init(Processor::String(std::u16string_view(backup_test::Wide(target))), {}, {},
                         ArchivePaths({"gone", "also/gone"}), {}, {})
                  .Code(),
              0u);
    const Common::Error error = process->DoRestore(nullptr);
    EXPECT_EQ(error.Code(), static_cast<unsigned>(FILE_NOT_FOUND));
    std::u16string text;
    error.GetText(text);
    EXPECT_EQ(text, u"There is nothing to restore.");
    EXPECT_TRUE(backup_test::NamesBelow(target).empty());
}

TEST_F(RestoreProcessTest, ADestinationThatCannotBeMadeFailsInit) {
    // A regular file in the middle of the path stops the folder from being made even for root,
    // whom missing permissions would not stop.
    WriteText(local_ / "file", "a file, not a folder");
    const std::string target = local_ / "file/inside";
    auto process = Process();
    // The failure comes out of Init already, so a caller learns of it before a restore is started.
    const Common::Error error =
        process->Init(Processor::String(std::u16string_view(backup_test::Wide(target))), {}, {},
                      {}, {}, {});
    EXPECT_EQ(error.Code(), Common::CreateMessageCode(11, 1008));
    std::u16string text;
    error.GetText(text);
    EXPECT_EQ(text, u"Failed to create destination folder: \"" + backup_test::Wide(target) + u"\"");
}

// Targets there before the run: keep.txt newer than the archived item,
// file.txt older. Mode 7 leaves the mode set before it.
TEST_F(RestoreProcessTest, OverwriteModesDecideWhichTargetsAreReplaced) {
    // The modes are applied in the order given. newerReplaced speaks of a/keep.txt and
    // olderReplaced of b/c/file.txt.
    struct Case {
        const char* name;
        std::vector<unsigned> modes;
        bool newerReplaced;
        bool olderReplaced;
    };
    // The cases share one reader, and the mode stays on it from case to case. Every list therefore
    // begins with 0, 1 or 2; one beginning with 7 would depend on the case before it.
    const Case cases[] = {
        {.name = "2 always", .modes = {2}, .newerReplaced = true, .olderReplaced = true},
        {.name = "1 keeps what is not older", .modes = {1}, .newerReplaced = false,
         .olderReplaced = true},
        {.name = "0 never", .modes = {0}, .newerReplaced = false, .olderReplaced = false},
        {.name = "7 after 0 changes nothing", .modes = {0, 7}, .newerReplaced = false,
         .olderReplaced = false},
        {.name = "7 after 2 changes nothing", .modes = {2, 7}, .newerReplaced = true,
         .olderReplaced = true},
    };
    int run = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string target = local_ / ("over" + std::to_string(run++));
        const std::string base = target + Real();
        fs::create_directories(base + "/a");
        fs::create_directories(base + "/b/c");
        WriteText(base + "/a/keep.txt", "newer");
        WriteText(base + "/b/c/file.txt", "older");
        // The times are set after the texts are written, because writing would move them to the
        // present. The archived items date from the suite's start, so a day ahead and a year back
        // leave no doubt which side is newer. In mode 1 keep.txt therefore stays "newer" and
        // file.txt is replaced.
        const auto now = fs::file_time_type::clock::now();
        fs::last_write_time(base + "/a/keep.txt", now + std::chrono::hours(24));
        fs::last_write_time(base + "/b/c/file.txt", now - std::chrono::hours(24 * 365));

        for (const unsigned mode : c.modes)
            reader_->SetOverwriteMode(mode);
        auto process = Process();
        ASSERT_EQ(process
                      ->Init(Processor::String(std::u16string_view(backup_test::Wide(target))), {},
                             {}, {}, {}, {})
                      .Code(),
                  0u);
        ASSERT_EQ(process->DoRestore(nullptr).Code(), 0u);
        EXPECT_EQ(ReadText(base + "/a/keep.txt"),
                  c.newerReplaced ? "archived a/keep.txt" : "newer");
        EXPECT_EQ(ReadText(base + "/b/c/file.txt"),
                  c.olderReplaced ? "archived b/c/file.txt" : "older");
        // This file has no earlier target, so it is restored in every mode, even 0: the modes
        // concern existing files.
        EXPECT_EQ(ReadText(base + "/top.txt"), "archived top.txt");
    }
}

// The cancel arrives after Init and before DoRestore, so the process has to remember it until the
// run starts.
TEST_F(RestoreProcessTest, ACancelBeforeTheRunRestoresNothing) {
    const std::string target = local_ / "cancelled";
    auto process = Process();
    ASSERT_EQ(process
                  ->Init(Processor::String(std::u16string_view(backup_test::Wide(target))), {}, {},
                         {}, {}, {})
                  .Code(),
              0u);
    process->Cancel();
    EXPECT_EQ(process->DoRestore(nullptr).Code(), static_cast<unsigned>(FILE_CANCELED));
    EXPECT_TRUE(backup_test::NamesBelow(target).empty());
}

// The image process keeps the restore flags the way the file-archive reader
// does; its copy waits for mounted image contents, which the partition-image
// layer provides.
TEST_F(RestoreProcessTest, TheImageProcessKeepsTheReadersRestoreFlags) {
    using DaProcessor::kRestoreKeepNotOlder;
    using DaProcessor::kRestoreNeverOverwrite;
    using DaProcessor::kRestoreNoSecurity;
    using DaProcessor::kRestoreToOrigin;
    using DaProcessor::kRestoreTouch;
    DaProcessor::FileRestoreProcessFromImage process(operation_, nullptr);
    EXPECT_EQ(process.GetRestoreFlags(), 0u);
    // The setters do not all point the same way: security switched off sets a flag, while the
    // other two set theirs when switched on.
    process.SetIsOriginalLocation(true);
    process.SetProcessSecurity(false);
    process.SetTouchRestored(true);
    EXPECT_EQ(process.GetRestoreFlags(), kRestoreToOrigin | kRestoreNoSecurity | kRestoreTouch);
    // Undoes the three settings, so that the steps below can compare the complete flag value with
    // the overwrite flags alone.
    process.SetIsOriginalLocation(false);
    process.SetProcessSecurity(true);
    process.SetTouchRestored(false);
    struct Step {
        unsigned mode;
        unsigned flags;
    };
    // The order matters, as all steps go to one process. Mode 0 replaces the flag left by mode 1
    // instead of adding to it, mode 7 keeps what mode 0 set, and mode 2 clears it.
    const Step steps[] = {
        {.mode = 1, .flags = kRestoreKeepNotOlder},
        {.mode = 0, .flags = kRestoreNeverOverwrite},  // only 0x10 of the two
        {.mode = 7, .flags = kRestoreNeverOverwrite},  // unchanged
        {.mode = 2, .flags = 0},
    };
    for (const Step& step : steps) {
        process.SetOverwriteMode(step.mode);
        EXPECT_EQ(process.GetRestoreFlags(), step.flags) << step.mode;
    }
    // Without contents there is nothing to copy.
    ASSERT_EQ(process.Init(Processor::String(std::u16string_view(backup_test::Wide(local_ / "i"))),
                           {}, {}, {}, {}, {})
                  .Code(),
              0u);
    // Init accepts the missing contents and the copy then fails; the test asks for an error
    // without fixing which one.
    EXPECT_NE(process.DoRestore(nullptr).Code(), 0u);
}

// Two targets that refuse to be replaced. The restored copies wait under
// their temporary names; then the reboot question decides.
class BusyTargetsTest : public RestoreProcessTest {
  protected:
    // The base set-up opens the reader and has to run as well, since this override replaces it.
    void SetUp() override {
        RestoreProcessTest::SetUp();
        // A restore puts items under the target followed by the tree's full path, so the busy
        // files must lie below that same path to be in its way.
        base_ = target_ + Real();
        fs::create_directories(base_ + "/a");
        fs::create_directories(base_ + "/b/c");
        WriteText(base_ + "/a/keep.txt", "busy");
        WriteText(base_ + "/b/c/file.txt", "busy");
        // When the first call fails the second is not tried. The skip keeps the test body from
        // running, but TearDown is still called and clears both flags.
        busy_ = SetImmutable(base_ + "/a/keep.txt", true) &&
                SetImmutable(base_ + "/b/c/file.txt", true);
        if (!busy_)
            GTEST_SKIP() << "needs root and a file system with the immutable flag (tmpfs, ext4)";
    }
    // Has to happen before local_ is destroyed: Linux refuses to unlink an immutable file even for
    // root, so the temporary folder could not be removed.
    void TearDown() override {
        SetImmutable(base_ + "/a/keep.txt", false);
        SetImmutable(base_ + "/b/c/file.txt", false);
    }

    // Restores the whole point with a commit whose messenger answers.
    Common::Error Run(unsigned answer, std::unique_ptr<FileRestoreProcessFromFileArchive>& process,
                      std::vector<Processor::ShowMessageParams>* asked) {
        // Held here as well as in the commit, so its questions can still be read after the
        // restore. They are copied to the caller because the messenger goes away with this
        // function.
        Processor::AutoRef<test::AnsweringMessenger> messenger(new test::AnsweringMessenger(answer));
        Processor::AutoRef<BusyCommit> commit(new BusyCommit(messenger));
        // Handed to the caller's pointer, not kept local, because the tests ask the process for
        // its renames and its reboot state after the run.
        process = Process();
        const Common::Error init = process->Init(
            Processor::String(std::u16string_view(backup_test::Wide(target_))), {}, {}, {}, {}, {});
        // On this path `asked` is left as the caller passed it.
        if (init.Code() != 0)
            return init;
        Common::Error error = process->DoRestore(commit);
        *asked = messenger->questions;
        return error;
    }
    // Temporary names left in the two folders.
    Names Waiting() const {
        // A '~' in the name marks a temporary file; no name in the archived tree has one. Just the
        // two folders with busy targets are searched, without their subfolders.
        Names out;
        for (const std::string& folder : {base_ + "/a", base_ + "/b/c"})
            for (const auto& entry : fs::directory_iterator(folder))
                if (entry.path().filename().string().find('~') != std::string::npos)
                    out.insert(entry.path().string());
        return out;
    }

    // local_ is a member of the base class and so exists before this initializer uses it.
    std::string target_ = local_ / "busy";
    std::string base_;
    bool busy_ = false;
};

TEST_F(BusyTargetsTest, DeclinedTheTemporaryFilesGoAndTheRunIsCancelled) {
    std::unique_ptr<FileRestoreProcessFromFileArchive> process;
    std::vector<Processor::ShowMessageParams> asked;
    diskkit::StartRecording();
    // The answer 0 is not the reboot button and counts as a refusal. The recording is closed
    // around this one run, so the calls looked at below belong to it.
    const Common::Error error = Run(0, process, &asked);
    const std::vector<diskkit::recorded_call> calls = diskkit::StopRecording();

    EXPECT_EQ(error.Code(), static_cast<unsigned>(FILE_CANCELED));
    // Two busy files lead to one question, not one for each.
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0].code, Common::CreateMessageCode(11, 1003));
    // The list still holds both pairs after the refusal, although their temporary files are gone;
    // it tells what was found busy, not what is still waiting.
    EXPECT_EQ(process->Renames().size(), 2u);
    EXPECT_TRUE(Waiting().empty());
    EXPECT_EQ(ReadText(base_ + "/a/keep.txt"), "busy");
    EXPECT_EQ(ReadText(base_ + "/top.txt"), "archived top.txt");  // the rest is restored
    EXPECT_FALSE(process->Rebooting());
    // Other calls to the kit are allowed here; what must not appear is a rename, which would
    // replace a file after the user had declined.
    for (const diskkit::recorded_call& call : calls)
        EXPECT_NE(call.what, diskkit::recorded_call::kind::rename);
}

// Checks the order of the kit calls as well as their presence, since the start has to come after
// the pairs it is meant to carry out.
TEST_F(BusyTargetsTest, AcceptedTheRenamesGoToTheKitInOrderAndTheHostKeepsRunning) {
    std::unique_ptr<FileRestoreProcessFromFileArchive> process;
    std::vector<Processor::ShowMessageParams> asked;
    test::EventCapture events;
    diskkit::StartRecording();
    const Common::Error error =
        Run(Processor::ShowMessageParams::BUTTON_REBOOT, process, &asked);
    const std::vector<diskkit::recorded_call> calls = diskkit::StopRecording();

    ASSERT_EQ(error.Code(), 0u);
    EXPECT_TRUE(process->Rebooting());
    EXPECT_FALSE(process->NeedReboot());
    ASSERT_EQ(process->Renames().size(), 2u);
    EXPECT_EQ(Waiting().size(), 2u);  // they wait for the kit

    // What the kit was told, in order: the frame, each pair, the start.
    using kind = diskkit::recorded_call::kind;
    // Sets property and value and leaves the rest at its defaults, so it relies on `property`
    // being the default kind of a recorded call.
    auto property = [](da_property p, std::uint64_t value) {
        diskkit::recorded_call call;
        call.property = static_cast<std::uint32_t>(p);
        call.value = value;
        return call;
    };
    // With two busy files the full list has seven entries: the lock, DAP_TMP at 0, two renames,
    // DAP_FILE_START, DAP_TMP at 1, and the partitioning.
    std::vector<diskkit::recorded_call> expected = {property(DAP_LOCK_FORCE_REBOOT, 1),
                                                    property(DAP_TMP, 0)};
    // The pairs are taken in the process's own order, so the kit must receive them in that order
    // too, with the temporary name as source and the busy file as target.
    for (const auto& [temporary, busy] : process->Renames()) {
        diskkit::recorded_call call;
        call.what = kind::rename;
        call.source = std::u16string(temporary.c_str());
        call.target = std::u16string(busy.c_str());
        expected.push_back(call);
    }
    expected.push_back(property(DAP_FILE_START, 0));
    expected.push_back(property(DAP_TMP, 1));
    diskkit::recorded_call autopart;
    autopart.what = kind::autopart;
    expected.push_back(autopart);
    std::vector<diskkit::recorded_call> framed;
    for (const diskkit::recorded_call& call : calls) {
        // Drops property calls other than the three of the frame, so further settings do not
        // disturb the comparison. Calls of other kinds are kept, and a rename too many would still
        // fail it.
        const bool frame = call.what != kind::property ||
                           call.property == static_cast<std::uint32_t>(DAP_LOCK_FORCE_REBOOT) ||
                           call.property == static_cast<std::uint32_t>(DAP_TMP) ||
                           call.property == static_cast<std::uint32_t>(DAP_FILE_START);
        if (frame)
            framed.push_back(call);
    }
    EXPECT_EQ(framed, expected);

    // The restart is asked for, logged and refused: this process still runs.
    int refusals = 0;
    // Exactly one refusal is expected, matched by module and code together; none would mean that
    // the restart was not asked for at all.
    for (const test::SeenEvent& event : events.Events())
        refusals += event.module == DaProcessor::kRestartRefusedModule &&
                    event.code == DaProcessor::kRestartRefusedCode;
    EXPECT_EQ(refusals, 1);
}

TEST_F(BusyTargetsTest, WithoutAMessengerNobodyAcceptsTheRestart) {
    auto process = Process();
    ASSERT_EQ(process
                  ->Init(Processor::String(std::u16string_view(backup_test::Wide(target_))), {}, {},
                         {}, {}, {})
                  .Code(),
              0u);
    // The commit exists but its messenger is null, so the question cannot be put to anyone. The
    // outcome is that of a refusal: the run counts as cancelled and the temporary files are
    // removed.
    Processor::AutoRef<test::RecordingCommit> commit(new test::RecordingCommit(nullptr));
    EXPECT_EQ(process->DoRestore(commit).Code(), static_cast<unsigned>(FILE_CANCELED));
    EXPECT_TRUE(Waiting().empty());
}

}  // namespace
