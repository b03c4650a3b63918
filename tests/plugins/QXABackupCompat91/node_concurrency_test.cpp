// Requests at once between two real node processes: several `agent-run`
// hauls against one container node and one backup node, each its own
// control connections and data channel, one of them cancelled. Each node
// must keep the requests apart: the cancelled backup is rolled back, the
// others store exactly their own container, every snapshot names its own
// container, a container being restored refuses a backup, and of two
// restores at once the cancelled one leaves its container as it was.
// Root only: the fixture holds device nodes, and the snapshots bind and
// mount for real.
#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "node_process.h"
#include "platform/agent/last_error.h"
#include "platform/container/locks/env_lock.h"
#include "platform/container/registry/registry.h"
#include "platform/container/runner/exec.h"
#include "qva_runs.h"
#include "tests/support/fake_platform_root.h"
#include "tests/support/fixture_tree.h"
#include "tests/support/temp_dir.h"

namespace {

std::string EidOf(unsigned veid) {
    char eid[64];
    std::snprintf(eid, sizeof(eid), "0b6f1c8e-0000-4000-8000-%012u", veid);
    return eid;
}

struct Haul {
    int status = -1;
    std::string output;  // standard output, then standard error
    std::string id;      // a stored backup's id, "EID/TIME"
};

class NodeConcurrencyTest : public ::testing::Test {
  protected:
    void SetUp() override {
        if (::geteuid() != 0)
            GTEST_SKIP() << "needs root: the containers' files hold device nodes, and their snapshots "
                            "bind and mount for real";
        std::filesystem::create_directories(platform_ / "templates");
        std::filesystem::create_directories(platform_ / "dump");
        std::ofstream(platform_ / "etc/sysconfig/qx")
            << "TEMPLATE=\"" << (platform_ / "templates") << "\"\nVE_PRIVATE=\"" << (platform_ / "private")
            << "/$VEID\"\nVE_ROOT=\"" << (platform_ / "root") << "/$VEID\"\nDUMPDIR=\"" << (platform_ / "dump")
            << "\"\n";
        storage_ = scratch_ / "storage";
        std::filesystem::create_directories(storage_);
        const std::string b = scratch_ / "b";
        std::filesystem::create_directories(b);
        control_b_ = "unix:" + b + "/control.sock";
        backup_node_ = std::make_unique<node_test::BackupNode>(
            b,
            std::vector<std::string>{"--control", control_b_, "--plugin", QVA_PLUGIN_PATH, "--log-file",
                                     b + "/agent.log"},
            false, storage_);
        ASSERT_TRUE(node_test::WaitForText(b + "/node.out", "control on", 60));
        const std::string c = scratch_ / "c";
        std::filesystem::create_directories(c);
        control_c_ = "unix:" + c + "/control.sock";
        container_node_ = std::make_unique<node_test::Process>(
            std::vector<std::string>{AGENT_CONTAINER_NODE_PATH,
                                     "--platform-root", platform_.Path(), "serve", "--control", control_c_,
                                     "--plugin", QVA_PLUGIN_PATH, "--log-file", c + "/agent.log"},
            c + "/node.out", c + "/node.err", "/dev/null");
        ASSERT_TRUE(node_test::WaitForText(c + "/node.out", "control on", 60)) << node_test::ReadFile(c + "/node.err");
    }

    void TearDown() override {
        if (container_node_ && container_node_->Running()) {
            container_node_->Signal(SIGTERM);
            EXPECT_EQ(container_node_->Wait(60), 0) << node_test::ReadFile(scratch_ / "c/node.err");
        }
        container_node_.reset();
        if (backup_node_) {
            EXPECT_EQ(backup_node_->Stop(), 0);
        }
    }

    // A running container with the fixture tree and a file big enough that
    // its transfer takes a while (a cancel then lands in it); its root.
    std::string AddContainer(unsigned veid) {
        const std::string area =
            std::filesystem::canonical(platform_.AddContainer(veid, ContainerPlatform::kStatusRunning, 4)).string();
        const std::string root = area + "/fs/root";
        std::filesystem::create_directories(root);
        test_fixture::MakeFixtureTree(root);
        node_test::WriteFile(root + "/bulk.bin", node_test::Noise(6u << 20, veid));
        return root;
    }

    // A stopped layout-4 container as the platform keeps it (its
    // configuration "ve.conf" in its private area, the node's "N.conf" a
    // link to it), then started for real (its root bound); its root.
    std::string AddStartedContainer(unsigned veid) {
        const std::string area =
            std::filesystem::canonical(platform_.AddContainer(veid, ContainerPlatform::kStatusDown, 4)).string();
        const std::string config = ContainerPlatform::ContainerConfigPath(veid);
        std::filesystem::rename(config, area + "/ve.conf");
        std::filesystem::create_symlink(area + "/ve.conf", config);
        const std::string root = area + "/fs/root";
        test_fixture::MakeFixtureTree(root);
        node_test::WriteFile(root + "/bulk.bin", node_test::Noise(6u << 20, veid));
        QXL::HWExec runner;
        QXL::ExecutionArgs args;
        for (const std::string& word : std::vector<std::string>{"/usr/sbin/qxctl", "start", std::to_string(veid)})
            args.push_back(word);
        EXPECT_EQ(runner.execWithError(args, 0, 10000), 0) << runner.getOutput(QXL::GenExec::kStderr);
        return root;
    }

    // agent-run with words after the two nodes' addresses, started.
    struct Started {
        std::unique_ptr<node_test::Process> process;
        std::string name;
    };
    Started Start(const std::string& command, const std::vector<std::string>& words) {
        Started run;
        run.name = "run" + std::to_string(++runs_);
        std::vector<std::string> argv = {AGENT_RUN_PATH, command, control_c_, control_b_, "--timeout", "300"};
        argv.insert(argv.end(), words.begin(), words.end());
        run.process = std::make_unique<node_test::Process>(argv, scratch_ / (run.name + ".out"),
                                                           scratch_ / (run.name + ".err"), "/dev/null");
        return run;
    }
    Started StartBackup(unsigned veid, const std::vector<std::string>& extra = {}) {
        std::vector<std::string> words = {"--container", EidOf(veid)};
        words.insert(words.end(), extra.begin(), extra.end());
        return Start("backup", words);
    }
    Haul Finish(Started& run) {
        Haul haul;
        haul.status = run.process->Wait(300);
        haul.output = node_test::ReadFile(scratch_ / (run.name + ".out")) +
                      node_test::ReadFile(scratch_ / (run.name + ".err"));
        const std::string marker = "\nbackup: ";
        const auto at = haul.output.find(marker);
        if (at != std::string::npos)
            haul.id = haul.output.substr(at + marker.size(), haul.output.find('\n', at + 1) - at - marker.size());
        return haul;
    }

    // The backups the storage holds for a container (its folders named by time).
    std::vector<std::string> StoredIds(unsigned veid) {
        std::vector<std::string> ids;
        std::error_code error;
        for (const auto& entry : std::filesystem::directory_iterator(storage_ + "/" + EidOf(veid), error)) {
            const std::string name = entry.path().filename().string();
            if (name.size() == 14)
                ids.push_back(name);
        }
        return ids;
    }

    // The full backup id, restored with qva from the backup node into a
    // folder of its own and compared with root.
    void ExpectStoredEqual(const std::string& id, const std::string& root) {
        SCOPED_TRACE(id);
        const auto slash = id.find('/');
        ASSERT_NE(slash, std::string::npos);
        const std::string out = scratch_ / ("restored-" + id.substr(0, slash));
        const auto on_node = node_test::OnNode(backup_node_->Address(), id.substr(0, slash), id.substr(slash + 1));
        const node_test::QvaRun run =
            node_test::RunQva(scratch_.Path(), node_test::Join({"restore", "private.qva", "0", out}, on_node));
        ASSERT_EQ(run.status, 0) << run.output;
        node_test::ExpectSameItems(root, out + root);
    }

    // Polls until a restore holds the container's lock (the holder writes
    // its pid and lock kind into the lock file); false when the restore
    // ended first or after seconds.
    bool WaitForRestoreLock(unsigned veid, Started& restore, int seconds = 120) {
        const std::string lock = platform_ / ("var/lock/qx/" + std::to_string(veid) + ".lck");
        for (int i = 0; i < seconds * 20 && restore.process->Running(); ++i) {
            const std::string holder = node_test::ReadFile(lock);
            if (holder.size() > 3 && holder.compare(holder.size() - 4, 4, " 16\n") == 0)
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return false;
    }

    // The container's registry status, and whether its root is a mount
    // point in the mount table (a running container's root is bound).
    int Status(unsigned veid) {
        ContainerPlatform::ContainerRecord record;
        std::string error;
        EXPECT_EQ(ContainerPlatform::LoadContainer(veid, &record, &error), 0) << error;
        return record.status;
    }
    bool RootMounted(unsigned veid) {
        const std::string root = platform_.Path() + "/root/" + std::to_string(veid);
        std::ifstream table("/proc/self/mountinfo");
        std::string line;
        while (std::getline(table, line)) {
            // ID PARENT MAJOR:MINOR ROOT MOUNT-POINT ...
            std::istringstream words(line);
            std::string word, point;
            words >> word >> word >> word >> word >> point;
            if (point == root)
                return true;
        }
        return false;
    }

    std::size_t LogLinesWith(const std::string& line) {
        const std::vector<std::string> lines = platform_.LogLines();
        return static_cast<std::size_t>(std::count(lines.begin(), lines.end(), line));
    }

    test::FakePlatformRoot platform_{QX_PLATFORM_FAKE_PATH};
    test::TempDir scratch_{"node_concurrency"};
    std::string storage_, control_b_, control_c_;
    std::unique_ptr<node_test::BackupNode> backup_node_;
    std::unique_ptr<node_test::Process> container_node_;
    int runs_ = 0;
};

TEST_F(NodeConcurrencyTest, TwoContainersBackedUpAtOnceOneCancelledKeepTheirOwnSnapshots) {
    const std::string root101 = AddContainer(101);
    AddContainer(102);

    Started first = StartBackup(101);
    Started second = StartBackup(102, {"--cancel-after", "300"});
    const Haul kept = Finish(first);
    const Haul cancelled = Finish(second);

    ASSERT_EQ(kept.status, 0) << kept.output;
    ExpectStoredEqual(kept.id, root101);

    EXPECT_EQ(cancelled.status, 1) << cancelled.output;
    EXPECT_NE(cancelled.output.find("cancel sent to C"), std::string::npos) << cancelled.output;
    // The container node answers the cancel as a cancel, not as a failed backup.
    EXPECT_NE(cancelled.output.find("== C qxlin_backup_serializer backupPrivate\ncode: 311\n"), std::string::npos)
        << cancelled.output;
    EXPECT_NE(cancelled.output.find("agent-run: backup cancelled at C qxlin_backup_serializer backupPrivate: "
                                    "code 311: The request was cancelled\n"),
              std::string::npos)
        << cancelled.output;
    EXPECT_EQ(cancelled.output.find("Failed to perform the file backup"), std::string::npos) << cancelled.output;
    EXPECT_TRUE(cancelled.id.empty()) << cancelled.output;
    EXPECT_TRUE(StoredIds(102).empty()) << "the cancelled backup was not rolled back";

    // Each backup's snapshot was bound to its own container, once.
    EXPECT_EQ(LogLinesWith("qxsnap_bind_ve 101"), 1u);
    EXPECT_EQ(LogLinesWith("qxsnap_bind_ve 102"), 1u);
}

// Three backups and a restore at once in one backup node, and a backup of
// the container being restored, which its restore's lock refuses.
TEST_F(NodeConcurrencyTest, ThreeBackupsAndARestoreAtOnceInOneBackupNode) {
    const std::string root101 = AddStartedContainer(101);
    const std::string root102 = AddContainer(102);
    const std::string root103 = AddContainer(103);
    AddContainer(104);
    Started first = StartBackup(101);
    const Haul stored = Finish(first);
    ASSERT_EQ(stored.status, 0) << stored.output;
    node_test::WriteFile(root101 + "/after-the-backup.txt", "gone after the restore");
    node_test::WriteFile(root101 + "/bulk.bin", node_test::Noise(1u << 20, 7));

    Started restore = Start("restore", {"--backup", stored.id});
    ASSERT_TRUE(WaitForRestoreLock(101, restore)) << node_test::ReadFile(scratch_ / (restore.name + ".err"));
    Started refused = StartBackup(101);
    Started second = StartBackup(102);
    Started third = StartBackup(103);
    Started cancelled_run = StartBackup(104, {"--cancel-after", "200"});

    const Haul locked = Finish(refused);
    const Haul restored = Finish(restore);
    const Haul kept102 = Finish(second);
    const Haul kept103 = Finish(third);
    const Haul cancelled = Finish(cancelled_run);

    EXPECT_EQ(locked.status, 1) << locked.output;
    EXPECT_NE(locked.output.find("Can't lock environment: "), std::string::npos) << locked.output;

    ASSERT_EQ(restored.status, 0) << restored.output;
    // The container holds what the point holds, as qva restores it.
    ExpectStoredEqual(stored.id, root101);

    ASSERT_EQ(kept102.status, 0) << kept102.output;
    ExpectStoredEqual(kept102.id, root102);
    ASSERT_EQ(kept103.status, 0) << kept103.output;
    ExpectStoredEqual(kept103.id, root103);
    EXPECT_EQ(cancelled.status, 1) << cancelled.output;
    EXPECT_TRUE(StoredIds(104).empty()) << "the cancelled backup was not rolled back";
}

// Whole restores of two containers at once into one container node, the
// second cancelled: the first container holds exactly its backup, the
// second is as it was (files, registry status, its root mounted again) and
// both locks are free.
TEST_F(NodeConcurrencyTest, TwoWholeRestoresAtOnceOneCancelled) {
    const std::string root101 = AddStartedContainer(101);
    const std::string root102 = AddStartedContainer(102);
    Started backup101 = StartBackup(101);
    Started backup102 = StartBackup(102);
    const Haul stored101 = Finish(backup101);
    const Haul stored102 = Finish(backup102);
    ASSERT_EQ(stored101.status, 0) << stored101.output;
    ASSERT_EQ(stored102.status, 0) << stored102.output;
    const auto backed_up101 = test_fixture::Snapshot(root101);
    for (const std::string& root : {root101, root102}) {
        node_test::WriteFile(root + "/after-the-backup.txt", "edited");
        node_test::WriteFile(root + "/bulk.bin", node_test::Noise(1u << 20, 9));
    }
    const auto before102 = test_fixture::Snapshot(root102);
    const std::string config102 = node_test::ReadFile(ContainerPlatform::ContainerConfigPath(102));
    ASSERT_EQ(Status(102), ContainerPlatform::kStatusRunning);
    ASSERT_TRUE(RootMounted(102));

    Started restore101 = Start("restore", {"--backup", stored101.id});
    Started restore102 = Start("restore", {"--backup", stored102.id, "--cancel-after", "300"});
    const Haul restored = Finish(restore101);
    const Haul cancelled = Finish(restore102);

    ASSERT_EQ(restored.status, 0) << restored.output;
    EXPECT_EQ(test_fixture::SnapshotDifferences(backed_up101, test_fixture::Snapshot(root101)),
              std::vector<std::string>{});
    EXPECT_EQ(Status(101), ContainerPlatform::kStatusRunning);
    EXPECT_TRUE(RootMounted(101));

    EXPECT_EQ(cancelled.status, 1) << cancelled.output;
    EXPECT_NE(cancelled.output.find("cancel sent to C"), std::string::npos) << cancelled.output;
    EXPECT_EQ(cancelled.output.find("\nrestored\n"), std::string::npos) << cancelled.output;
    EXPECT_EQ(test_fixture::SnapshotDifferences(before102, test_fixture::Snapshot(root102)),
              std::vector<std::string>{});
    EXPECT_EQ(node_test::ReadFile(ContainerPlatform::ContainerConfigPath(102)), config102);
    EXPECT_EQ(Status(102), ContainerPlatform::kStatusRunning);
    EXPECT_TRUE(RootMounted(102));
    for (const unsigned veid : {101u, 102u}) {
        QXA::QXAEnvLock probe(veid, 16);
        EXPECT_EQ(probe.lock(), 0) << veid << ": " << QXL::getErrorMessage();
    }
    for (const auto& entry : std::filesystem::directory_iterator(platform_ / "private"))
        EXPECT_EQ(entry.path().filename().string().find("-tmp"), std::string::npos) << entry.path();
}

}  // namespace
