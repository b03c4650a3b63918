// Container backups between two real node processes, each with the
// plug-in loaded, driven by `agent-run backup`: the backup node
// (agent-backup-node) names and stores each backup, the container node
// (agent-container-node serve, over a platform laid out in a folder) backs
// the container's private area up through the data channel between them.
// Root only: the fixture holds a device node, and the container's snapshot
// binds it for real.
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "node_process.h"
#include "platform/agent/records/any_data.h"
#include "platform/agent/storage/backup_storage.h"
#include "platform/agent/storage_config.h"
#include "platform/container/locks/env_lock.h"
#include "platform/container/registry/registry.h"
#include "platform/container/snapshot/mount_mark.h"
#include "plugins/QXABackupCompat91/server/chain_list.h"
#include "qva_runs.h"
#include "tests/support/fake_platform_root.h"
#include "tests/support/fixture_tree.h"
#include "tests/support/temp_dir.h"

namespace {

constexpr char kEid[] = "0b6f1c8e-0000-4000-8000-000000000101";

struct HaulRun {
    int status = -1;
    std::string output;
    std::string id;  // the stored backup's id, "EID/TIME"
};

std::vector<std::string> Joined(std::vector<std::string> first, const std::vector<std::string>& second) {
    first.insert(first.end(), second.begin(), second.end());
    return first;
}

std::string TimeOf(const std::string& id) {
    return id.substr(id.find('/') + 1);
}

class TwoNodeBackupTest : public ::testing::Test {
  protected:
    void SetUp() override {
        if (::geteuid() != 0)
            GTEST_SKIP() << "needs root: the container's files hold a device node, and its snapshot "
                            "binds and mounts for real";
        std::filesystem::create_directories(platform_ / "templates");
        std::ofstream(platform_ / "etc/sysconfig/qx") << "TEMPLATE=\"" << (platform_ / "templates") << "\"\n";
        private_ = std::filesystem::canonical(platform_.AddContainer(101, Status(), 4)).string();
        root_ = private_ + "/fs/root";
        std::filesystem::create_directories(root_);
        test_fixture::MakeFixtureTree(root_);
        storage_ = scratch_ / "storage";
        std::filesystem::create_directories(storage_);
        StartBackupNode(BackupNodeOptions());
        StartContainerNode();
    }

    virtual int Status() const { return ContainerPlatform::kStatusRunning; }
    virtual std::vector<std::string> BackupNodeOptions() const { return {}; }

    void StartBackupNode(const std::vector<std::string>& extra = {}) {
        const std::string folder = scratch_ / ("b" + std::to_string(++b_starts_));
        std::filesystem::create_directories(folder);
        control_b_ = "unix:" + folder + "/control.sock";
        backup_node_.reset();
        backup_node_ = std::make_unique<node_test::BackupNode>(
            folder,
            Joined({"--control", control_b_, "--plugin", QVA_PLUGIN_PATH, "--log-file", folder + "/agent.log",
                    "--debug-level", "4"},
                   extra),
            false, storage_, /*direct_backups=*/false);
        ASSERT_TRUE(node_test::WaitForText(folder + "/node.out", "control on", 60));
    }

    void StartContainerNode() {
        const std::string folder = scratch_ / ("c" + std::to_string(++c_starts_));
        std::filesystem::create_directories(folder);
        control_c_ = "unix:" + folder + "/control.sock";
        container_node_ = std::make_unique<node_test::Process>(
            std::vector<std::string>{AGENT_CONTAINER_NODE_PATH, "--platform-root", platform_.Path(),
                                     "--debug-level", "4", "serve", "--control", control_c_, "--plugin",
                                     QVA_PLUGIN_PATH, "--log-file", folder + "/agent.log"},
            folder + "/node.out", folder + "/node.err", "/dev/null");
        ASSERT_TRUE(node_test::WaitForText(folder + "/node.out", "control on", 60))
            << node_test::ReadFile(folder + "/node.err");
    }

    void StopContainerNode() {
        if (container_node_ && container_node_->Running()) {
            container_node_->Signal(SIGTERM);
            EXPECT_EQ(container_node_->Wait(60), 0)
                << node_test::ReadFile(scratch_ / ("c" + std::to_string(c_starts_) + "/node.err"));
        }
        container_node_.reset();
    }

    void TearDown() override {
        StopContainerNode();
        if (backup_node_) {
            EXPECT_EQ(backup_node_->Stop(), 0);
        }
    }

    // agent-run backup, started; Wait gives its outcome.
    std::unique_ptr<node_test::Process> StartBackup(const std::string& type,
                                                    const std::vector<std::string>& extra = {}) {
        // Ids have one-second steps: a second backup within the same second
        // of the last would be refused as existing.
        std::this_thread::sleep_for(std::chrono::milliseconds(1100));
        const std::string name = "run" + std::to_string(++runs_);
        std::vector<std::string> argv = {AGENT_RUN_PATH, "backup",   control_c_, control_b_,
                                         "--container",  kEid,       "--type",   type,
                                         "--timeout",    "300"};
        argv.insert(argv.end(), extra.begin(), extra.end());
        return std::make_unique<node_test::Process>(argv, scratch_ / (name + ".out"), scratch_ / (name + ".err"),
                                                    "/dev/null");
    }
    HaulRun Finish(node_test::Process& process) {
        HaulRun run;
        run.status = process.Wait(300);
        const std::string name = "run" + std::to_string(runs_);
        run.output = node_test::ReadFile(scratch_ / (name + ".out")) + node_test::ReadFile(scratch_ / (name + ".err"));
        const std::string marker = "\nbackup: ";
        const auto at = run.output.find(marker);
        if (at != std::string::npos)
            run.id = run.output.substr(at + marker.size(), run.output.find('\n', at + 1) - at - marker.size());
        return run;
    }
    HaulRun Backup(const std::string& type, const std::vector<std::string>& extra = {}) {
        auto process = StartBackup(type, extra);
        return Finish(*process);
    }

    // A stored backup's serializer data, read from the storage as the backup
    // node keeps it.
    QXL::QXLAnyData StoredBlock(const std::string& id) {
        QXL::QXLDSConfiguration configuration;
        configuration.location.path = storage_;
        QXL::QXLBackupStorageMLocal::setStorageConfig(configuration);
        QXL::QXLBackupStorageMBaseLocal storage;
        QXL::QXLAnyData block(1307);
        EXPECT_EQ(storage.getSerializerData(id, block, nullptr), 0) << id;
        return block;
    }
    std::vector<std::string> ChainOf(const std::string& full) {
        QXL::QXLAnyData block = StoredBlock(full);
        std::vector<std::string> chain;
        EXPECT_EQ(QXA::Jqr91::readChainList(block.block(), chain), 0);
        return chain;
    }
    std::vector<std::string> StoredIds(const std::string& storage = "") {
        std::vector<std::string> ids;
        std::error_code error;
        for (const auto& entry :
             std::filesystem::directory_iterator((storage.empty() ? storage_ : storage) + "/" + kEid, error)) {
            const std::string name = entry.path().filename().string();
            if (name.size() == 14)
                ids.push_back(std::string(kEid) + "/" + name);
        }
        std::sort(ids.begin(), ids.end());
        return ids;
    }

    // qva on the backup node over a chain, newest last.
    node_test::QvaRun Qva(const std::vector<std::string>& chain, const std::vector<std::string>& words) {
        std::vector<std::string> bases;
        for (std::size_t i = 0; i + 1 < chain.size(); ++i)
            bases.push_back(TimeOf(chain[i]));
        const auto on_node = node_test::OnNode(backup_node_->Address(), kEid, TimeOf(chain.back()), bases);
        return node_test::RunQva(scratch_.Path(), node_test::Join(words, on_node));
    }

    test::FakePlatformRoot platform_{QX_PLATFORM_FAKE_PATH};
    test::TempDir scratch_{"two_node_backup"};
    std::string private_, root_, storage_, control_b_, control_c_;
    std::unique_ptr<node_test::BackupNode> backup_node_;
    std::unique_ptr<node_test::Process> container_node_;
    int b_starts_ = 0, c_starts_ = 0, runs_ = 0;
};

TEST_F(TwoNodeBackupTest, AFullAndTwoIncrementsMakeOneChainWhoseNewestRestoresEqual) {
    const HaulRun full = Backup("full");
    ASSERT_EQ(full.status, 0) << full.output;
    EXPECT_NE(full.output.find("backup type: 0"), std::string::npos) << full.output;
    node_test::WriteFile(root_ + "/added.txt", "in the second point only");
    node_test::WriteFile(root_ + "/edited.txt", "changed after the full backup");
    const HaulRun first = Backup("incremental");
    ASSERT_EQ(first.status, 0) << first.output;
    EXPECT_NE(first.output.find("backup type: 1"), std::string::npos) << first.output;
    node_test::WriteFile(root_ + "/edited.txt", "changed again");
    std::filesystem::remove(root_ + "/added.txt");
    const HaulRun second = Backup("incremental");
    ASSERT_EQ(second.status, 0) << second.output;

    const std::vector<std::string> chain = {full.id, first.id, second.id};
    EXPECT_EQ(ChainOf(full.id), chain);
    for (const std::string& increment : {first.id, second.id}) {
        SCOPED_TRACE(increment);
        QXL::QXLAnyData block = StoredBlock(increment);
        auto cursor = block.block().getIterator();
        int type = 0;
        std::string base;
        EXPECT_EQ(cursor.getValue(type, 1007), 0);
        EXPECT_NE(type, 0);
        EXPECT_EQ(cursor.getValue(base, 1498), 0);
        EXPECT_EQ(base, full.id);
        // The container's own fields came with it (its root, among others).
        EXPECT_NE(block.block().dump().find("1549 "), std::string::npos) << block.block().dump();
    }

    node_test::QvaRun run = Qva(chain, {"list", "private.qva"});
    ASSERT_EQ(run.status, 0) << run.output;
    EXPECT_EQ(node_test::LinesWith(run.output, "incremental").size(), 2u) << run.output;
    const std::string out = scratch_ / "restored";
    run = Qva(chain, {"restore", "private.qva", "2", out});
    ASSERT_EQ(run.status, 0) << run.output;
    test_fixture::ExpectSameTree(root_, out + root_);
}


// The same nodes, with a container that is down (its snapshot mounts it),
// holding enough data that a transfer is still running when a test breaks it.
// The backup node's options as agent-run passes them, one backup per row,
// each row on the storage the rows before it left.
class TwoNodeBackupOptionsTest : public TwoNodeBackupTest {
  protected:
    std::vector<std::string> BackupNodeOptions() const override {
        return {"--storage", "spare=" + spare_};
    }
    std::string spare_ = scratch_ / "spare";
};

TEST_F(TwoNodeBackupOptionsTest, EachOptionActsOnTheStoredChains) {
    std::map<std::string, std::string> ids;
    auto in = [](const std::vector<std::string>& stored, const std::string& id) {
        return std::count(stored.begin(), stored.end(), id) == 1;
    };
    struct Row {
        const char* what;
        std::string type;
        std::vector<std::string> options = {};  // "@NAME" stands for the id of row NAME
        std::string failure = {};               // empty: the backup is stored
        int kind = 0;                           // the stored one's backup type
        std::function<void()> then = {};        // what the row must have left
    };
    const Row rows[] = {
        {.what = "F1", .type = "full"},
        {.what = "I1", .type = "incremental", .kind = 1,
         .then = [&] { EXPECT_EQ(ChainOf(ids["F1"]), (std::vector<std::string>{ids["F1"], ids["I1"]})); }},
        // The chain holds two: the third backup starts a chain of its own.
        {.what = "F2", .type = "incremental", .options = {"--max-chain", "2"},
         .then = [&] { EXPECT_EQ(ChainOf(ids["F1"]), (std::vector<std::string>{ids["F1"], ids["I1"]})); }},
        {.what = "renew the base", .type = "incremental", .options = {"--renew", "@F2"},
         .failure = "code 2508: A full backup cannot be replaced with an incremental one."},
        {.what = "F3", .type = "full", .options = {"--keep", "1"},
         .then =
             [&] {
                 const std::vector<std::string> stored = StoredIds();
                 EXPECT_FALSE(in(stored, ids["F1"]));
                 EXPECT_FALSE(in(stored, ids["I1"])) << "an obsolete full backup goes with its increments";
                 EXPECT_FALSE(in(stored, ids["F2"]));
                 EXPECT_TRUE(in(stored, ids["F3"]));
             }},
        {.what = "S1", .type = "full", .options = {"--custom-storage", "spare"},
         .then =
             [&] {
                 EXPECT_EQ(StoredIds(spare_), std::vector<std::string>{ids["S1"]});
                 EXPECT_FALSE(in(StoredIds(), ids["S1"]));
                 EXPECT_TRUE(std::filesystem::exists(spare_ + "/" + ids["S1"] + "/private.qva"));
             }},
        {.what = "unknown storage", .type = "full", .options = {"--custom-storage", "elsewhere"},
         .failure = "code 402"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        std::vector<std::string> options = row.options;
        for (std::string& option : options) {
            if (option.front() == '@')
                option = ids[option.substr(1)];
        }
        const std::vector<std::string> before = StoredIds(), spare_before = StoredIds(spare_);
        const HaulRun run = Backup(row.type, options);
        if (!row.failure.empty()) {
            EXPECT_EQ(run.status, 1) << run.output;
            EXPECT_NE(run.output.find(row.failure), std::string::npos) << run.output;
            EXPECT_EQ(StoredIds(), before);
            EXPECT_EQ(StoredIds(spare_), spare_before);
            continue;
        }
        ASSERT_EQ(run.status, 0) << run.output;
        EXPECT_NE(run.output.find("backup type: " + std::to_string(row.kind)), std::string::npos) << run.output;
        ids[row.what] = run.id;
        if (row.kind == 0 && !in(StoredIds(spare_), run.id)) {
            // A full backup names no base.
            QXL::QXLAnyData block = StoredBlock(run.id);
            std::string base;
            EXPECT_NE(block.block().getIterator().getValue(base, 1498), 0) << base;
        }
        if (row.then)
            row.then();
    }
}

class TwoNodeBackupFaultTest : public TwoNodeBackupTest {
  protected:
    int Status() const override { return ContainerPlatform::kStatusDown; }

    void SetUp() override {
        TwoNodeBackupTest::SetUp();
        if (IsSkipped())
            return;
        node_test::WriteFile(root_ + "/bulk.bin", node_test::Noise(24 << 20, 7));
        const HaulRun full = Backup("full");
        ASSERT_EQ(full.status, 0) << full.output;
        full_ = full.id;
    }

    // A change the next increment has to carry: enough to keep its transfer
    // running for a while. The private area as it is then is what a broken
    // backup must leave.
    void Change() {
        node_test::WriteFile(root_ + "/bulk.bin", node_test::Noise(24 << 20, ++seed_));
        before_ = test_fixture::Snapshot(private_);
    }

    // After a broken backup: the private area as it was, the container free
    // and (unless the node that mounted it was killed) not mounted, and the
    // storage holding the full backup alone, its chain naming nothing else.
    void ExpectNothingLeft(bool mount_undone = true) {
        const auto after = test_fixture::Snapshot(private_);
        ASSERT_EQ(after.size(), before_.size());
        for (const auto& [path, item] : before_) {
            SCOPED_TRACE(path);
            ASSERT_EQ(after.count(path), 1u);
            const test_fixture::item_state& now = after.at(path);
            EXPECT_EQ(now.mode, item.mode);
            EXPECT_EQ(now.size, item.size);
            EXPECT_EQ(now.mtime_ms, item.mtime_ms);
            EXPECT_EQ(now.contents_digest, item.contents_digest);
        }
        QXA::QXAEnvLock probe(101, 16);
        EXPECT_EQ(probe.lock(), 0) << "the container is still locked";
        if (mount_undone) {
            EXPECT_EQ(node_test::ReadFile("/proc/self/mountinfo").find(platform_ / "root/101"), std::string::npos)
                << "the snapshot's mount stayed";
            EXPECT_FALSE(std::filesystem::exists(ContainerPlatform::SnapshotMountMarkPath(101)));
        }
        EXPECT_EQ(StoredIds(), std::vector<std::string>{full_});
        QXL::QXLAnyData block = StoredBlock(full_);
        std::vector<std::string> chain;
        if (QXA::Jqr91::readChainList(block.block(), chain) == 0) {
            EXPECT_EQ(chain, std::vector<std::string>{full_});
        }
    }

    // Waits until the new backup's folder holds part of the archive.
    bool TransferRunning() {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
        while (std::chrono::steady_clock::now() < deadline) {
            for (const std::string& id : StoredIds()) {
                if (id == full_)
                    continue;
                std::uintmax_t bytes = 0;
                std::error_code error;
                for (const auto& entry : std::filesystem::directory_iterator(storage_ + "/" + id, error))
                    bytes += entry.is_regular_file(error) ? entry.file_size(error) : 0;
                if (bytes > (1u << 20))
                    return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return false;
    }

    // The next increment goes through and builds on the full backup.
    void ExpectNextIncrementStored() {
        const HaulRun next = Backup("incremental");
        ASSERT_EQ(next.status, 0) << next.output;
        QXL::QXLAnyData block = StoredBlock(next.id);
        std::string base;
        EXPECT_EQ(block.block().getIterator().getValue(base, 1498), 0);
        EXPECT_EQ(base, full_);
        EXPECT_EQ(ChainOf(full_), (std::vector<std::string>{full_, next.id}));
    }

    std::map<std::string, test_fixture::item_state> before_;
    std::string full_;
    std::uint32_t seed_ = 7;
};

TEST_F(TwoNodeBackupFaultTest, ACutTransferFailsTheBackupAndBothNodesRollItBack) {
    // Messages of the archive's writes (a cut before them fails the engine's
    // preparation instead, 2502 as well).
    for (const char* cut : {"18", "30"}) {
        SCOPED_TRACE(std::string("--cut-at ") + cut);
        Change();
        StartBackupNode({"--cut-at", cut});
        const HaulRun run = Backup("incremental");
        EXPECT_EQ(run.status, 1) << run.output;
        // The engine's reason is logged; the agent's text is that of the
        // lost connection it translates to.
        EXPECT_NE(run.output.find("backup failed at C qxlin_backup_serializer backupPrivate: code 2502: "),
                  std::string::npos)
            << run.output;
        EXPECT_NE(node_test::ReadFile(scratch_ / "c1/agent.log").find("Failed to perform the file backup"),
                  std::string::npos);
        EXPECT_NE(run.output.find("== B backup_deserializer finish\ncode: 0"), std::string::npos) << run.output;
        ExpectNothingLeft();
    }
    StartBackupNode();
    ExpectNextIncrementStored();
}

TEST_F(TwoNodeBackupFaultTest, AContainerNodeKilledMidBackupIsRolledBackByTheBackupNodesFinish) {
    Change();
    auto process = StartBackup("incremental");
    ASSERT_TRUE(TransferRunning());
    container_node_->Signal(SIGKILL);
    container_node_->Wait(60);
    const HaulRun run = Finish(*process);
    EXPECT_EQ(run.status, 3) << run.output;
    EXPECT_NE(run.output.find("== B backup_deserializer finish\ncode: 0"), std::string::npos) << run.output;
    // The killed node had the container mounted for its snapshot, and its
    // mark of that mount stays with the mount.
    ExpectNothingLeft(false);
    const std::string mounted_root = platform_ / "root/101";
    EXPECT_NE(node_test::ReadFile("/proc/self/mountinfo").find(mounted_root), std::string::npos);
    EXPECT_TRUE(std::filesystem::exists(ContainerPlatform::SnapshotMountMarkPath(101)));
    // The node's next start finds the mark nobody holds and undoes the mount.
    StartContainerNode();
    EXPECT_NE(node_test::ReadFile(scratch_ / "c2/node.out")
                  .find("container 101 left mounted by an interrupted backup: unmounted"),
              std::string::npos)
        << node_test::ReadFile(scratch_ / "c2/node.out");
    EXPECT_EQ(node_test::ReadFile("/proc/self/mountinfo").find(mounted_root), std::string::npos);
    EXPECT_FALSE(std::filesystem::exists(ContainerPlatform::SnapshotMountMarkPath(101)));
    ContainerPlatform::ContainerRecord record;
    std::string error;
    ASSERT_EQ(ContainerPlatform::LoadContainer(101, &record, &error), 0) << error;
    EXPECT_EQ(record.status, ContainerPlatform::kStatusDown);
    // The next backup mounts the container for itself and leaves it as it was.
    ExpectNextIncrementStored();
    EXPECT_EQ(node_test::ReadFile("/proc/self/mountinfo").find(mounted_root), std::string::npos);
    EXPECT_FALSE(std::filesystem::exists(ContainerPlatform::SnapshotMountMarkPath(101)));
}

TEST_F(TwoNodeBackupFaultTest, ABackupNodeKilledMidTransferRollsTheBackupBackAtItsNextStart) {
    Change();
    auto process = StartBackup("incremental");
    ASSERT_TRUE(TransferRunning());
    const std::vector<std::string> during = StoredIds();
    backup_node_->Kill();
    const HaulRun run = Finish(*process);
    EXPECT_NE(run.status, 0) << run.output;
    EXPECT_NE(run.output.find("backup failed at C qxlin_backup_serializer backupPrivate: code 2502"),
              std::string::npos)
        << run.output;
    ASSERT_EQ(during.size(), 2u);
    StartBackupNode();
    EXPECT_TRUE(backup_node_->WaitForLog("unfinished backup " + during.back() + " rolled back"))
        << backup_node_->Log();
    ExpectNothingLeft();
    ExpectNextIncrementStored();
}

}  // namespace
