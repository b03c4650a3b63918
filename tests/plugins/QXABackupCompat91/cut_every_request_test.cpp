// qva through a backup node that cuts the connection at every request, on
// the smallest fixture (two files in a folder): the clean runs of create,
// append and restore are counted (N requests each), then for every k in
// 1..N the run is cut at its request k, once before the request is executed
// and once after it without its reply. One backup node serves each sweep
// (--cut-at each: its Nth connection is cut at its request N); a second
// one, without cuts, serves the checks on the same storage. Separately, the
// backup node is killed (SIGKILL) in the middle of an append and started
// again.
//
// After each cut: qva fails with the network error text and does not hang;
// the earlier backups are byte for byte as they were and the cut backup's
// folder is rolled back; the earlier points still restore exactly; the
// command succeeds when run again; a cut restore replaces no file of its
// target (its commit comes after its last read).
#include <signal.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "node_process.h"
#include "qva_runs.h"
#include "tests/support/temp_dir.h"

namespace {

using node_test::BackupNode;
using node_test::FolderFiles;
using node_test::LinesWith;
using node_test::Join;
using node_test::OnNode;
using node_test::QvaRun;
using node_test::ReadFile;
using node_test::RunQva;
using node_test::WriteFile;

const char kNetworkError[] = "Network disconnected. (0x40015)";

// Every file below folder with its bytes, by relative path.
std::map<std::string, std::string> TreeFiles(const std::string& folder) {
    std::map<std::string, std::string> files;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
        if (entry.is_regular_file())
            files[entry.path().string().substr(folder.size())] = ReadFile(entry.path().string());
    }
    return files;
}

// The commands of request `request` in a request log.
std::vector<std::string> Commands(const std::string& log, int request) {
    std::vector<std::string> commands;
    for (const std::string& line : LinesWith(log, "request " + std::to_string(request) + " #")) {
        std::string rest = line.substr(line.find(" #") + 2);
        rest = rest.substr(rest.find(' ') + 1);
        commands.push_back(rest.substr(0, rest.find(' ')));
    }
    return commands;
}

class CutEveryRequestTest : public ::testing::Test {
  protected:
    void SetUp() override {
        tree_ = scratch_ / "tree";
        std::filesystem::create_directories(tree_ + "/sub");
        WriteFile(tree_ + "/a.txt", "first file");
        WriteFile(tree_ + "/sub/b.txt", "second file");
        real_ = std::filesystem::canonical(tree_).string();
        root_ = scratch_ / "root";
        // The checks' backup node; the first point goes into c1/b1.
        checks_ = std::make_unique<BackupNode>(Folder("checks"), std::vector<std::string>{},
                                               false, root_);
        const QvaRun run = Qva(Join({"create", "private.qva", tree_}, Checks("b1")));
        ASSERT_EQ(run.status, 0) << run.output;
        point0_ = scratch_ / "point0";
        RestoreAndCompare("0", Checks("b1"), point0_, tree_);
        first_ = FolderFiles(root_ + "/c1/b1");
        ASSERT_EQ(first_.size(), 1u);
        // What the second point will hold.
        WriteFile(tree_ + "/a.txt", "first file, changed");
        WriteFile(tree_ + "/new.txt", "new");
    }

    std::string Folder(const std::string& name) {
        const std::string path = scratch_ / name;
        std::filesystem::create_directories(path);
        return path;
    }

    QvaRun Qva(const std::vector<std::string>& arguments) {
        return RunQva(scratch_.Path(), arguments, 120);
    }

    std::vector<std::string> Checks(const std::string& backup,
                                    const std::vector<std::string>& bases = {}) {
        return OnNode(checks_->Address(), "c1", backup, bases);
    }

    // Restores point through the request into target and compares it with source.
    void RestoreAndCompare(const std::string& point, const std::vector<std::string>& request,
                           const std::string& target, const std::string& source) {
        const QvaRun run = Qva(Join({"restore", "private.qva", point, target}, request));
        ASSERT_EQ(run.status, 0) << run.output;
        node_test::ExpectSameItems(source, target + real_);
    }

    // The commands of the checks node's last request.
    std::vector<std::string> LastCommands() {
        const std::string log = checks_->Log();
        int last = 0;
        for (const std::string& line : LinesWith(log, " accepted"))
            last = std::stoi(line.substr(std::string("request ").size()));
        return Commands(log, last);
    }

    // Runs command once per k in 1..n on a node that cuts request k (before
    // or after executing it); check runs after each cut.
    template <class Check>
    void Sweep(const std::vector<std::string>& command, std::size_t n, const Check& check) {
        for (const char* when : {"each:before", "each:after"}) {
            const std::string folder = Folder(std::string("sweep-") + when);
            BackupNode cutting(folder, {"--cut-at", when}, false, root_);
            for (std::size_t k = 1; k <= n; ++k) {
                SCOPED_TRACE(std::string(when) + " k=" + std::to_string(k));
                const QvaRun run = Qva(Join(command, OnNode(cutting.Address(), "c1", Target(command),
                                                            Bases(command))));
                EXPECT_NE(run.status, 0) << run.output;
                EXPECT_NE(run.output.find(kNetworkError), std::string::npos) << run.output;
                ASSERT_TRUE(cutting.WaitForLog("request " + std::to_string(k) + " failed"))
                    << cutting.Log();
                check(k);
            }
            EXPECT_EQ(cutting.Stop(), 0);
        }
    }

    // The request options a sweep's command takes.
    std::string Target(const std::vector<std::string>& command) const {
        return command[0] == "create" ? "b3" : command[0] == "append" ? "b2" : "b1";
    }
    std::vector<std::string> Bases(const std::vector<std::string>& command) const {
        return command[0] == "append" ? std::vector<std::string>{"b1"} : std::vector<std::string>{};
    }

    test::TempDir scratch_{"qva_cuts"};
    std::string tree_, real_, root_, point0_;
    std::unique_ptr<BackupNode> checks_;
    std::map<std::string, std::string> first_;  // c1/b1 as the first point left it
};

TEST_F(CutEveryRequestTest, CreateCutAtEveryRequest) {
    const std::vector<std::string> create = {"create", "private.qva", tree_};
    QvaRun run = Qva(Join(create, Checks("b3")));
    ASSERT_EQ(run.status, 0) << run.output;
    const std::size_t n = LastCommands().size();
    ASSERT_GE(n, 5u);
    std::filesystem::remove_all(root_ + "/c1/b3");

    Sweep(create, n, [&](std::size_t) {
        EXPECT_FALSE(std::filesystem::exists(root_ + "/c1/b3"));
        EXPECT_EQ(FolderFiles(root_ + "/c1/b1"), first_);
    });
    RestoreAndCompare("0", Checks("b1"), Folder("again0"), point0_ + real_);
    run = Qva(Join(create, Checks("b3")));
    ASSERT_EQ(run.status, 0) << run.output;
    RestoreAndCompare("0", Checks("b3"), Folder("point-b3"), tree_);
}

TEST_F(CutEveryRequestTest, AppendCutAtEveryRequest) {
    const std::vector<std::string> append = {"append", "private.qva", tree_};
    QvaRun run = Qva(Join(append, Checks("b2", {"b1"})));
    ASSERT_EQ(run.status, 0) << run.output;
    const std::size_t n = LastCommands().size();
    ASSERT_GE(n, 15u);
    std::filesystem::remove_all(root_ + "/c1/b2");

    Sweep(append, n, [&](std::size_t k) {
        EXPECT_FALSE(std::filesystem::exists(root_ + "/c1/b2"));
        EXPECT_EQ(FolderFiles(root_ + "/c1/b1"), first_);
        if (k == n / 2) {
            RestoreAndCompare("0", Checks("b1"), Folder("mid" + std::to_string(k)),
                              point0_ + real_);
        }
    });
    RestoreAndCompare("0", Checks("b1"), Folder("again0"), point0_ + real_);
    run = Qva(Join(append, Checks("b2", {"b1"})));
    ASSERT_EQ(run.status, 0) << run.output;
    RestoreAndCompare("1", Checks("b2", {"b1"}), Folder("point1"), tree_);
}

// A restore into a folder that holds other versions of the same files: a
// cut never leaves a mix. The commit comes after every read the restore
// needs, so the files are either all as they were or all restored; the
// latter only when the cut met a request the restore could do without (the
// closes after the commit, or a read of the streams' read-ahead, whose
// failures are taken back).
TEST_F(CutEveryRequestTest, RestoreCutAtEveryRequest) {
    const std::string target = Folder("target");
    RestoreAndCompare("0", Checks("b1"), target, point0_ + real_);
    const std::size_t n = LastCommands().size();
    ASSERT_GE(n, 10u);
    // Other contents under the same names.
    auto existing = TreeFiles(target);
    ASSERT_EQ(existing.size(), 2u);
    for (auto& [name, bytes] : existing) {
        bytes = "local version of " + name;
        WriteFile(target + name, bytes);
    }

    std::size_t untouched_runs = 0;
    Sweep({"restore", "private.qva", "0", target}, n, [&](std::size_t) {
        // (A cut run leaves its temporary items beside them; they replace nothing.)
        auto now = TreeFiles(target);
        bool untouched = true, restored = true;
        for (const auto& [name, bytes] : existing) {
            untouched = untouched && now[name] == bytes;
            restored = restored && now[name] == ReadFile(point0_ + name);
        }
        EXPECT_TRUE(untouched || restored);
        untouched_runs += untouched ? 1 : 0;
        for (const auto& [name, bytes] : existing)
            WriteFile(target + name, bytes);  // back to the local versions
    });
    EXPECT_GE(untouched_runs, n);  // most cuts come before the commit
}

// SIGKILL in the middle of an append: the backup node cannot roll back then;
// it does so when it starts again, before it takes any request.
TEST_F(CutEveryRequestTest, KilledNodeRollsTheAppendBackAtItsNextStart) {
    QvaRun run = Qva(Join({"append", "private.qva", tree_}, Checks("b2", {"b1"})));
    ASSERT_EQ(run.status, 0) << run.output;
    const std::vector<std::string> commands = LastCommands();
    std::filesystem::remove_all(root_ + "/c1/b2");
    std::size_t write = 0;
    for (std::size_t k = 1; k <= commands.size() && write == 0; ++k) {
        if (commands[k - 1] == "write")
            write = k;
    }
    ASSERT_NE(write, 0u);

    const std::string folder = Folder("killed");
    auto node = std::make_unique<BackupNode>(
        folder, std::vector<std::string>{"--stall-at", std::to_string(write + 1)}, false, root_);
    node_test::Process append(
        Join({QVA_PATH, "append", "private.qva", tree_}, OnNode(node->Address(), "c1", "b2", {"b1"})),
        folder + "/qva.out", folder + "/qva.err", "/dev/null");
    ASSERT_TRUE(node->WaitForLog("stalled at #" + std::to_string(write + 1))) << node->Log();
    EXPECT_TRUE(std::filesystem::exists(root_ + "/c1/b2/private2.qva"));
    EXPECT_TRUE(std::filesystem::exists(root_ + "/c1/b2/\xc2\xb7unfinished"));
    node->Kill();
    EXPECT_NE(append.Wait(60), 0);
    EXPECT_NE(ReadFile(folder + "/qva.err").find(kNetworkError), std::string::npos)
        << ReadFile(folder + "/qva.err");
    EXPECT_TRUE(std::filesystem::exists(root_ + "/c1/b2"));  // nobody rolled it back yet

    node = std::make_unique<BackupNode>(Folder("restarted"), std::vector<std::string>{}, false,
                                        root_);
    EXPECT_NE(node->Log().find("unfinished backup c1/b2 rolled back"), std::string::npos)
        << node->Log();
    EXPECT_FALSE(std::filesystem::exists(root_ + "/c1/b2"));
    EXPECT_EQ(FolderFiles(root_ + "/c1/b1"), first_);
    RestoreAndCompare("0", OnNode(node->Address(), "c1", "b1"), Folder("again0"), point0_ + real_);
    run = Qva(Join({"append", "private.qva", tree_}, OnNode(node->Address(), "c1", "b2", {"b1"})));
    ASSERT_EQ(run.status, 0) << run.output;
    RestoreAndCompare("1", OnNode(node->Address(), "c1", "b2", {"b1"}), Folder("point1"), tree_);
    EXPECT_EQ(node->Stop(), 0);
}

}  // namespace
