// The backup operation end to end: a selection with exclusions and a mask
// written into an archive named in a folder, with and without volume
// snapshots and with a snapshot that fails; full, incremental and
// differential points; what it says before it runs; a cancel from another
// thread; a failed run; and two runs at once on two volumes.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "da_api/da_startup.h"
#include "file/file_error.h"
#include "file/unix/posix_dir.h"
#include "platform/diskkit/snapshot_volumes.h"
#include "processor/backup/backup.h"
#include "processor/backup/messages.h"
#include "processor/file/file_selection.h"
#include "tests/processor/backup/archive_files.h"
#include "tests/processor/diskadm/receivers.h"
#include "tests/processor/diskadm/recorders.h"
#include "tests/support/event_capture.h"
#include "tests/support/memory_tree.h"
#include "tests/support/temp_dir.h"

namespace {

using DaProcessor::Backup;
using DaProcessor::ImageArchive;
using Processor::AutoRef;
using Processor::Operation;

using backup_test::WriteText;

constexpr const char* kScratch = "/dev/shm";

// What a caller hands to Prepare and Execute: a progress commit that records
// what it is told (and may act on it), and a receiver of the kit's
// callbacks, which sees the snapshot outcomes.
class Caller final : public test::RecordingProgressCommit, public test::RecordingReceiver {
  public:
    // Both bases bring an interface, so one has to be named as the class of the whole object. The
    // receiver side is reached through _QueryInterface below.
    const Processor::MetaClass* GetInterfaceClass() const override {
        return Processor::ProgressCommit::GetMetaClass();
    }
    QueryResult _QueryInterface(Processor::iface_id id) const override {
        // The commit side is asked first, and an id it does not know goes on to the receiver.
        // Without the second question the operation would not find the receiver and Snapshots
        // would stay empty.
        if (QueryResult answer = RecordingProgressCommit::_QueryInterface(id))
            return answer;
        return RecordingReceiver::_QueryInterface(id);
    }
    // Returns the volume numbers of the recorded snapshot calls in their order of arrival. A
    // failed snapshot is among them, so this counts outcomes and not successes.
    std::vector<unsigned> Snapshots() const {
        std::vector<unsigned> volumes;
        for (const Call& call : Calls())
            if (call.name == "snapshot")
                volumes.push_back(call.value);
        return volumes;
    }
};

// A selection of full local paths.
AutoRef<Processor::FileSelection> SelectionOfPaths(const std::vector<std::string>& include,
                                              const std::vector<std::string>& exclude) {
    std::list<Processor::FileSelection::Initializer> in, out;
    // These two vectors own what the initializers point at, so they have to live until
    // CreateSelection has returned. Through unique_ptr the objects stay in place when a vector
    // grows.
    std::vector<std::unique_ptr<posix_dir>> dirs;
    std::vector<std::unique_ptr<file_identifier>> ids;
    // Finds a path as an entry of its parent folder: for /x/src/a it opens /x/src and looks up
    // "a". A failed ASSERT leaves the lambda alone, so a missing path marks the test as failed
    // while the selection is built from the others.
    auto add = [&](const std::string& path, std::list<Processor::FileSelection::Initializer>& to) {
        const std::filesystem::path p(path);
        dirs.push_back(std::make_unique<posix_dir>(p.parent_path().string()));
        std::unique_ptr<i_dir::iterator> entry(
            dirs.back()->GetIterator(backup_test::Wide(p.filename().string()).c_str()));
        ASSERT_NE(entry, nullptr) << path;
        ids.emplace_back(entry->GetIdentifier());
        to.push_back({.dir = dirs.back().get(), .ident = ids.back().get()});
    };
    for (const std::string& path : include)
        add(path, in);
    for (const std::string& path : exclude)
        add(path, out);
    return Processor::CreateSelection(in, out);
}

std::string RunCommand(const std::string& command) {
    std::string output;
    // popen runs the text through a shell and yields its standard output, while error output goes
    // where the test's own goes. A pipe that does not open gives an empty string.
    if (FILE* pipe = ::popen(command.c_str(), "r")) {
        char buffer[4096];
        while (std::size_t n = std::fread(buffer, 1, sizeof(buffer), pipe))
            output.append(buffer, n);
        ::pclose(pipe);
    }
    return output;
}

int Count(test::EventCapture& capture, unsigned module, unsigned code) {
    int count = 0;
    for (const test::SeenEvent& event : capture.Events())
        count += event.module == module && event.code == code ? 1 : 0;
    return count;
}

int Errors(test::EventCapture& capture) {
    int count = 0;
    for (const test::SeenEvent& event : capture.Events())
        count += event.level >= Common::EventError ? 1 : 0;
    return count;
}

// The last summary announced.
std::u16string Summary(test::EventCapture& capture) {
    std::u16string text;
    // A later match overwrites an earlier one, so after two Prepare calls this is the second
    // summary. It is empty when none was announced.
    for (const test::SeenEvent& event : capture.Events())
        if (event.module == 1 && event.code == 1008)
            text = event.text;
    return text;
}

class BackupTest : public ::testing::Test {
  protected:
    // Each file stands for one rule. keep.txt and file.bin have to survive; skip.log and trace.LOG
    // fall to the mask "*.log", the second one showing that case is ignored; gone and x.txt are
    // excluded by path; other is not selected at all.
    void SetUp() override {
        source_ = scratch_ / "src";
        WriteText(source_ + "/a/keep.txt", "kept");
        WriteText(source_ + "/a/skip.log", "masked out");
        WriteText(source_ + "/a/gone/inner.txt", "excluded folder");
        WriteText(source_ + "/a/x.txt", "excluded file");
        WriteText(source_ + "/b/deep/file.bin", std::string(5000, 'b'));
        WriteText(source_ + "/b/deep/trace.LOG", "masked too");
        WriteText(source_ + "/other/not.txt", "not selected");
    }
    void TearDown() override {
        // Test volumes are registered with diskkit and not with the fixture, so a test has to put
        // their numbers into volumes_ to have them removed here.
        for (std::uint32_t volume : volumes_)
            diskkit::RemoveTestVolume(volume);
        // Cleanup is called only when the library was started, as not every test gets that far.
        if (DaIsStarted())
            DaCleanup();
    }

    // A backup of {a, b} without a/gone and a/x.txt, masking "*.log".
    AutoRef<Backup> MakeBackup(const std::string& folder, const std::string& name,
                               ImageArchive::IncrementType type, bool snapshots) {
        AutoRef<Backup> backup(new Backup);
        // SelectTarget gets a raw pointer, so the folder is kept here until the fixture ends. The
        // vector grows without a lock, so just one thread at a time may call MakeBackup.
        target_dirs_.push_back(std::make_unique<posix_dir>(folder));
        EXPECT_TRUE(backup->SelectTarget(Processor::String(std::u16string_view(backup_test::Wide(name))), target_dirs_.back().get()));
        EXPECT_TRUE(backup->SelectSource(SelectionOfPaths({source_ + "/a", source_ + "/b"},
                                                     {source_ + "/a/gone", source_ + "/a/x.txt"})));
        backup->SetIncrementType(type);
        backup->ExcludeByMask(true);
        backup->SetFileMasks({u"*.log"});
        backup->AllowCreateSnapshot(snapshots);
        return backup;
    }

    // The newest point restored into a new folder: the tree under the source.
    std::string Restore(const std::string& folder, const std::string& name) {
        // The counter gives each call its own folder, so nothing left by an earlier restore can
        // fill a gap in a later one.
        const std::string into = scratch_ / ("restored" + std::to_string(++restores_));
        EXPECT_EQ(backup_test::QvaRestore(folder + "/" + name, 0, into), 0);
        // A restore recreates the full source path below its target: with the source at
        // /dev/shm/t/src and the target /dev/shm/t/restored1, the tree is at
        // /dev/shm/t/restored1/dev/shm/t/src.
        return into + std::filesystem::canonical(source_).string();
    }

    static std::vector<std::string> Listing(const std::string& root) {
        std::vector<std::string> names;
        // ListFolder returns a map, so the names come out sorted and can be compared with a fixed
        // list.
        for (const auto& [path, item] : backup_test::ListFolder(root))
            names.push_back(path);
        return names;
    }

    // Folders are items of their own, and the names have to stand in the sorted order that Listing
    // gives. Neither a/gone nor other may appear, not even as an empty folder.
    const std::vector<std::string> kExpected = {"a", "a/keep.txt", "b", "b/deep",
                                                "b/deep/file.bin"};

    test::TempDir scratch_{"backup_op", kScratch};
    std::string source_;
    std::vector<std::uint32_t> volumes_;
    std::vector<std::unique_ptr<posix_dir>> target_dirs_;
    int restores_ = 0;
};

TEST_F(BackupTest, ExclusionsHoldWithAndWithoutSnapshotsAndWhenOneFails) {
    const std::uint32_t volume = diskkit::AddTestVolume(std::filesystem::canonical(source_));
    volumes_.push_back(volume);
    struct row {
        const char* name;
        bool snapshots;
        bool fail;
        std::vector<unsigned> outcomes;  // snapshot events for the test volume
    } rows[] = {
        {.name = "off", .snapshots = false, .fail = false, .outcomes = {}},
        {.name = "on", .snapshots = true, .fail = false, .outcomes = {volume}},
        {.name = "failing", .snapshots = true, .fail = true, .outcomes = {volume}},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        // Set again for each row, because the three rows share one volume and would otherwise
        // inherit the setting of the row before.
        diskkit::SetSnapshotFailure(volume, r.fail);
        // The counter runs on from row to row, so the check below uses the difference from this
        // start value.
        const std::uint32_t taken = diskkit::SnapshotsTaken(volume);
        const std::string archive = std::string(r.name) + ".qva";
        AutoRef<Backup> backup = MakeBackup(scratch_.Path(), archive, ImageArchive::INCREMENT_FULL,
                                            r.snapshots);
        AutoRef<Caller> caller(new Caller);
        // Snapshots are taken during Prepare, so their number and outcomes are checked before
        // Execute.
        ASSERT_TRUE(backup->Prepare(caller));
        // Two sources on one volume: one snapshot, alive while the process is.
        EXPECT_EQ(diskkit::SnapshotsTaken(volume) - taken, r.snapshots && !r.fail ? 1u : 0u);
        // Outcomes for other volumes are filtered out. The failing row still expects one entry,
        // since a failure is announced too, while its number of snapshots taken stays 0.
        std::vector<unsigned> seen;
        for (unsigned v : caller->Snapshots())
            if (v == volume)
                seen.push_back(v);
        EXPECT_EQ(seen, r.outcomes);
        // A failed snapshot does not fail the backup: that row also has to end with RESULT_DONE
        // and to restore the same tree.
        ASSERT_EQ(backup->Execute(caller), Operation::RESULT_DONE);
        // Checked before Done, so the run has to let go of its snapshots by the end of Execute.
        EXPECT_EQ(diskkit::SnapshotsAlive(volume), 0u);
        backup->Done();
        EXPECT_EQ(Listing(Restore(scratch_.Path(), archive)), kExpected);
    }
}

TEST_F(BackupTest, PointTypesFollowTheIncrementTypeAndNeverFallBackToFull) {
    const std::string folder = scratch_.Path();
    const ImageArchive::IncrementType types[] = {ImageArchive::INCREMENT_FULL,
                                                 ImageArchive::INCREMENT_INCREMENTAL,
                                                 ImageArchive::INCREMENT_DIFFERENTIAL};
    for (ImageArchive::IncrementType type : types) {
        // The file changes before each point, so an incremental or differential point has
        // something new to store.
        WriteText(source_ + "/a/keep.txt", "changed " + std::to_string(type));
        AutoRef<Backup> backup = MakeBackup(folder, "chain.qva", type, false);
        ASSERT_TRUE(backup->Prepare(nullptr));
        ASSERT_EQ(backup->Execute(nullptr), Operation::RESULT_DONE);
        backup->Done();
    }
    const std::string listed = RunCommand(std::string(QVA_PATH) + " list " + folder + "/chain.qva");
    // The first place of each word is compared, which checks the types and their order at once,
    // oldest first. A point that fell back to full would leave its own word out of the listing,
    // and the ASSERT would show that listing.
    const std::size_t full = listed.find("full");
    const std::size_t incremental = listed.find("incremental");
    const std::size_t differential = listed.find("differential");
    ASSERT_NE(full, std::string::npos) << listed;
    ASSERT_NE(incremental, std::string::npos) << listed;
    ASSERT_NE(differential, std::string::npos) << listed;
    EXPECT_LT(full, incremental);
    EXPECT_LT(incremental, differential);

    // An incremental point without its base fails with 1001; nothing is made.
    test::EventCapture capture;
    AutoRef<Backup> orphan = MakeBackup(folder, "none.qva", ImageArchive::INCREMENT_INCREMENTAL, false);
    // MakeBackup itself succeeds, as selecting an archive that does not exist is allowed. The
    // missing base is noticed in Prepare.
    EXPECT_FALSE(orphan->Prepare(nullptr));
    EXPECT_EQ(Count(capture, 1, 1001), 1);
    EXPECT_FALSE(std::filesystem::exists(folder + "/none.qva"));
}

TEST_F(BackupTest, ChangingTheTypeAfterOpeningDropsTheBuilder) {
    {
        // The full point comes first because the two other types continue an existing archive.
        AutoRef<Backup> first = MakeBackup(scratch_.Path(), "t.qva", ImageArchive::INCREMENT_FULL, false);
        ASSERT_TRUE(first->Prepare(nullptr));
        ASSERT_EQ(first->Execute(nullptr), Operation::RESULT_DONE);
        first->Done();
    }
    AutoRef<Backup> backup = MakeBackup(scratch_.Path(), "t.qva", ImageArchive::INCREMENT_INCREMENTAL, false);
    ASSERT_EQ(backup->OpenWrite(), ImageArchive::OPEN_OK);
    DaProcessor::FileBackupBuilder* builder = backup->_GetArchive()->GetFileBackupBuilder();
    ASSERT_NE(builder, nullptr);
    // Setting the type it already has keeps the builder, as the same pointer shows. A different
    // type drops it, since a builder is made for one type, and the next OpenWrite provides a new
    // one.
    backup->SetIncrementType(ImageArchive::INCREMENT_INCREMENTAL);
    EXPECT_EQ(backup->_GetArchive()->GetFileBackupBuilder(), builder);
    backup->SetIncrementType(ImageArchive::INCREMENT_DIFFERENTIAL);
    EXPECT_EQ(backup->_GetArchive()->GetFileBackupBuilder(), nullptr);
    EXPECT_EQ(backup->OpenWrite(), ImageArchive::OPEN_OK);
    EXPECT_NE(backup->_GetArchive()->GetFileBackupBuilder(), nullptr);
}

TEST_F(BackupTest, WithoutATargetPrepareFailsWith1012) {
    test::EventCapture capture;
    AutoRef<Backup> backup(new Backup);
    ASSERT_TRUE(backup->SelectSource(SelectionOfPaths({source_ + "/a"}, {})));
    EXPECT_FALSE(backup->Prepare(nullptr));
    EXPECT_EQ(Count(capture, 1, 1012), 1);
    // Done may also be called after a Prepare that failed.
    backup->Done();
}

TEST_F(BackupTest, TheSummaryShowsSourcesExclusionsAndCutMasks) {
    test::EventCapture capture;
    AutoRef<Backup> backup(new Backup);
    posix_dir folder(scratch_.Path());
    ASSERT_TRUE(backup->SelectTarget(u"s.qva", &folder));
    ASSERT_TRUE(backup->SelectSource(
        SelectionOfPaths({source_ + "/a", source_ + "/b", source_ + "/other"}, {})));
    backup->ExcludeHiddenFiles(true);
    backup->ExcludeByMask(true);
    // The list is cut after the two long masks: "; ..." closes it and "cc" does not appear. With
    // just two masks, as in the second backup below, the list is shown whole and without a comma
    // at its end.
    backup->SetFileMasks({u"aaaaaaaaaa", u"bbbbbbbbbb", u"cc"});
    // The summary has to say that the backup is protected without showing the password itself.
    backup->SetPassword(u"never-shown");
    backup->AllowCreateSnapshot(false);
    ASSERT_TRUE(backup->Prepare(nullptr));
    const std::u16string summary = Summary(capture);
    EXPECT_NE(summary.find(u"Hidden files, Files matching mask"), std::u16string::npos);
    EXPECT_NE(summary.find(u"aaaaaaaaaa, bbbbbbbbbb; ..."), std::u16string::npos);
    EXPECT_EQ(summary.find(u"cc"), std::u16string::npos);
    EXPECT_EQ(summary.find(u"File Split"), std::u16string::npos);
    EXPECT_EQ(summary.find(u"never-shown"), std::u16string::npos);
    EXPECT_NE(summary.find(u"Password protected"), std::u16string::npos);
    const std::string first = std::filesystem::canonical(source_ + "/a").string();
    // A folder holder's full path ends in its separator.
    EXPECT_NE(summary.find(backup_test::Wide(first + "/...")), std::u16string::npos);
    ASSERT_EQ(backup->Execute(nullptr), Operation::RESULT_DONE);
    backup->Done();

    // Two masks and a split archive.
    std::string dump;
    AutoRef<Backup> split = MakeBackup(scratch_.Path(), "split.qva", ImageArchive::INCREMENT_FULL, false);
    split->SetFileMasks({u"*.log", u"*.tmp"});
    // 1 << 20 is 1048576. The first backup sets no split size, so its summary has no "File Split"
    // entry and this one has.
    split->SetSplitSize(1 << 20);
    // The summary is announced by Prepare, so this backup is never executed; Done ends it.
    ASSERT_TRUE(split->Prepare(nullptr));
    const std::u16string second = Summary(capture);
    EXPECT_NE(second.find(u"*.log, *.tmp"), std::u16string::npos);
    EXPECT_EQ(second.find(u"*.tmp,"), std::u16string::npos);
    EXPECT_NE(second.find(u"File Split"), std::u16string::npos)
        << Processor::String(std::u16string_view(second)).toUTF8String(dump);
    split->Done();
}

TEST_F(BackupTest, CredentialsOfAnItemMustBeTakenWhenAUserIsNamed) {
    struct row {
        const char16_t* user;
        bool prepared;
        int warnings;
    } rows[] = {
        // A local folder refuses SPWD as unsupported (0x4000E).
        {.user = u"operator", .prepared = false, .warnings = 0},
        {.user = u"", .prepared = true, .warnings = 0},
    };
    for (const row& r : rows) {
        test::EventCapture capture;
        posix_dir parent(source_);
        std::unique_ptr<i_dir::iterator> entry(parent.GetIterator(u"a"));
        std::unique_ptr<file_identifier> id(entry->GetIdentifier());
        // The password is the same in both rows, so the user name alone decides. With "operator"
        // the credentials are sent and refused, which fails Prepare; with an empty name the
        // password is ignored and the backup is prepared.
        std::list<Processor::FileSelection::Initializer> in = {
            {.dir = &parent, .ident = id.get(), .user = r.user, .password = u"pw"}};
        AutoRef<Backup> backup(new Backup);
        posix_dir folder(scratch_.Path());
        ASSERT_TRUE(backup->SelectTarget(u"c.qva", &folder));
        ASSERT_TRUE(backup->SelectSource(Processor::CreateSelection(in, {})));
        backup->AllowCreateSnapshot(false);
        EXPECT_EQ(backup->Prepare(nullptr), r.prepared);
        int warnings = 0;
        for (const test::SeenEvent& event : capture.Events())
            warnings += event.level == Common::EventWarning ? 1 : 0;
        EXPECT_EQ(warnings, r.warnings);
        if (!r.prepared) {
            // What the operation keeps is its own error 0x803F7 and not the 0x4000E of the folder
            // that refused.
            EXPECT_EQ(backup->GetLastFileError().Code(), 0x803F7u);
            EXPECT_EQ(Count(capture, 8, 1015), 1);
        }
        backup->Done();
    }
}

TEST_F(BackupTest, CancelFromAnotherThreadEndsTheRunWithoutAnError) {
    // 200 files of 20000 bytes make 4000000 bytes, so the run still has work ahead when the first
    // progress report cancels it.
    for (int i = 0; i < 200; ++i)
        WriteText(source_ + "/b/many/f" + std::to_string(i), std::string(20000, 'x'));
    test::EventCapture capture;
    AutoRef<Backup> backup = MakeBackup(scratch_.Path(), "cancel.qva", ImageArchive::INCREMENT_FULL, false);
    AutoRef<Caller> caller(new Caller);
    ASSERT_TRUE(backup->Prepare(caller));
    bool fired = false;
    // The hook is set after Prepare and so can fire only from Execute on. It may be called for
    // many reports; fired limits it to one cancel.
    caller->hook = [&](const test::State&) {
        if (!fired) {
            fired = true;
            // The join holds the progress report until Cancel has returned. Cancel must therefore
            // not wait for the run to end: the run would be waiting here for Cancel, and neither
            // would go on.
            std::thread([&] { backup->Cancel(); }).join();
        }
    };
    EXPECT_EQ(backup->Execute(caller), Operation::RESULT_CANCELLED);
    EXPECT_TRUE(fired);
    EXPECT_EQ(Errors(capture), 0);
    backup->Done();
    // After Done the process is gone and the archive closed, just as after a run that finished.
    EXPECT_EQ(backup->GetFileBackupProcess(), nullptr);
    EXPECT_EQ(backup->GetOpenState(), ImageArchive::OPEN_NOT_OPEN);
}

TEST_F(BackupTest, AFailedRunLogsOneErrorAndKeepsIt) {
    auto memory = std::make_shared<test_support::MemoryTree>();
    memory->medium_capacity = 100;  // the archive's writes come up short
    std::unique_ptr<rio_dir> folder(test_support::NewMemoryDir(memory));
    test::EventCapture capture;
    AutoRef<Backup> backup(new Backup);
    ASSERT_TRUE(backup->SelectTarget(u"full.qva", folder.get()));
    // The folder b holds a file of 5000 bytes, and no mask is set here, while the medium takes 100
    // bytes.
    ASSERT_TRUE(backup->SelectSource(SelectionOfPaths({source_ + "/b"}, {})));
    backup->AllowCreateSnapshot(false);
    // Prepare still succeeds, because the lack of room shows when data is written.
    ASSERT_TRUE(backup->Prepare(nullptr));
    EXPECT_EQ(backup->Execute(nullptr), Operation::RESULT_FAILED);
    // One failed run has to give exactly one event of error level, and the cause stays readable
    // through GetLastFileError after Execute.
    EXPECT_EQ(Errors(capture), 1);
    EXPECT_NE(backup->GetLastFileError().Code(), 0u);
    backup->Done();
    EXPECT_EQ(backup->GetFileBackupProcess(), nullptr);
}

// Two requests at once, each on its own volume with its own snapshot
// outcome, exclusions and cancel: one is cancelled, the other finishes.
TEST_F(BackupTest, TwoRunsOnTwoThreadsKeepTheirOwnState) {
    const std::string second = scratch_ / "src2";
    std::filesystem::copy(source_, second, std::filesystem::copy_options::recursive);
    // The many files go into the second tree alone: the run to be cancelled gets enough work, and
    // kExpected still describes the first tree.
    for (int i = 0; i < 200; ++i)
        WriteText(second + "/b/many/f" + std::to_string(i), std::string(20000, 'y'));
    const std::uint32_t good = diskkit::AddTestVolume(std::filesystem::canonical(source_));
    const std::uint32_t bad = diskkit::AddTestVolume(std::filesystem::canonical(second));
    volumes_ = {good, bad};
    // The run that is cancelled also gets the failing snapshot, so state shared by mistake would
    // show in the good run as a cancel or a foreign volume.
    diskkit::SetSnapshotFailure(bad, true);

    std::vector<unsigned> seen_good, seen_bad;
    // Each thread writes only its own variables, and they are read after both joins, so no lock is
    // needed. A result stays -1 when Prepare fails, as Execute is then skipped.
    int result_good = -1, result_bad = -1;
    std::thread finishing([&] {
        AutoRef<Backup> backup = MakeBackup(scratch_.Path(), "good.qva", ImageArchive::INCREMENT_FULL, true);
        AutoRef<Caller> caller(new Caller);
        if (backup->Prepare(caller))
            result_good = backup->Execute(caller);
        backup->Done();
        seen_good = caller->Snapshots();
    });
    std::thread cancelled([&] {
        // Built by hand, which keeps this thread off target_dirs_ while the other one calls
        // MakeBackup. AllowCreateSnapshot is not called, yet a snapshot outcome is expected below,
        // so snapshots are on by default.
        AutoRef<Backup> backup(new Backup);
        posix_dir folder(scratch_.Path());
        backup->SelectTarget(u"bad.qva", &folder);
        backup->SelectSource(SelectionOfPaths({second + "/a", second + "/b"}, {second + "/a/x.txt"}));
        AutoRef<Caller> caller(new Caller);
        bool fired = false;
        caller->hook = [&](const test::State&) {
            if (!fired) {
                fired = true;
                std::thread([&] { backup->Cancel(); }).join();
            }
        };
        if (backup->Prepare(caller))
            result_bad = backup->Execute(caller);
        backup->Done();
        seen_bad = caller->Snapshots();
    });
    finishing.join();
    cancelled.join();

    EXPECT_EQ(result_good, Operation::RESULT_DONE);
    EXPECT_EQ(result_bad, Operation::RESULT_CANCELLED);
    // Each caller hears one outcome for its own volume and none for the other's. For the bad
    // volume that outcome is the failure.
    EXPECT_EQ(std::count(seen_good.begin(), seen_good.end(), good), 1);
    EXPECT_EQ(std::count(seen_good.begin(), seen_good.end(), bad), 0);
    EXPECT_EQ(std::count(seen_bad.begin(), seen_bad.end(), bad), 1);
    EXPECT_EQ(std::count(seen_bad.begin(), seen_bad.end(), good), 0);
    // The good archive has to be complete although the other run was cancelled beside it. The
    // restore comes after both joins, since it changes the fixture's counter.
    EXPECT_EQ(Listing(Restore(scratch_.Path(), "good.qva")), kExpected);
}

}  // namespace
