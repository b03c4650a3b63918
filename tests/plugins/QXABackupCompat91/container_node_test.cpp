// Container backups and restores across two processes: agent-container-node
// drives the bridge's engine adapters as the operators will, against a real
// backup node (agent-backup-node), each a process of its own on a Unix
// socket. What the agent sees (codes, last-error texts, progress) and what
// lands on the backup node and in the restored folder.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "node_process.h"
#include "qva_runs.h"
#include "tests/support/fixture_tree.h"
#include "tests/support/temp_dir.h"

namespace {

using node_test::BackupNode;

struct NodeRun {
    int status = -1;
    std::string out, err;
    // The "progress N%" reports in order.
    std::vector<int> percents;

    // The value of the first line "key VALUE" (prefix: a batch request's "[N] ").
    std::string Value(const std::string& key, const std::string& prefix = "") const {
        for (const std::string& line : node_test::LinesWith(out, prefix + key + " ")) {
            if (line.rfind(prefix + key + " ", 0) == 0)
                return line.substr(prefix.size() + key.size() + 1);
        }
        return "<none>";
    }
};

NodeRun RunContainerNode(const std::string& folder, const std::string& address,
                         const std::vector<std::string>& arguments) {
    static std::atomic<int> runs{0};
    const std::string stem = folder + "/container" + std::to_string(++runs);
    std::vector<std::string> argv = {AGENT_CONTAINER_NODE_PATH, "--node", address};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    node_test::Process process(argv, stem + ".out", stem + ".err", "/dev/null");
    NodeRun run;
    run.status = process.Wait(300);
    run.out = node_test::ReadFile(stem + ".out");
    run.err = node_test::ReadFile(stem + ".err");
    for (const std::string& line : node_test::LinesWith(run.out, "progress ")) {
        const std::size_t at = line.find("progress ");
        run.percents.push_back(std::stoi(line.substr(at + 9)));
    }
    return run;
}

// The reports rise and end at 100 or above (a finished run reports its end
// even where the archive layer's estimate stops short, as for the fixture's
// sparse file).
void ExpectRisingProgress(const std::vector<int>& percents, const char* what) {
    SCOPED_TRACE(what);
    ASSERT_FALSE(percents.empty());
    EXPECT_TRUE(std::is_sorted(percents.begin(), percents.end()));
    EXPECT_GE(percents.back(), 100);
}

class ContainerNodeTest : public ::testing::Test {
  protected:
    void SetUp() override {
        base_ = std::filesystem::canonical(scratch_.Path()).string();
        tree_ = base_ + "/tree";
        std::filesystem::create_directory(tree_);
    }

    std::vector<std::string> Backup(const std::string& id, const std::vector<std::string>& bases,
                                    std::vector<std::string> more) {
        std::vector<std::string> args = {"backup", "--container", "c1", "--backup", id};
        for (const std::string& base : bases)
            args.insert(args.end(), {"--base", base});
        args.insert(args.end(), {"--source", tree_});
        args.insert(args.end(), more.begin(), more.end());
        return args;
    }
    std::vector<std::string> Restore(const std::string& id, const std::vector<std::string>& bases,
                                     const std::string& destination) {
        std::vector<std::string> args = {"restore", "--container", "c1", "--backup", id};
        for (const std::string& base : bases)
            args.insert(args.end(), {"--base", base});
        args.insert(args.end(), {"--destination", destination});
        return args;
    }

    test::TempDir scratch_{"container_node"};
    std::string base_, tree_;
};

TEST_F(ContainerNodeTest, AFullAndAnIncrementalBackupRestoreEqualFieldByField) {
    test_fixture::MakeFixtureTree(tree_);
    node_test::WriteFile(tree_ + "/big", node_test::Noise(4 << 20, 3));
    BackupNode node(base_);
    const NodeRun full =
        RunContainerNode(base_, node.Address(),
                         Backup("b1", {}, {"--type", "full", "--snapshots", "--volume", tree_}));
    ASSERT_EQ(full.status, 0) << full.out << full.err;
    EXPECT_EQ(full.Value("code"), "0");
    ExpectRisingProgress(full.percents, "full");

    node_test::WriteFile(tree_ + "/added.txt", "in the second point only");
    node_test::WriteFile(tree_ + "/big", node_test::Noise(4 << 20, 4));
    const NodeRun incremental =
        RunContainerNode(base_, node.Address(),
                         Backup("b2", {"b1"}, {"--type", "incremental", "--compression", "2"}));
    ASSERT_EQ(incremental.status, 0) << incremental.out << incremental.err;
    ExpectRisingProgress(incremental.percents, "incremental");
    // The second backup holds only the new point's volume.
    EXPECT_EQ(node_test::FolderFiles(node.Root() + "/c1/b2").size(), 1u);

    // A destination named in UTF-8 is that folder, not a byte-per-unit
    // reading of it.
    const std::string out = base_ + "/out-\xc3\xa9";
    const NodeRun restored = RunContainerNode(base_, node.Address(), Restore("b2", {"b1"}, out));
    ASSERT_EQ(restored.status, 0) << restored.out << restored.err;
    ExpectRisingProgress(restored.percents, "restore");
    test_fixture::ExpectSameTree(tree_, out + tree_);
    EXPECT_EQ(node.Stop(), 0);
}

// Snapshots of the source's volume: 0 when they are made; when the stand-in
// fails them, 2507, and the backup is still complete and exact, exclusions
// included.
TEST_F(ContainerNodeTest, AFailedSnapshotGives2507AndACompleteBackup) {
    std::filesystem::create_directories(tree_ + "/sub/deep");
    node_test::WriteFile(tree_ + "/keep.txt", "kept");
    node_test::WriteFile(tree_ + "/x.log", "masked out");
    node_test::WriteFile(tree_ + "/sub/deep/y", "left out with its folder");
    node_test::WriteFile(tree_ + "/core", "masked out by name");
    BackupNode node(base_);
    const std::vector<std::string> exclusions = {"--exclude", tree_ + "/sub",      "--exclude",
                                                 "*.log",     "--exclude",         "core",
                                                 "--exclude", tree_ + "/not-there"};
    std::vector<std::string> with = exclusions;
    with.insert(with.end(), {"--snapshots", "--volume", tree_});
    const NodeRun made = RunContainerNode(base_, node.Address(), Backup("b1", {}, with));
    EXPECT_EQ(made.Value("code"), "0") << made.out << made.err;

    with = exclusions;
    with.insert(with.end(), {"--snapshots", "--failing-volume", tree_});
    const NodeRun failed = RunContainerNode(base_, node.Address(), Backup("b2", {}, with));
    EXPECT_EQ(failed.Value("code"), "2507") << failed.out << failed.err;
    // The request ended in success: the backup node keeps the backup.
    EXPECT_NE(failed.out.find("\ndone\n"), std::string::npos) << failed.out;
    ASSERT_TRUE(std::filesystem::exists(node.Root() + "/c1/b2/private.qva"));

    for (const char* id : {"b1", "b2"}) {
        SCOPED_TRACE(id);
        const std::string out = base_ + "/out-" + id;
        const NodeRun restored = RunContainerNode(base_, node.Address(), Restore(id, {}, out));
        ASSERT_EQ(restored.status, 0) << restored.out << restored.err;
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::recursive_directory_iterator(out + tree_))
            names.push_back(entry.path().string().substr(out.size() + tree_.size()));
        EXPECT_EQ(names, std::vector<std::string>{"/keep.txt"});
        EXPECT_EQ(node_test::ReadFile(out + tree_ + "/keep.txt"), "kept");
    }
    EXPECT_EQ(node.Stop(), 0);
}

// The backup node cancels its side of the request in the middle of the
// backup: the container node's run fails with 2502 and the network text, and
// the new backup folder is rolled back.
TEST_F(ContainerNodeTest, ACancelOnTheBackupNodeMidBackupFailsAndRollsBack) {
    node_test::WriteFile(tree_ + "/big", node_test::Noise(8 << 20, 5));
    BackupNode node(base_, {"--cancel-at", "6"});
    const NodeRun run = RunContainerNode(base_, node.Address(), Backup("b1", {}, {}));
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.Value("code"), "2502") << run.out << run.err;
    EXPECT_EQ(run.Value("error"), "The connection to the peer node was lost");
    EXPECT_NE(run.err.find("Failed to perform the file backup"), std::string::npos) << run.err;
    EXPECT_EQ(node.Stop(), 0);
    EXPECT_FALSE(std::filesystem::exists(node.Root() + "/c1/b1"));
}

// The same mid-restore: -1, and no file of the target that was there before
// is replaced.
TEST_F(ContainerNodeTest, ACancelMidRestoreReplacesNoExistingFile) {
    node_test::WriteFile(tree_ + "/big", node_test::Noise(8 << 20, 6));
    node_test::WriteFile(tree_ + "/small", "from the backup");
    {
        BackupNode node(base_);
        ASSERT_EQ(RunContainerNode(base_, node.Address(), Backup("b1", {}, {})).status, 0);
        EXPECT_EQ(node.Stop(), 0);
    }
    const std::string out = base_ + "/out";
    std::filesystem::create_directories(out + tree_);
    node_test::WriteFile(out + tree_ + "/big", "there before");
    node_test::WriteFile(out + tree_ + "/small", "there before too");
    std::filesystem::create_directory(base_ + "/second");
    BackupNode node(base_ + "/second", {"--cancel-at", "18"}, false, base_ + "/root");
    const NodeRun run = RunContainerNode(base_, node.Address(), Restore("b1", {}, out));
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.Value("code"), "-1") << run.out << run.err;
    EXPECT_NE(run.err.find("Failed to perform the file restore"), std::string::npos) << run.err;
    EXPECT_EQ(node_test::ReadFile(out + tree_ + "/big"), "there before");
    EXPECT_EQ(node_test::ReadFile(out + tree_ + "/small"), "there before too");
    EXPECT_EQ(node.Stop(), 0);
}

// Two backups of two containers and a restore at once, each on its own
// thread; the second backup is cancelled halfway by the agent. The others
// are exact, the cancelled one leaves nothing.
TEST_F(ContainerNodeTest, ABatchRunsRequestsAtOnceAndACancelLeavesTheOthersExact) {
    const std::string second = base_ + "/tree2", third = base_ + "/tree3";
    std::filesystem::create_directories(second);
    std::filesystem::create_directories(third + "/sub");
    test_fixture::MakeFixtureTree(tree_);
    node_test::WriteFile(second + "/big", node_test::Noise(8 << 20, 8));
    node_test::WriteFile(third + "/sub/file", node_test::Noise(1 << 20, 9));
    BackupNode node(base_);
    const NodeRun first =
        RunContainerNode(base_, node.Address(),
                         {"backup", "--container", "c3", "--backup", "b1", "--source", third});
    ASSERT_EQ(first.status, 0) << first.out << first.err;

    const std::string out = base_ + "/out";
    const std::string batch = base_ + "/batch";
    node_test::WriteFile(
        batch, "backup --container c1 --backup b1 --source " + tree_ + "\n" +
                   "# a comment line\n"
                   "backup --container c2 --backup b1 --cancel-at-percent 50 --source " +
                   second + "\n" + "restore --container c3 --backup b1 --destination " + out +
                   "\n");
    const NodeRun run = RunContainerNode(base_, node.Address(), {"batch", batch});
    EXPECT_EQ(run.status, 1) << run.out << run.err;
    // Without --snapshots a backup is complete but not every snapshot was made.
    EXPECT_EQ(run.Value("code", "[1] "), "2507") << run.out << run.err;
    // The cancel is answered as the cancel, not as a failed backup.
    EXPECT_EQ(run.Value("code", "[2] "), "311") << run.out;
    EXPECT_EQ(run.Value("error", "[2] "), "The request was cancelled") << run.out;
    EXPECT_EQ(run.Value("code", "[3] "), "0") << run.out;
    node_test::ExpectSameItems(third, out + third);
    EXPECT_FALSE(std::filesystem::exists(node.Root() + "/c2/b1"));

    const NodeRun back =
        RunContainerNode(base_, node.Address(), Restore("b1", {}, base_ + "/back"));
    ASSERT_EQ(back.status, 0) << back.out << back.err;
    test_fixture::ExpectSameTree(tree_, base_ + "/back" + tree_);
    EXPECT_EQ(node.Stop(), 0);
}

TEST_F(ContainerNodeTest, WrongLinesExitWith2) {
    BackupNode node(base_);
    const std::vector<std::vector<std::string>> lines = {
        {"backup", "--container", "c1", "--source", tree_},
        {"restore", "--container", "c1", "--backup", "b1"},
        {"backup", "--container", "c1", "--backup", "b1", "--compression", "4", "--source", tree_},
        {"unknown"},
    };
    for (const auto& line : lines)
        EXPECT_EQ(RunContainerNode(base_, node.Address(), line).status, 2) << line[0];
    EXPECT_EQ(node.Stop(), 0);
}

}  // namespace
