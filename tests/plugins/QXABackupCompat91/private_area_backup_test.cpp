// The private-area command against the platform stand-in and an engine
// adapter that records what it was asked: which snapshot-library and
// platform calls a freeze makes in each container state and failure, where
// the engine's backup falls between them, whether the container is still
// locked and frozen while the engine reads, and what the command answers.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "platform/agent/request_local.h"
#include "platform/container/locks/env_lock.h"
#include "platform/container/registry/registry.h"
#include "platform/container/snapshot/mount_mark.h"
#include "platform/container/snapshot/qxsnap.h"
#include "plugins/QXABackupCompat91/client/linux/private_area_backup.h"
#include "tests/support/fake_platform_root.h"

namespace {

using ContainerPlatform::SnapFailure;
using ContainerPlatform::SnapStep;

// Not a line the platform writes; LogWithBackup inserts it so that one list shows the order of
// platform calls and the engine's reading.
constexpr char kBackupMark[] = "<engine backup>";

// Records each call; prepare answers what the test says. At backup it notes
// how far the platform's call log had got, whether the container can be
// locked by somebody else and whether it is frozen.
class RecordingEngine : public QXA::Jqr91::QXABackupEngineLinux {
  public:
    RecordingEngine(const test::FakePlatformRoot& root, unsigned veid, int prepareResult)
        : root_(root), veid_(veid), prepareResult_(prepareResult) {}

    int init() override { return 0; }
    int setSource(const QXL::QXLBackupFileList&, const QXL::QXLBackupFileList&) override { return 0; }
    void setCompression(int) override {}
    void setIncremental(int type) override { incrementType = type; }
    void setSnapshotContainer(unsigned veid) override { snapshotContainer = veid; }
    // Notes whether the command still wanted a snapshot when it got here, then gives the answer
    // chosen by the test.
    int prepare(QXL::QXLChannelEndSP, bool allow) override {
        prepared = true;
        allowSnapshot = allow;
        return prepareResult_;
    }
    int backup(QXL::QXLRequestContextSP, const char*) override {
        backedUp = true;
        // The log length is the position of the backup among the platform calls: whatever is
        // logged later, such as the release of the snapshot, lands behind it.
        logAtBackup = root_.LogLines().size();
        // A second lock object on the same container plays the part of somebody else. A nonzero
        // answer means that the request's own lock is still held at this moment.
        QXA::QXAEnvLock probe(veid_, 16);
        lockedDuringBackup = probe.lock() != 0;
        frozenDuringBackup = ContainerPlatform::IsFrozen(veid_);
        return 0;
    }

    // The starting values here and in the next field match no expectation in the tests, so a
    // setter that was never called shows up as a mismatch.
    int incrementType = -1;
    unsigned snapshotContainer = 99999;
    bool prepared = false;
    bool allowSnapshot = false;
    bool backedUp = false;
    std::size_t logAtBackup = 0;
    bool lockedDuringBackup = false;
    bool frozenDuringBackup = false;

  private:
    const test::FakePlatformRoot& root_;
    unsigned veid_;
    int prepareResult_;
};

class PrivateAreaBackupTest : public ::testing::Test {
  protected:
    void TearDown() override { ContainerPlatform::SetSnapshotFailures({}); }

    // The platform's call log with the engine's backup marked where it ran.
    std::vector<std::string> LogWithBackup(const RecordingEngine& engine) const {
        // For a running container two set-up calls and five scan calls come before the backup, so
        // the mark goes in at index 7 and qxsnap_drop_context moves to index 8. Without a backup
        // the log is returned as it is.
        std::vector<std::string> lines = root_.LogLines();
        if (engine.backedUp)
            lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(engine.logAtBackup), kBackupMark);
        return lines;
    }

    // Looks for the whole text of a progress report, not a part of it, so a changed wording fails
    // the check.
    static bool Reported(const QXL::QXLRequestContextSP& context, const std::string& text) {
        const auto reports = context->progress();
        return std::any_of(reports.begin(), reports.end(),
                           [&](const QXL::QXLRequestProgressData& r) { return r.info.text == text; });
    }

    test::FakePlatformRoot root_{QX_PLATFORM_FAKE_PATH};
};

// The defaults describe a freeze that worked: the engine may take its snapshot, the lock is let go
// before it reads, the container is still frozen meanwhile, and its number 101 is given to the
// engine. Rows name what differs.
struct FreezeCase {
    const char* name;
    int status;                                   // the container's state
    std::vector<SnapFailure> snapFailures = {};
    std::vector<std::string> programFailures = {};
    int prepareResult = 0;
    int backend = 0;
    bool snapshotsEnabled = true;
    // Expected; "ROOT" in a log line stands for the container's root.
    int result = 0;
    std::vector<std::string> log = {};
    bool allowSnapshot = true;
    bool lockedDuringBackup = false;
    bool frozenDuringBackup = true;
    bool withoutSnapshot = false;  // "Snapshots are not created, continuing backup..."
    unsigned snapshotContainer = 101;
    // A mount mark there before the backup: none, one whose maker is gone
    // (a killed node's), or one a live backup holds.
    enum Mark { kNoMark, kStaleMark, kHeldMark } mark = kNoMark;
};

// What a complete scan logs: the live part, one call for each of the three paths set in the test,
// in their order, and the finish. A failing scan breaks off inside this list, so its row is
// written out by hand.
const char* const kScans[] = {"qxsnap_scan_live", "qxsnap_scan_subtree /p/1", "qxsnap_scan_subtree /p/2",
                              "qxsnap_scan_subtree /p/3", "qxsnap_scan_finish"};

// Joins the groups in the order given, which lets a row put the shared scan lines between its own
// calls.
std::vector<std::string> Lines(std::initializer_list<std::vector<std::string>> parts) {
    std::vector<std::string> all;
    for (const auto& part : parts)
        all.insert(all.end(), part.begin(), part.end());
    return all;
}

TEST_F(PrivateAreaBackupTest, FreezeTableWithTheCallLog) {
    const std::vector<std::string> scans(std::begin(kScans), std::end(kScans));
    const FreezeCase cases[] = {
        {.name = "a running container is bound with bind_ve",
         .status = ContainerPlatform::kStatusRunning,
         .log = Lines({{"qxsnap_new_context", "qxsnap_bind_ve 101"}, scans,
                       {kBackupMark, "qxsnap_drop_context"}})},
        {.name = "a down one is mounted, bound through its root and unmounted at release",
         .status = ContainerPlatform::kStatusDown,
         .log = Lines({{"qxsnap_new_context", "qxctl --skiplock mount 101", "qxsnap_bind_qxfs 101 ROOT"},
                       scans,
                       {kBackupMark, "qxsnap_drop_context", "qxctl --skiplock umount 101"}})},
        {.name = "a mounted one is bound through its root and left mounted",
         .status = ContainerPlatform::kStatusMounted,
         .log = Lines({{"qxsnap_new_context", "qxsnap_bind_qxfs 101 ROOT"}, scans,
                       {kBackupMark, "qxsnap_drop_context"}})},
        {.name = "a mounted one that a killed node's backup left is unmounted, then mounted as a down one",
         .status = ContainerPlatform::kStatusMounted,
         .programFailures = {"0\tqxctl --skiplock umount 101", "0\tqxctl --skiplock mount 101"},
         .log = Lines({{"qxsnap_new_context", "qxctl --skiplock umount 101", "qxctl --skiplock mount 101",
                        "qxsnap_bind_qxfs 101 ROOT"},
                       scans,
                       {kBackupMark, "qxsnap_drop_context", "qxctl --skiplock umount 101"}}),
         .mark = FreezeCase::kStaleMark},
        {.name = "a mounted one whose mark a live backup holds is left mounted",
         .status = ContainerPlatform::kStatusMounted,
         .log = Lines({{"qxsnap_new_context", "qxsnap_bind_qxfs 101 ROOT"}, scans,
                       {kBackupMark, "qxsnap_drop_context"}}),
         .mark = FreezeCase::kHeldMark},
        {.name = "a failed mount: no bind, no unmount, backup without snapshot",
         .status = ContainerPlatform::kStatusDown,
         .programFailures = {"1\tqxctl --skiplock mount 101\tcannot mount"},
         .log = {"qxsnap_new_context", "qxctl --skiplock mount 101", "qxsnap_drop_context", kBackupMark},
         .allowSnapshot = false, .lockedDuringBackup = true, .frozenDuringBackup = false,
         .withoutSnapshot = true, .snapshotContainer = 0},
        {.name = "a scan failing at path 2 of 3 never scans path 3",
         .status = ContainerPlatform::kStatusRunning,
         .snapFailures = {{.step = SnapStep::kScanSubtree, .code = 5, .path = "/p/2"}},
         .log = {"qxsnap_new_context", "qxsnap_bind_ve 101", "qxsnap_scan_live", "qxsnap_scan_subtree /p/1",
                 "qxsnap_scan_subtree /p/2", "qxsnap_drop_context", kBackupMark},
         .allowSnapshot = false, .lockedDuringBackup = true, .frozenDuringBackup = false,
         .withoutSnapshot = true, .snapshotContainer = 0},
        {.name = "freeze made, engine snapshot failing: freeze let go, lock kept to the end",
         .status = ContainerPlatform::kStatusRunning,
         .prepareResult = 2507,
         .log = Lines({{"qxsnap_new_context", "qxsnap_bind_ve 101"}, scans,
                       {"qxsnap_drop_context", kBackupMark}}),
         .lockedDuringBackup = true, .frozenDuringBackup = false, .withoutSnapshot = true},
        {.name = "freeze failing and prepare failing end with prepare's 2502",
         .status = ContainerPlatform::kStatusRunning,
         .snapFailures = {{.step = SnapStep::kBindVe, .code = 4}},
         .prepareResult = 2502,
         .result = 2502,
         .log = {"qxsnap_new_context", "qxsnap_bind_ve 101", "qxsnap_drop_context"},
         .allowSnapshot = false, .snapshotContainer = 0},
        {.name = "no snapshot context: backup without snapshot",
         .status = ContainerPlatform::kStatusRunning,
         .snapFailures = {{.step = SnapStep::kNewContext, .code = 1}},
         .log = {"qxsnap_new_context", kBackupMark},
         .allowSnapshot = false, .lockedDuringBackup = true, .frozenDuringBackup = false,
         .withoutSnapshot = true, .snapshotContainer = 0},
        {.name = "snapshots off: no freeze, the live tree is read under the lock",
         .status = ContainerPlatform::kStatusRunning,
         .snapshotsEnabled = false,
         .log = {kBackupMark},
         .allowSnapshot = false, .lockedDuringBackup = true, .frozenDuringBackup = false,
         .snapshotContainer = 0},
        {.name = "another back-end: no freeze, the engine's own snapshot lets the lock go",
         .status = ContainerPlatform::kStatusRunning,
         .backend = 2,
         .log = {kBackupMark},
         .frozenDuringBackup = false, .snapshotContainer = 0},
    };
    const bool root = ::geteuid() == 0;
    for (const FreezeCase& c : cases) {
        SCOPED_TRACE(c.name);
        ::unlink((root_ / "var/log/qx-fake.log").c_str());
        // A copy, because the row is const and entries may be added below. A row's own entries
        // stay in front: in the failed-mount row the status 1 precedes the general 0 for the same
        // command, and the expected log relies on the 1 being used.
        std::vector<std::string> programFailures = c.programFailures;
        // Mounts are real and need root; elsewhere the platform answers them
        // without mounting, and the calls are the same.
        if (!root)
            programFailures.insert(programFailures.end(),
                                   {"0\tqxctl --skiplock mount 101", "0\tqxctl --skiplock umount 101"});
        root_.SetFailures(programFailures);
        ContainerPlatform::SetSnapshotFailures(c.snapFailures);
        // Every row uses container 101 again, with the state that the row asks for.
        root_.AddContainer(101, c.status, 4);
        ::mkdir((root_ / "root/101").c_str(), 0755);  // a running container has its root
        ContainerPlatform::ContainerRecord record;
        std::string error;
        // The record must be loaded after AddContainer, as it supplies the status and values for
        // the environment and the real root path for the expected log.
        ASSERT_EQ(ContainerPlatform::LoadContainer(101, &record, &error), 0) << error;
        QXL::QXLEnv env;
        env.setStatus({record.status});
        env.setVirtualConfig(QXA::QXAEnvConfig::fromValues(101, record.values));

        // The stale and the held mark are both files at this path. What separates them is whether
        // somebody holds them: the stale one is merely written, the other is taken through an
        // object that lives until the end of the row.
        const std::string mark = ContainerPlatform::SnapshotMountMarkPath(101);
        ContainerPlatform::SnapshotMountMark held;
        if (c.mark == FreezeCase::kStaleMark)
            std::ofstream(mark) << "4242\n";
        if (c.mark == FreezeCase::kHeldMark)
            ASSERT_EQ(held.Take(101), 0);

        // Two pointers to one object: the command works through the base type, and recorder keeps
        // the notes reachable afterwards whatever happens to the other pointer.
        auto recorder = std::make_shared<RecordingEngine>(root_, 101, c.prepareResult);
        std::shared_ptr<QXA::Jqr91::QXABackupEngineLinux> engine = recorder;
        auto envLock = std::make_shared<QXA::QXAEnvLock>(101, 15);
        // The command expects a container that the request has already locked; it decides itself
        // whether to keep that lock or let it go.
        ASSERT_EQ(envLock->lock(), 0);
        QXL::QXLOptionalProperty<QXL::QXLStringList> paths;
        paths.set({"/p/1", "/p/2", "/p/3"});
        // The paths are set in every row and this flag alone turns snapshots on or off, so the
        // "snapshots off" row shows that paths by themselves cause no freeze.
        paths.specify(c.snapshotsEnabled);
        auto context = std::make_shared<QXL::QXLRequestContextPrototype>();
        QXL::QXLRequestLocal request(context);

        // The lock and the paths are shared with the caller: the checks below see envLock become
        // null and the specified flag cleared by the command.
        const int result = QXA::Jqr91::backupPrivate(
            &request, {engine, envLock, c.backend, paths, &env}, nullptr);

        EXPECT_EQ(result, c.result);
        EXPECT_EQ(request.result().code, c.result);
        EXPECT_TRUE(recorder->prepared);
        // A failed freeze or switched-off snapshots give false. With another back-end it stays
        // true although nothing was frozen, because the engine then takes its own snapshot.
        EXPECT_EQ(recorder->allowSnapshot, c.allowSnapshot);
        EXPECT_EQ(paths.isSpecified(), c.allowSnapshot);  // a failed freeze turns snapshots off
        // Not every failure of prepare ends the command. With 2507 the result is 0 and the backup
        // runs without a snapshot; with 2502 that code is returned and the engine never reads.
        EXPECT_EQ(recorder->backedUp, c.result == 0);
        // Both notes are taken inside backup(), so they say nothing when it did not run.
        if (c.result == 0) {
            EXPECT_EQ(recorder->lockedDuringBackup, c.lockedDuringBackup);
            EXPECT_EQ(recorder->frozenDuringBackup, c.frozenDuringBackup);
        }
        // A lock kept for the backup is still the request's afterwards.
        EXPECT_EQ(envLock != nullptr, c.lockedDuringBackup || c.result != 0);
        // The number is set before prepare, so it stays 101 even when the engine's snapshot then
        // fails with 2507. Where no freeze was made the engine is told 0 explicitly.
        EXPECT_EQ(recorder->snapshotContainer, c.snapshotContainer);
        // The message belongs to a snapshot that was wanted and not obtained. Snapshots switched
        // off, another back-end and a failed command do not report it.
        EXPECT_EQ(Reported(context, "Snapshots are not created, continuing backup..."), c.withoutSnapshot);
        // Holds for each row, also when prepare failed and no backup followed: the command may not
        // leave the container frozen.
        EXPECT_FALSE(ContainerPlatform::IsFrozen(101));
        std::vector<std::string> expected = c.log;
        for (std::string& line : expected) {
            if (const auto at = line.find("ROOT"); at != std::string::npos)
                line.replace(at, 4, record.root);
        }
        EXPECT_EQ(LogWithBackup(*recorder), expected);
        // Only a live holder's mark outlasts the backup.
        EXPECT_EQ(std::filesystem::exists(mark), c.mark == FreezeCase::kHeldMark);
        // Released only after the check above, which needs the live holder's mark to be still
        // there.
        held.Release();
        // Frees a lock that the command left with the request; otherwise the next row could not
        // lock container 101.
        envLock.reset();
    }
}

TEST_F(PrivateAreaBackupTest, BackupTypeGoesToTheEngineUnchanged) {
    auto context = std::make_shared<QXL::QXLRequestContextPrototype>();
    // The 7 shows that the command does not check or map the type: whatever number comes in
    // reaches the engine.
    for (const int type : {0, 1, 2, 7}) {
        // A fresh request for each type keeps the results apart, while the shared context gathers
        // the progress reports for the check after the loop.
        QXL::QXLRequestLocal request(context);
        RecordingEngine engine(root_, 101, 0);
        EXPECT_EQ(QXA::Jqr91::setBackupType(&request, &engine, type), 0);
        EXPECT_EQ(request.result().code, 0);
        EXPECT_EQ(engine.incrementType, type);
    }
    EXPECT_TRUE(Reported(context, "Adjusting backup type (incremental)"));
}

// The agent calls these only after a successful parameter check; called
// before, they fail the request and touch nothing.
TEST_F(PrivateAreaBackupTest, CommandsBeforeTheParameterCheckFailTheRequestOnly) {
    auto context = std::make_shared<QXL::QXLRequestContextPrototype>();
    QXL::QXLRequestLocal typeRequest(context);
    // The missing engine is noticed before use, and the failure appears both as the return value
    // and as the request's result.
    EXPECT_EQ(QXA::Jqr91::setBackupType(&typeRequest, nullptr, 1), -1);
    EXPECT_EQ(typeRequest.result().code, -1);

    std::shared_ptr<QXA::Jqr91::QXABackupEngineLinux> engine;
    std::shared_ptr<QXA::QXAEnvLock> envLock;
    QXL::QXLOptionalProperty<QXL::QXLStringList> paths;
    // Snapshots are asked for on purpose: a freeze would be due here, so the empty log below shows
    // that the command gave up before its first platform call.
    paths.specify(true);
    QXL::QXLRequestLocal request(context);
    EXPECT_EQ(QXA::Jqr91::backupPrivate(&request, {engine, envLock, 0, paths, nullptr},
                                        nullptr),
              -1);
    EXPECT_EQ(request.result().code, -1);
    // The fixture is built anew for each test, so an empty log means that neither command reached
    // the platform.
    EXPECT_TRUE(root_.LogLines().empty());
}

}  // namespace
