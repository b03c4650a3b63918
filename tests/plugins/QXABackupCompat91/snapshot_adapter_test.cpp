// The snapshot progress adapter: which snapshot outcomes make a backup's
// snapshots count as failed, how paths become volume ids (and where that
// stops), its passive answers and disk error lines, and that two backups on
// two threads each hear only their own snapshots.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "da_api/da_startup.h"
#include "file/unix/posix_dir.h"
#include "platform/agent/logger.h"
#include "platform/diskkit/snapshot_volumes.h"
#include "plugins/QXABackupCompat91/progress/snapshot_progress.h"
#include "processor/backup/backup.h"
#include "processor/file/file_selection.h"
#include "tests/support/da_machine.h"
#include "tests/support/temp_dir.h"

namespace {

using Processor::AutoRef;
using QXA::Jqr91::DravlinSnapshotProgress;

// One included item of a selection.
Processor::FileSelection::Initializer SnapshotSource(i_dir* dir, file_identifier* ident) {
    // Ownership stays with the caller: the item gets bare pointers, in the use below one to a
    // stack object and one from a unique_ptr. Both have to outlive the work on the selection.
    Processor::FileSelection::Initializer item;
    item.dir = dir;
    item.ident = ident;
    return item;
}

// The bridge's lines of one level while it lives.
class LevelLines {
  public:
    // Takes over the process-wide log sink, so only one of these should live at a time: a second
    // would replace the first, and whichever ends first removes the sink for both. The sink
    // captures this object, which is why the destructor must take it out.
    explicit LevelLines(int level) : level_(level) {
        QXL::setLogSink([this](int at, const std::string& line) {
            // Only the exact level is kept, not the more severe or more detailed ones around it.
            if (at != level_)
                return;
            std::lock_guard<std::mutex> hold(lock_);
            lines_.push_back(line);
        });
    }
    ~LevelLines() { QXL::setLogSink({}); }
    std::string All() {
        std::lock_guard<std::mutex> hold(lock_);
        std::string all;
        for (const std::string& line : lines_)
            all += line + "\n";
        return all;
    }

  private:
    const int level_;
    std::mutex lock_;
    std::vector<std::string> lines_;
};

// Gives each test two folders that are registered as two separate volumes, with Da running. Index
// 0 and index 1 of folders_ and volumes_ belong together.
class SnapshotAdapterTest : public ::testing::Test {
  protected:
    void SetUp() override {
        for (const char* name : {"a", "b"}) {
            const std::string folder = scratch_ / name;
            std::filesystem::create_directories(folder + "/inner");
            // Twenty files of 3000 bytes give each folder 60000 bytes to back up, filled with its
            // own letter, so the two folders differ in content.
            for (int i = 0; i < 20; ++i)
                std::ofstream(folder + "/inner/f" + std::to_string(i)) << std::string(3000, *name);
            folders_.push_back(folder);
            volumes_.push_back(diskkit::AddTestVolume(folder));
        }
        DaStartup(test::kPluginFlags);
    }
    void TearDown() override {
        for (std::uint32_t volume : volumes_)
            diskkit::RemoveTestVolume(volume);
        // A test may have stopped Da itself, as the one with the changed mount table does, so it
        // is cleaned up only if still running.
        if (DaIsStarted())
            DaCleanup();
    }

    test::TempDir scratch_{"snapshot_adapter", "/dev/shm"};
    std::vector<std::string> folders_;
    std::vector<std::uint32_t> volumes_;
};

// The verdict starts as failed and needs at least one success to change. With a list, a failure
// counts only for a volume on it; without one, every failure counts.
TEST_F(SnapshotAdapterTest, OnlyAFailureOfAListedVolumeOrNoSuccessCountsAsFailed) {
    const std::uint32_t a = volumes_[0], b = volumes_[1];
    struct outcome {
        std::uint32_t volume;
        bool ok;
    };
    // In the fourth row the same volume fails and then succeeds, and the result stays failed: a
    // later success does not wipe out a failure. Rows two and three have the same outcomes and
    // differ only in the list, so the list alone decides between them.
    struct row {
        const char* name;
        std::vector<std::string> paths;
        std::vector<outcome> outcomes;
        bool failed;
    } rows[] = {
        {.name = "no snapshot at all", .paths = {folders_[0]}, .outcomes = {}, .failed = true},
        {.name = "a listed volume failed beside a success",
         .paths = {folders_[0], folders_[1]},
         .outcomes = {{a, true}, {b, false}},
         .failed = true},
        {.name = "an unlisted volume failed beside a success",
         .paths = {folders_[0]},
         .outcomes = {{a, true}, {b, false}},
         .failed = false},
        {.name = "the failure comes first",
         .paths = {folders_[0]},
         .outcomes = {{a, false}, {a, true}},
         .failed = true},
        {.name = "no list: any failure counts",
         .paths = {},
         .outcomes = {{a, true}, {b, false}},
         .failed = true},
        {.name = "no list: a success alone", .paths = {}, .outcomes = {{b, true}}, .failed = false},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        // Each row gets a fresh adapter, because outcomes add up inside it.
        const AutoRef<DravlinSnapshotProgress> adapter(new DravlinSnapshotProgress);
        adapter->setSnapshotPaths(QXL::QXLBackupFileList(r.paths.begin(), r.paths.end()));
        for (const outcome& o : r.outcomes)
            adapter->OnFdiskSnapshotCallBack(o.volume, o.ok);
        EXPECT_EQ(adapter->areSnapshotsFailed(), r.failed);
    }
}

TEST_F(SnapshotAdapterTest, PathsResolveInOrderAndStopAtTheFirstThatCannotBeOpened) {
    const std::uint32_t a = volumes_[0], b = volumes_[1];
    {
        const AutoRef<DravlinSnapshotProgress> adapter(new DravlinSnapshotProgress);
        // The second path is a folder inside volume a and still resolves to a. The first and third
        // are the same and give b twice, so the result is b, a, b: duplicates are kept and nothing
        // is sorted.
        adapter->setSnapshotPaths({folders_[1], folders_[0] + "/inner", folders_[1]});
        EXPECT_EQ(adapter->partitions(), std::vector<std::uint32_t>({b, a, b}));
    }
    LevelLines errors(1);
    const std::string missing = scratch_ / "missing";
    const AutoRef<DravlinSnapshotProgress> adapter(new DravlinSnapshotProgress);
    // The path that can't be opened stands in the middle, so that stopping there gives {a}, while
    // skipping it would give {a, b}.
    adapter->setSnapshotPaths({folders_[0], missing, folders_[1]});
    // The third path is never looked at.
    EXPECT_EQ(adapter->partitions(), std::vector<std::uint32_t>({a}));
    // The one volume that was resolved succeeds, and the backup still counts as failed: an
    // incomplete look-up can't be made good by the snapshots that did work.
    adapter->OnFdiskSnapshotCallBack(a, true);
    EXPECT_TRUE(adapter->areSnapshotsFailed());
    EXPECT_NE(errors.All().find("[setSnapshotPaths] Can't open directory to snapshot " + missing),
              std::string::npos)
        << errors.All();
    // A later path on this thread is opened as if nothing had failed.
    const AutoRef<DravlinSnapshotProgress> next(new DravlinSnapshotProgress);
    next->setSnapshotPaths({folders_[1]});
    EXPECT_EQ(next->partitions(), std::vector<std::uint32_t>({b}));
}

// A folder that is on no volume the kit knows stops the look-up as well.
TEST_F(SnapshotAdapterTest, AFolderOnNoKnownVolumeStopsTheLookUp) {
    // Da is stopped while the mount table is replaced and started again to work with the new one.
    DaCleanup();
    // The only mount listed is /home, so the folder "outside", which lies elsewhere, belongs to no
    // volume. folders_[0] still resolves because it was registered as a test volume of its own.
    diskkit::Model().SetMountTableText("21 20 8:2 / /home rw,relatime - ext4 /dev/sda2 rw\n");
    DaStartup(test::kPluginFlags);
    const std::string outside = scratch_ / "outside";
    std::filesystem::create_directories(outside);
    LevelLines errors(1);
    const AutoRef<DravlinSnapshotProgress> adapter(new DravlinSnapshotProgress);
    adapter->setSnapshotPaths({folders_[0], outside, folders_[1]});
    // The ids were worked out in setSnapshotPaths and are kept in the adapter, so it can still be
    // questioned after Da has stopped and the table is emptied.
    DaCleanup();
    diskkit::Model().SetMountTableText("");
    EXPECT_EQ(adapter->partitions(), std::vector<std::uint32_t>({volumes_[0]}));
    // As with a folder that can't be opened, a success on the resolved volume does not lift the
    // failure.
    adapter->OnFdiskSnapshotCallBack(volumes_[0], true);
    EXPECT_TRUE(adapter->areSnapshotsFailed());
    EXPECT_NE(errors.All().find("[setSnapshotPaths] Can't determine partition ID of directory " +
                                outside),
              std::string::npos)
        << errors.All();
}

TEST_F(SnapshotAdapterTest, EveryOtherCallbackGetsThePassiveAnswerAndDiskErrorsAreLogged) {
    // The three disk error callbacks below have to log at level 1, the level collected here.
    LevelLines errors(1);
    const AutoRef<DravlinSnapshotProgress> adapter(new DravlinSnapshotProgress);
    EXPECT_EQ(adapter->GetFdiskLockCanReboot(), DaProcessor::REBOOT_REPLY_NONE);
    EXPECT_EQ(adapter->OnReboot(), FDISK_REPLY_NONE);
    EXPECT_EQ(adapter->OnFdiskErrorCallBack(3, Fdisk::DISK_OP_WRITE, 4096, 7), FDISK_REPLY_NONE);
    EXPECT_EQ(adapter->OnFdiskLockErrorCallBack(9, 1, L"holder"), FDISK_REPLY_NONE);
    EXPECT_EQ(adapter->OnFdiskDiskLockErrorCallBack(2, u"owner"), FDISK_REPLY_NONE);
    // It starts as true, so the check below would catch a callback that cleared it.
    bool release = true;
    EXPECT_EQ(adapter->OnFdiskGetLockOwnerCallBack(&release), nullptr);
    EXPECT_TRUE(release);
    // The values go in as 77, 1, 2 and 3. Afterwards 77 and a sum of 6 show that the progress
    // callback left its arguments alone.
    da_value value = 77, a = 1, b = 2, c = 3;
    EXPECT_FALSE(adapter->OnDaUserPropertyCommit(1, 5, &value));
    adapter->OnDaUserPropertyProgress(1, &value, &a, &b, &c);
    EXPECT_EQ(value, 77u);
    EXPECT_EQ(a + b + c, 6u);
    EXPECT_FALSE(adapter->ShowProgress(Processor::Progress::Params{}));
    // None of these is a snapshot outcome.
    adapter->OnDaError(1, 2, DAP_UNKNOWN, Common::Error(), true);
    adapter->OnDaCheck(1, true, 2, 3);
    // No snapshot callback was made, so the adapter is still in its first state. The true flags
    // handed to OnDaError and OnDaCheck must not be taken for a success.
    EXPECT_TRUE(adapter->areSnapshotsFailed());

    const std::string all = errors.All();
    // The arguments come back in the text: 3, then the write operation printed as its number 3,
    // then 4096 and 7. The lock messages are checked only up to the id, so the names "holder" and
    // "owner" are not part of the check.
    for (const char* text :
         {"[OnFdiskErrorCallBack] FdiskError. DiskID=3, disk_op=3, sector=4096, PartitionID=7",
          "[OnFdiskLockErrorCallBack] FdiskLockError. PartitionID=9",
          "[OnFdiskDiskLockErrorCallBack] FdiskDiskLockError, diskID=2"})
        EXPECT_NE(all.find(text), std::string::npos) << text << "\n" << all;

    // It answers as a callback handler only, so Prepare finds no progress
    // commit in it.
    const Processor::Interface* object = static_cast<DaProcessor::CallbackHandler*>(adapter);
    EXPECT_TRUE(AutoRef<DaProcessor::CallbackHandler>(
        Processor::interface_cast<DaProcessor::CallbackHandler>(object)));
    EXPECT_TRUE(AutoRef<Processor::RebootHandler>(
        Processor::interface_cast<Processor::RebootHandler>(object)));
    // Progress is a C++ base of the adapter, as the cast for Prepare in the next test shows, yet
    // interface_cast must not find it. The two ways of asking give different answers on purpose of
    // this check, so don't swap one for the other.
    EXPECT_FALSE(
        AutoRef<Processor::Progress>(Processor::interface_cast<Processor::Progress>(object)));
    EXPECT_FALSE(AutoRef<Processor::ProgressCommit>(
        Processor::interface_cast<Processor::ProgressCommit>(object)));
    EXPECT_EQ(object->GetInterfaceClass(), DaProcessor::CallbackHandler::GetMetaClass());
}

// Two backups at once, each preparing with its own adapter on its own
// thread; the second volume's snapshot fails. Each adapter hears its own
// snapshot alone, and both backups finish.
// Each also names its own container in its snapshot requests: the number
// travels with the operation, not through the process's environment.
TEST_F(SnapshotAdapterTest, TwoBackupsOnTwoThreadsHearOnlyTheirOwnSnapshotsAndNameTheirContainer) {
    // Set before the threads start, so that the second backup can't take its snapshot ahead of it.
    diskkit::SetSnapshotFailure(volumes_[1], true);
    // The starting values mean "not done". An early return in the thread leaves prepared false and
    // result -1, and the checks after the join report it.
    struct run {
        bool prepared = false;
        std::int32_t result = -1;
        bool failed = false;
        std::vector<std::uint32_t> partitions;
    } runs[2];
    // Runs on both threads. Each call writes only to runs[index] and the rest is local or only
    // read, so no lock is needed; the results are read after the join.
    auto backup = [&](int index) {
        run& r = runs[index];
        const std::string& folder = folders_[index];
        const AutoRef<DaProcessor::Backup> operation(new DaProcessor::Backup);
        posix_dir target(scratch_.Path());
        // Both backups write into the same scratch folder, so their file names have to differ.
        const std::u16string name = index == 0 ? u"a.qva" : u"b.qva";
        if (!operation->SelectTarget(Processor::String(name), &target))
            return;
        posix_dir parent(folder);
        std::unique_ptr<i_dir::iterator> entry(parent.GetIterator(u"inner"));
        if (entry == nullptr)
            return;
        // The source is given as the parent folder plus the identifier of its entry "inner", so
        // only that entry is backed up.
        std::unique_ptr<file_identifier> ident(entry->GetIdentifier());
        if (!operation->SelectSource(
                Processor::CreateSelection({SnapshotSource(&parent, ident.get())}, {})))
            return;
        operation->AllowCreateSnapshot(true);
        // Run 0 gets 101 and run 1 gets 102. Different numbers make it visible if one thread's
        // value reached the other's request.
        operation->SetSnapshotContainer(101u + static_cast<unsigned>(index));
        const AutoRef<DravlinSnapshotProgress> snapshots(new DravlinSnapshotProgress);
        // The paths must be known before Prepare, since the snapshot outcomes reach the adapter
        // during that call and are judged by the list.
        snapshots->setSnapshotPaths({folder + "/inner"});
        r.partitions = snapshots->partitions();
        r.prepared = operation->Prepare(static_cast<Processor::Progress*>(snapshots));
        // Read straight after Prepare, when the snapshots have been attempted and before any data
        // is copied.
        r.failed = snapshots->areSnapshotsFailed();
        if (r.prepared)
            r.result = operation->Execute(nullptr);
        // Called whether or not Prepare succeeded, so the operation is closed in both cases.
        operation->Done();
    };
    // The lambda refers to local variables of the test, so both threads have to be joined before
    // the test goes on or returns.
    std::thread first(backup, 0), second(backup, 1);
    first.join();
    second.join();
    for (int i = 0; i < 2; ++i) {
        SCOPED_TRACE(i);
        EXPECT_TRUE(runs[i].prepared);
        // This holds for the second run too: a failed snapshot does not stop Prepare or Execute,
        // it only shows in areSnapshotsFailed.
        EXPECT_EQ(runs[i].result, Processor::Operation::RESULT_DONE);
        EXPECT_EQ(runs[i].partitions, std::vector<std::uint32_t>({volumes_[i]}));
        // Exactly one entry is expected for each volume: 101 on the first, 102 on the second. A
        // repeated request, or one with the other run's number, would fail here.
        EXPECT_EQ(diskkit::SnapshotContainers(volumes_[i]), std::vector<std::uint32_t>({101u + static_cast<unsigned>(i)}));
    }
    // If the adapters heard each other's snapshots, the first could still pass, as the failing
    // volume is not on its list, but the second would get a success that is not its own. Its
    // failure has to stand either way.
    EXPECT_FALSE(runs[0].failed);
    EXPECT_TRUE(runs[1].failed);
}

}  // namespace
