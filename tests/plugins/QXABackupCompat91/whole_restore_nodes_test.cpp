// Whole container restores between two real node processes: a backup node
// (agent-backup-node) and a container node (agent-container-node serve over
// a platform root of the stand-in), both with the plug-in, driven by
// agent-run: a container is backed up, edited and restored from that
// backup ("agent-run restore"), and the fake platform tools' argument log
// says what the restore did to it. Running containers are real bind mounts
// of the stand-in, so these tests need root.
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "node_process.h"
#include "platform/agent/last_error.h"
#include "platform/container/locks/env_lock.h"
#include "platform/container/platform_root.h"
#include "platform/container/registry/registry.h"
#include "platform/container/runner/exec.h"
#include "tests/support/fake_platform_root.h"
#include "tests/support/fixture_tree.h"
#include "tests/support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using node_test::ReadFile;
using node_test::WriteFile;

std::string EidOf(unsigned veid) {
    char eid[64];
    std::snprintf(eid, sizeof(eid), "0b6f1c8e-0000-4000-8000-%012u", veid);
    return eid;
}

struct AgentRun {
    int status = -1;
    std::string output;
};

bool Has(const std::string& text, const std::string& what) {
    return text.find(what) != std::string::npos;
}

class WholeRestoreNodesTest : public ::testing::Test {
  protected:
    void SetUp() override {
        if (::geteuid() != 0)
            GTEST_SKIP() << "running containers of the stand-in are real bind mounts, which need root";
        WriteFile(ContainerPlatform::NodeSettingsPath(),
                  "TEMPLATE=\"" + platform_.Path() + "/template\"\nVE_PRIVATE=\"" + platform_.Path() +
                      "/private/$VEID\"\nVE_ROOT=\"" + platform_.Path() + "/root/$VEID\"\nDUMPDIR=\"" +
                      platform_.Path() + "/dump\"\n");
        fs::create_directories(platform_ / "dump");
        fs::create_directories(platform_ / "template");
        fs::create_directories(scratch_ / "b");
        backup_ = std::make_unique<node_test::BackupNode>(
            scratch_ / "b", std::vector<std::string>{"--control", "unix:" + (scratch_ / "b/control.sock"), "--plugin",
                                                     QVA_PLUGIN_PATH, "--log-file", scratch_ / "b/agent.log"});
        node_b_ = ServedControl(scratch_ / "b/node.out");
        StartContainerNode();
    }
    void TearDown() override {
        if (container_)
            StopContainerNode();
        if (backup_) {
            EXPECT_EQ(backup_->Stop(), 0) << backup_->Errors();
        }
    }

    // Starts the backup node again over the same storage with extra options
    // (the faults it injects).
    void RestartBackupNode(const std::vector<std::string>& extra) {
        const std::string root = backup_->Root();
        EXPECT_EQ(backup_->Stop(), 0) << backup_->Errors();
        const std::string folder = scratch_ / ("b" + std::to_string(++backup_starts_));
        fs::create_directories(folder);
        std::vector<std::string> options = {"--control", "unix:" + folder + "/control.sock", "--plugin",
                                            QVA_PLUGIN_PATH};
        options.insert(options.end(), extra.begin(), extra.end());
        backup_ = std::make_unique<node_test::BackupNode>(folder, options, false, root);
        node_b_ = ServedControl(folder + "/node.out");
    }

    void StartContainerNode(const std::vector<std::string>& extra = {}) {
        const std::string folder = scratch_ / ("c" + std::to_string(++container_starts_));
        fs::create_directories(folder);
        std::vector<std::string> argv = {AGENT_CONTAINER_NODE_PATH,
                                         "--platform-root", platform_.Path(), "serve", "--control",
                                         "unix:" + folder + "/control.sock", "--plugin", QVA_PLUGIN_PATH,
                                         "--log-file", folder + "/agent.log"};
        argv.insert(argv.end(), extra.begin(), extra.end());
        container_ = std::make_unique<node_test::Process>(argv, folder + "/node.out", folder + "/node.err",
                                                          "/dev/null");
        node_c_ = ServedControl(folder + "/node.out");
    }
    void StopContainerNode() {
        container_->Signal(SIGTERM);
        EXPECT_EQ(container_->Wait(60), 0);
        container_.reset();
    }

    // The address after "control on " in a node's standard output.
    static std::string ServedControl(const std::string& out_path) {
        if (!node_test::WaitForText(out_path, "control on ", 60))
            return {};
        const std::string out = ReadFile(out_path);
        const std::size_t start = out.find("control on ") + 11;
        return out.substr(start, out.find('\n', start) - start);
    }

    AgentRun Run(const std::vector<std::string>& arguments) {
        const std::string name = scratch_ / ("run" + std::to_string(runs_++));
        std::vector<std::string> argv = {AGENT_RUN_PATH};
        argv.insert(argv.end(), arguments.begin(), arguments.end());
        node_test::Process process(argv, name + ".out", name + ".err", "/dev/null");
        AgentRun run;
        run.status = process.Wait(120);
        run.output = ReadFile(name + ".out") + ReadFile(name + ".err");
        return run;
    }

    // A full backup of the container; its id ("EID/TIME").
    std::string Backup(unsigned veid) {
        const AgentRun run = Run({"backup", node_c_, node_b_, "--container", EidOf(veid)});
        EXPECT_EQ(run.status, 0) << run.output;
        const std::string marker = "\nbackup: ";
        const std::size_t at = run.output.find(marker);
        if (at == std::string::npos) {
            ADD_FAILURE() << "no backup id in: " << run.output;
            return {};
        }
        const std::size_t start = at + marker.size();
        return run.output.substr(start, run.output.find('\n', start) - start);
    }

    AgentRun Restore(const std::string& id, const std::vector<std::string>& extra = {}) {
        std::vector<std::string> arguments = {"restore", node_c_, node_b_, "--backup", id};
        arguments.insert(arguments.end(), extra.begin(), extra.end());
        return Run(arguments);
    }

    void Tool(const std::vector<std::string>& words) {
        QXL::HWExec runner;
        QXL::ExecutionArgs args;
        for (const std::string& word : words)
            args.push_back(word);
        ASSERT_EQ(runner.execWithError(args, 0, 10000), 0) << runner.getOutput(QXL::GenExec::kStderr);
    }

    // A layout-4 container as the platform keeps it: its configuration is
    // "ve.conf" in its private area, and the node's "N.conf" a link to it.
    static void ConfigInPrivateArea(unsigned veid, const std::string& area) {
        const std::string config = ContainerPlatform::ContainerConfigPath(veid);
        fs::rename(config, area + "/ve.conf");
        fs::create_symlink(area + "/ve.conf", config);
    }

    int Status(unsigned veid) const {
        ContainerPlatform::ContainerRecord record;
        std::string error;
        EXPECT_EQ(ContainerPlatform::LoadContainer(veid, &record, &error), 0) << error;
        return record.status;
    }

    // The fake tools' log lines from index on.
    std::vector<std::string> LogFrom(std::size_t index) const {
        const std::vector<std::string> lines = platform_.LogLines();
        return index < lines.size() ? std::vector<std::string>(lines.begin() + index, lines.end())
                                    : std::vector<std::string>{};
    }

    bool TemporaryFolderLeft() const {
        for (const auto& entry : fs::directory_iterator(platform_ / "private")) {
            if (entry.path().filename().string().find("-tmp") != std::string::npos)
                return true;
        }
        return false;
    }

    test::FakePlatformRoot platform_{QX_PLATFORM_FAKE_PATH};
    test::TempDir scratch_{"whole_restore_nodes"};
    std::unique_ptr<node_test::BackupNode> backup_;
    std::unique_ptr<node_test::Process> container_;
    std::string node_b_, node_c_;
    int runs_ = 0;
    int backup_starts_ = 0;
    int container_starts_ = 0;
};

TEST_F(WholeRestoreNodesTest, RunningLayout4ContainerIsRestoredFromItsFirstBackup) {
    const std::string area = fs::canonical(platform_.AddContainer(101, ContainerPlatform::kStatusDown, 4)).string();
    ConfigInPrivateArea(101, area);
    const std::string root = area + "/fs/root";
    test_fixture::MakeFixtureTree(root);
    Tool({"/usr/sbin/qxctl", "start", "101"});
    ASSERT_EQ(Status(101), ContainerPlatform::kStatusRunning);
    const std::string id = Backup(101);
    ASSERT_FALSE(id.empty());
    const auto backed_up = test_fixture::Snapshot(root);

    WriteFile(root + "/added.txt", "after the backup");
    WriteFile(root + "/edited.txt", "changed after the backup");
    const std::size_t log_start = platform_.LogLines().size();
    const AgentRun run = Restore(id);
    ASSERT_EQ(run.status, 0) << run.output;
    EXPECT_TRUE(Has(run.output, "restored\n")) << run.output;

    // Stopped, replaced, registered and named, started again.
    EXPECT_EQ(LogFrom(log_start), (std::vector<std::string>{"qxctl --skiplock status 101", "qxctl --skiplock stop 101",
                                                             "qxctl --skiplock set 101 --applyconfig_map name --save",
                                                             "qxctl --skiplock start 101"}))
        << run.output;
    EXPECT_EQ(Status(101), ContainerPlatform::kStatusRunning);
    ContainerPlatform::ContainerRecord record;
    std::string error;
    ASSERT_EQ(ContainerPlatform::LoadContainer(101, &record, &error), 0) << error;
    EXPECT_EQ(record.private_area, area);
    EXPECT_EQ(record.name, "ct101");
    EXPECT_EQ(test_fixture::SnapshotDifferences(backed_up, test_fixture::Snapshot(root)), std::vector<std::string>{});
    EXPECT_FALSE(TemporaryFolderLeft());
    QXA::QXAEnvLock probe(101, 16);
    EXPECT_EQ(probe.lock(), 0) << QXL::getErrorMessage();
}

// The backup node cuts the archive's transfer during restorePrivate: the
// restore fails as the engine says, and the container is as it was.
TEST_F(WholeRestoreNodesTest, ACutTransferLeavesTheContainerAsItWas) {
    const std::string area = fs::canonical(platform_.AddContainer(101, ContainerPlatform::kStatusDown, 4)).string();
    ConfigInPrivateArea(101, area);
    test_fixture::MakeFixtureTree(area + "/fs/root");
    WriteFile(area + "/fs/root/big.bin", node_test::Noise(8u << 20, 5));
    Tool({"/usr/sbin/qxctl", "start", "101"});
    const std::string id = Backup(101);
    ASSERT_FALSE(id.empty());
    WriteFile(area + "/fs/root/edited.txt", "after the backup");
    const auto before = test_fixture::Snapshot(area + "/fs");
    const std::string config_before = ReadFile(area + "/ve.conf");
    RestartBackupNode({"--cut-at", "25"});

    const AgentRun run = Restore(id);
    EXPECT_EQ(run.status, 1) << run.output;
    EXPECT_TRUE(Has(run.output, "== C qxlin_restore_deserializer restorePrivate\ncode: -1\n")) << run.output;
    EXPECT_TRUE(Has(run.output, "Failed to perform the file restore")) << run.output;
    EXPECT_FALSE(Has(run.output, "finalizeRestore")) << run.output;
    // The container's files as they were; its configuration says what it
    // said (the platform rewrote it when it stopped and started it).
    EXPECT_EQ(test_fixture::SnapshotDifferences(before, test_fixture::Snapshot(area + "/fs")),
              std::vector<std::string>{});
    EXPECT_EQ(ReadFile(area + "/ve.conf"), config_before);
    EXPECT_FALSE(TemporaryFolderLeft());
    EXPECT_EQ(Status(101), ContainerPlatform::kStatusRunning);
    QXA::QXAEnvLock probe(101, 16);
    EXPECT_EQ(probe.lock(), 0) << QXL::getErrorMessage();
}

// The container node is killed while it unpacks (a file big enough to be
// caught halfway): the private area is as it was and the container's lock
// is free.
TEST_F(WholeRestoreNodesTest, AContainerNodeKilledWhileUnpackingLeavesThePrivateAreaAndTheLock) {
    const std::string area = fs::canonical(platform_.AddContainer(101, ContainerPlatform::kStatusDown, 4)).string();
    ConfigInPrivateArea(101, area);
    WriteFile(area + "/fs/root/big.bin", node_test::Noise(64u << 20, 7));
    const std::string id = Backup(101);
    ASSERT_FALSE(id.empty());
    WriteFile(area + "/fs/root/edited.txt", "after the backup");
    const auto before = test_fixture::Snapshot(area);

    node_test::Process restore({AGENT_RUN_PATH, "restore", node_c_, node_b_, "--backup", id}, scratch_ / "kill.out",
                               scratch_ / "kill.err", "/dev/null");
    // Killed once the big file is being written into the temporary folder
    // (under a work name: the sum of what lies there tells).
    bool unpacking = false;
    for (int tries = 0; tries < 6000 && !unpacking; ++tries) {
        std::uintmax_t written = 0;
        std::error_code ignored;
        for (const auto& entry : fs::directory_iterator(platform_ / "private")) {
            if (entry.path().filename().string().find("-tmp") == std::string::npos)
                continue;
            for (auto it = fs::recursive_directory_iterator(entry.path(), ignored);
                 it != fs::recursive_directory_iterator(); it.increment(ignored)) {
                if (it->is_regular_file(ignored))
                    written += it->file_size(ignored);
            }
        }
        unpacking = written > (4u << 20);
        if (!unpacking)
            ::usleep(10000);
    }
    ASSERT_TRUE(unpacking) << ReadFile(scratch_ / "kill.out") << ReadFile(scratch_ / "kill.err");
    container_->Signal(SIGKILL);
    container_->Wait(60);
    container_.reset();
    EXPECT_NE(restore.Wait(60), 0);

    const auto after = test_fixture::Snapshot(area);
    EXPECT_EQ(test_fixture::SnapshotDifferences(before, after), std::vector<std::string>{});
    QXA::QXAEnvLock probe(101, 16);
    EXPECT_EQ(probe.lock(), 0) << QXL::getErrorMessage();
}

// A layout-3 container restored into a new number N: its configuration
// goes to the node's "N.conf", its four action scripts are renamed from the
// backed-up number to N, and nothing is registered.
TEST_F(WholeRestoreNodesTest, Layout3ContainerIntoANewNumberTakesItsConfigurationAndScripts) {
    const std::string area = fs::canonical(platform_.AddContainer(105, ContainerPlatform::kStatusDown, 3,
                                                                  {{"NAME", "web"}}))
                                 .string();
    const std::string root = area + "/root";
    WriteFile(root + "/etc/hostname", "web\n");
    WriteFile(root + "/srv/data.bin", std::string(200000, 'x'));
    const std::string scripts = ContainerPlatform::HostPath("/etc/sysconfig/qx-scripts/");
    const char* const suffixes[] = {".mount", ".umount", ".start", ".stop"};
    for (const char* suffix : suffixes)
        WriteFile(scripts + "105" + suffix, std::string("#!/bin/sh\n# 105") + suffix + "\n");
    Tool({"/usr/sbin/qxctl", "start", "105"});
    const std::string id = Backup(105);
    ASSERT_FALSE(id.empty());
    const auto backed_up = test_fixture::Snapshot(root);
    std::vector<unsigned> before;
    std::string error;
    ASSERT_EQ(ContainerPlatform::ListContainers(&before, &error), 0) << error;

    const std::size_t log_start = platform_.LogLines().size();
    const AgentRun run = Restore(id, {"--target", EidOf(205)});
    ASSERT_EQ(run.status, 0) << run.output;
    std::vector<unsigned> after;
    ASSERT_EQ(ContainerPlatform::ListContainers(&after, &error), 0) << error;
    unsigned made = 0;
    for (const unsigned veid : after) {
        if (std::find(before.begin(), before.end(), veid) == before.end())
            made = veid;
    }
    ASSERT_NE(made, 0u) << run.output;
    const std::string number = std::to_string(made);
    ContainerPlatform::ContainerRecord record;
    ASSERT_EQ(ContainerPlatform::LoadContainer(made, &record, &error), 0) << error;
    EXPECT_EQ(ContainerPlatform::ContainerConfigPath(made), scripts + number + ".conf");
    EXPECT_EQ(record.name, "web_Restored");
    EXPECT_EQ(record.private_area, platform_.Path() + "/private/" + number);
    EXPECT_EQ(test_fixture::SnapshotDifferences(backed_up, test_fixture::Snapshot(record.private_area + "/root")),
              std::vector<std::string>{});
    for (const char* suffix : suffixes) {
        SCOPED_TRACE(suffix);
        EXPECT_EQ(ReadFile(scripts + number + suffix), std::string("#!/bin/sh\n# 105") + suffix + "\n");
        EXPECT_TRUE(fs::exists(scripts + "105" + suffix));
    }
    // Not registered (layout 3), named; the backed-up container runs on.
    EXPECT_EQ(LogFrom(log_start),
              (std::vector<std::string>{"qxctl --skiplock status " + number,
                                        "qxctl --skiplock set " + number + " --applyconfig_map name --save"}))
        << run.output;
    EXPECT_EQ(Status(105), ContainerPlatform::kStatusRunning);
    EXPECT_FALSE(TemporaryFolderLeft());
}

// A layout-3 backup restored over its container, whose private area has
// been converted to layout 4 since: the restored area is converted again.
TEST_F(WholeRestoreNodesTest, Layout3BackupOverALayout4PrivateAreaIsConverted) {
    const std::string area = fs::canonical(platform_.AddContainer(107, ContainerPlatform::kStatusDown, 3)).string();
    WriteFile(area + "/root/etc/hostname", "ct107\n");
    // Backed up through a snapshot, which mounts the container meanwhile:
    // the configuration the backup takes must not say so, or the restored
    // container would not be down and could not be converted.
    const std::size_t backup_start = platform_.LogLines().size();
    const std::string id = Backup(107);
    ASSERT_FALSE(id.empty());
    const auto backed_up = test_fixture::Snapshot(area + "/root");
    const std::vector<std::string> backup_lines = LogFrom(backup_start);
    EXPECT_TRUE(std::any_of(backup_lines.begin(), backup_lines.end(),
                            [](const std::string& line) { return line.rfind("qxsnap_bind_qxfs 107 ", 0) == 0; }))
        << "the backup took no snapshot";
    Tool({"/usr/sbin/qxctl", "convert", "107", "--velayout", "4"});
    ASSERT_TRUE(fs::is_directory(area + "/fs/root"));
    WriteFile(area + "/fs/root/etc/hostname", "changed\n");

    const std::size_t log_start = platform_.LogLines().size();
    const AgentRun run = Restore(id);
    ASSERT_EQ(run.status, 0) << run.output;
    const std::vector<std::string> lines = LogFrom(log_start);
    EXPECT_NE(std::find(lines.begin(), lines.end(), "qxctl --skiplock convert 107 --velayout 4"), lines.end())
        << run.output;
    ASSERT_TRUE(fs::is_directory(area + "/fs/root"));
    EXPECT_FALSE(fs::exists(area + "/root"));
    EXPECT_EQ(test_fixture::SnapshotDifferences(backed_up, test_fixture::Snapshot(area + "/fs/root")),
              std::vector<std::string>{});
    EXPECT_EQ(Status(107), ContainerPlatform::kStatusDown);
}

}  // namespace
