// qva with its archive in the backup folders of a real backup node: every
// file operation of the engine travels over the node file channel. A full
// point into one backup, an incremental one into the next over the first,
// both listed, verified, restored, browsed and read back through the
// channel; a split archive; and several requests at once.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "node_process.h"
#include "qva_runs.h"
#include "tests/support/fixture_tree.h"
#include "tests/support/temp_dir.h"

namespace {

using node_test::BackupNode;
using node_test::FolderFiles;
using node_test::Noise;
using node_test::Join;
using node_test::OnNode;
using node_test::QvaRun;
using node_test::ReadFile;
using node_test::RunQva;
using node_test::WriteFile;

// Sets a file's modification time, so that an edit is seen whatever the clock.
void Touch(const std::string& path, long seconds) {
    // Access and modification time get the same whole second. A failed assertion here leaves only
    // this helper, and the calling test goes on.
    const timespec times[2] = {{seconds, 0}, {seconds, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0) << path;
}

class ArchiveOverChannelTest : public ::testing::Test {
  protected:
    void SetUp() override {
        tree_ = scratch_ / "tree";
        ASSERT_EQ(::mkdir(tree_.c_str(), 0755), 0);
        // The folder must exist before this call, because canonical throws for a missing path.
        // Restored items and listings carry the resolved path, which differs from tree_ when the
        // temporary folder is reached through a link.
        real_ = std::filesystem::canonical(tree_).string();
    }

    QvaRun Qva(const std::vector<std::string>& arguments) {
        return RunQva(scratch_.Path(), arguments);
    }

    test::TempDir scratch_{"qva_remote"};
    // tree_ is the path given to qva, and real_ is the same folder with links resolved, as it
    // appears inside the archive.
    std::string tree_, real_;
};

TEST_F(ArchiveOverChannelTest, PointsGoThereAndComeBack) {
    test_fixture::MakeFixtureTree(tree_);
    WriteFile(tree_ + "/edit.txt", "before");
    WriteFile(tree_ + "/gone.txt", "gone");
    Touch(tree_ + "/edit.txt", 1000000);
    BackupNode node(scratch_.Path());
    // A backup lives under the node's root as container/backup, so "c1" and "b1" in the options
    // below become the folder c1/b1.
    const std::string first = node.Root() + "/c1/b1", second = node.Root() + "/c1/b2";

    QvaRun run = Qva(Join({"create", "private.qva", tree_}, OnNode(node.Address(), "c1", "b1")));
    ASSERT_EQ(run.status, 0) << run.output;
    // One volume, made as private1.qva and renamed.
    const auto stored = FolderFiles(first);
    // FolderFiles maps each file name to its content, so comparing with this map later reveals a
    // changed byte as well as a new or missing file.
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_EQ(stored.begin()->first, "private.qva");
    // The node may still be writing its log when qva has ended. Once the success line is there,
    // the earlier rename line can be looked for without waiting.
    EXPECT_TRUE(node.WaitForLog("request 1 succeeded")) << node.Log();
    EXPECT_NE(node.Log().find("request 1 #6 rename"), std::string::npos) << node.Log();

    const std::string point0 = scratch_ / "point0";
    // This restore has to run before the edits below, while tree_ still shows the state of point
    // 0.
    run = Qva(Join({"restore", "private.qva", "0", point0}, OnNode(node.Address(), "c1", "b1")));
    ASSERT_EQ(run.status, 0) << run.output;
    // The full source path is rebuilt below the target: a tree at /tmp/x/tree lands in
    // point0/tmp/x/tree.
    test_fixture::ExpectSameTree(tree_, point0 + real_);

    // The second point: an edit, a new file, a file gone.
    WriteFile(tree_ + "/edit.txt", "after, and longer");
    Touch(tree_ + "/edit.txt", 2000000);
    WriteFile(tree_ + "/added.txt", "added");
    ASSERT_EQ(::unlink((tree_ + "/gone.txt").c_str()), 0);
    // The new backup b2 is written, and b1 in the list behind it is the base that is read.
    run = Qva(Join({"append", "private.qva", tree_}, OnNode(node.Address(), "c1", "b2", {"b1"})));
    ASSERT_EQ(run.status, 0) << run.output;
    EXPECT_EQ(FolderFiles(first), stored);  // the base is only read
    const auto appended = FolderFiles(second);
    ASSERT_EQ(appended.size(), 1u);
    // The number goes on from the base although that lies in another folder, and b2 holds nothing
    // but the new volume.
    EXPECT_EQ(appended.begin()->first, "private2.qva");

    // The second point builds on the first, so the commands that read the archive from here on
    // name both backups, b2 as the one addressed and b1 as its base.
    const auto chain = OnNode(node.Address(), "c1", "b2", {"b1"});
    run = Qva(Join({"list", "private.qva", "--items"}, chain));
    ASSERT_EQ(run.status, 0) << run.output;
    EXPECT_NE(run.output.find("incremental"), std::string::npos) << run.output;
    const auto added = node_test::LinesWith(run.output, real_ + "/added.txt");
    ASSERT_EQ(added.size(), 1u) << run.output;
    // Position 0 ties the match to the start of the line, where the state of the item is printed.
    EXPECT_EQ(added[0].rfind("NEW ", 0), 0u) << added[0];
    run = Qva(Join({"verify", "private.qva"}, chain));
    EXPECT_EQ(run.status, 0) << run.output;
    EXPECT_NE(run.output.find("2 points verified"), std::string::npos) << run.output;

    const std::string point1 = scratch_ / "point1", again0 = scratch_ / "again0";
    run = Qva(Join({"restore", "private.qva", "1", point1}, chain));
    ASSERT_EQ(run.status, 0) << run.output;
    test_fixture::ExpectSameTree(tree_, point1 + real_);
    run = Qva(Join({"restore", "private.qva", "0", again0}, chain));
    ASSERT_EQ(run.status, 0) << run.output;
    // The live tree has moved on by now, so the first restore of point 0 serves as the reference.
    // It came from b1 alone, this one through the chain.
    test_fixture::ExpectSameTree(point0 + real_, again0 + real_);

    struct Read {
        const char* point;
        const char* command;
        const char* path;
        std::string expected;  // in the output
        // False turns the row round: the text must then be missing from the output.
        bool found;
    };
    // gone.txt exists only in point 0 and added.txt only from point 1 on. The blank before a name
    // and the newline after it keep a longer name that contains it from matching.
    const Read reads[] = {
        {.point = "0", .command = "cat", .path = "/edit.txt", .expected = "before", .found = true},
        {.point = "1", .command = "cat", .path = "/edit.txt", .expected = "after, and longer",
         .found = true},
        {.point = "0", .command = "ls", .path = "", .expected = " gone.txt\n", .found = true},
        {.point = "1", .command = "ls", .path = "", .expected = " gone.txt\n", .found = false},
        {.point = "1", .command = "ls", .path = "", .expected = " added.txt\n", .found = true},
    };
    for (const Read& r : reads) {
        SCOPED_TRACE(std::string(r.command) + " " + r.point + " " + r.path);
        run = Qva(Join({r.command, "private.qva", r.point, real_ + r.path}, chain));
        ASSERT_EQ(run.status, 0) << run.output;
        // Compares whether the text was found with whether it should be, so one line serves rows
        // of both kinds.
        EXPECT_EQ(run.output.find(r.expected) != std::string::npos, r.found) << run.output;
        if (std::string(r.command) == "cat") {
            // Finding the text somewhere in the output is not enough for cat: the data must be the
            // file's bytes and nothing else.
            EXPECT_EQ(run.data, r.expected);
        }
    }
    // Nothing of a restore transfer changed the storage.
    EXPECT_EQ(FolderFiles(first), stored);
    EXPECT_EQ(FolderFiles(second), appended);
    EXPECT_EQ(node.Stop(), 0);
}

// Volumes of 1 MiB keep their numbered names; the archive reads back whole.
TEST_F(ArchiveOverChannelTest, SplitVolumesKeepTheirNumbers) {
    // The file has 3158073 bytes, while three volumes of 1 MiB hold 3145728, so at least four
    // volumes must appear.
    WriteFile(tree_ + "/noise.bin", Noise(3 * 1024 * 1024 + 12345, 5));
    WriteFile(tree_ + "/small.txt", "small");
    BackupNode node(scratch_.Path());
    const auto on_node = OnNode(node.Address(), "c2", "b1");
    QvaRun run = Qva(Join({"create", "private.qva", tree_, "--split", "1M", "--level", "0"}, on_node));
    ASSERT_EQ(run.status, 0) << run.output;
    const auto volumes = FolderFiles(node.Root() + "/c2/b1");
    ASSERT_GE(volumes.size(), 4u);
    // Counting from 1 up to the number of files leaves no room for a gap or a foreign name: with
    // four files the names must be private1.qva to private4.qva.
    for (std::size_t n = 1; n <= volumes.size(); ++n) {
        const std::string name = "private" + std::to_string(n) + ".qva";
        ASSERT_EQ(volumes.count(name), 1u) << name;
        EXPECT_LE(volumes.at(name).size(), 1024u * 1024u) << name;
    }
    run = Qva(Join({"verify", "private.qva"}, on_node));
    EXPECT_EQ(run.status, 0) << run.output;
    const std::string target = scratch_ / "restored";
    run = Qva(Join({"restore", "private.qva", "0", target}, on_node));
    ASSERT_EQ(run.status, 0) << run.output;
    node_test::ExpectSameItems(tree_, target + real_);
}

// Two backups of two containers and a restore of a third, at once, through
// one backup node: each gets exactly its own.
TEST_F(ArchiveOverChannelTest, RequestsAtOnceStayApart) {
    const std::string trees[] = {scratch_ / "one", scratch_ / "two", scratch_ / "three"};
    for (int i = 0; i < 3; ++i) {
        std::filesystem::create_directories(trees[i] + "/sub");
        // The sizes are 700000, 701000 and 702000 bytes and the second argument differs too, so
        // that data which strayed between requests would show.
        WriteFile(trees[i] + "/data.bin", Noise(700000 + 1000 * i, 20 + i));
        WriteFile(trees[i] + "/sub/name.txt", "tree " + std::to_string(i));
    }
    BackupNode node(scratch_.Path());
    // The third tree is stored beforehand, so that its restore can run beside the two backups.
    QvaRun run = Qva(Join({"create", "private.qva", trees[2]}, OnNode(node.Address(), "c3", "b1")));
    ASSERT_EQ(run.status, 0) << run.output;

    const std::string target = scratch_ / "restored";
    std::vector<std::unique_ptr<node_test::Process>> runs;
    // The program path comes first here, because these runs are started directly as processes. Qva
    // returns only with the finished result and could not overlap them.
    const std::vector<std::vector<std::string>> commands = {
        Join({QVA_PATH, "create", "private.qva", trees[0]}, OnNode(node.Address(), "c1", "b1")),
        Join({QVA_PATH, "create", "private.qva", trees[1]}, OnNode(node.Address(), "c2", "b1")),
        Join({QVA_PATH, "restore", "private.qva", "0", target}, OnNode(node.Address(), "c3", "b1")),
    };
    // All three are started before the next loop waits for the first. Starting and waiting in one
    // loop would run them one after another. Each run has output files of its own, so a failure
    // shows the right text.
    for (std::size_t i = 0; i < commands.size(); ++i) {
        const std::string stem = scratch_ / ("at-once" + std::to_string(i));
        runs.push_back(std::make_unique<node_test::Process>(commands[i], stem + ".out",
                                                            stem + ".err", "/dev/null"));
    }
    for (std::size_t i = 0; i < runs.size(); ++i) {
        EXPECT_EQ(runs[i]->Wait(), 0) << ReadFile(scratch_ / ("at-once" + std::to_string(i) + ".err"));
    }
    // real_ belongs to tree_ only, so the resolved path of each of these trees is worked out on
    // the spot.
    node_test::ExpectSameItems(trees[2], target + std::filesystem::canonical(trees[2]).string());
    for (int i = 0; i < 2; ++i) {
        const std::string back = scratch_ / ("back" + std::to_string(i));
        // Tree 0 went into c1 and tree 1 into c2. They are read back one by one, after the runs at
        // once have ended.
        const std::string container = "c" + std::to_string(i + 1);
        run = Qva(Join({"restore", "private.qva", "0", back}, OnNode(node.Address(), container, "b1")));
        ASSERT_EQ(run.status, 0) << run.output;
        node_test::ExpectSameItems(trees[i], back + std::filesystem::canonical(trees[i]).string());
    }
    EXPECT_EQ(node.Stop(), 0);
}

// The node options on the command line, and what a backup node refuses:
// each run fails with its reason and leaves the storage as it was.
TEST_F(ArchiveOverChannelTest, NodeOptionsAndRefusals) {
    WriteFile(tree_ + "/a.txt", "a");
    BackupNode node(scratch_.Path());
    QvaRun run = Qva(Join({"create", "private.qva", tree_}, OnNode(node.Address(), "c1", "b1")));
    ASSERT_EQ(run.status, 0) << run.output;
    // Taken after the one good backup, to be compared once all refusals are through.
    const auto stored = FolderFiles(node.Root() + "/c1/b1");

    struct Case {
        const char* what;
        std::vector<std::string> arguments;
        int status;
        std::string expected;  // in the output
    };
    // The slash binds tighter than the plus, so the socket path is joined first and "unix:" is put
    // before it. Nothing creates this socket.
    const std::string missing = "unix:" + scratch_ / "nobody.sock";
    // Status 2 marks a command line that qva turns down itself, and status 1 a run that began and
    // failed. The order of the rows matters, since the check of the node's log below counts
    // requests.
    const Case cases[] = {
        {.what = "help", .arguments = {"list", "--help"}, .status = 0, .expected = "--node"},
        {.what = "no backup", .arguments = {"list", "private.qva", "--node", node.Address(),
                                            "--container", "c1"},
         .status = 2, .expected = "--node needs --container and --backup"},
        {.what = "no node", .arguments = {"list", "private.qva", "--container", "c1"},
         .status = 2, .expected = "--container"},
        {.what = "a path", .arguments = Join({"list", tree_ + "/private.qva"},
                                             OnNode(node.Address(), "c1", "b1")),
         .status = 2, .expected = "bare file name"},
        {.what = "clone", .arguments = {"clone", "a.qva", "0", "b.qva", "--node", node.Address()},
         .status = 2, .expected = "--node"},
        {.what = "the backup exists", .arguments = Join({"create", "private.qva", tree_},
                                                        OnNode(node.Address(), "c1", "b1")),
         .status = 1, .expected = "409"},
        {.what = "no such backup", .arguments = Join({"list", "private.qva"},
                                                     OnNode(node.Address(), "c1", "b9")),
         .status = 1, .expected = "404"},
        {.what = "no such base", .arguments = Join({"append", "private.qva", tree_},
                                                   OnNode(node.Address(), "c1", "b2", {"b9"})),
         .status = 1, .expected = "404"},
        {.what = "a name outside ASCII", .arguments = Join({"create", "priv\xc3\xa9.qva", tree_},
                                                          OnNode(node.Address(), "c1", "b3")),
         .status = 1, .expected = "(0x40014)"},
        {.what = "nobody there", .arguments = Join({"list", "private.qva"},
                                                   OnNode(missing, "c1", "b1")),
         .status = 1, .expected = "cannot be reached"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        run = Qva(c.arguments);
        EXPECT_EQ(run.status, c.status) << run.output;
        EXPECT_NE(run.output.find(c.expected), std::string::npos) << run.output;
    }
    EXPECT_EQ(FolderFiles(node.Root() + "/c1/b1"), stored);
    // The first backup was request 1. The existing backup, the missing one and the missing base
    // were 2, 3 and 4, which makes the name outside ASCII number 5. The status 2 rows do not
    // count, as they never reached the node. The wait is needed because the rollback may end after
    // qva does, and b3 is gone only then.
    ASSERT_TRUE(node.WaitForLog("request 5 failed, rolled back")) << node.Log();  // b3
    EXPECT_FALSE(std::filesystem::exists(node.Root() + "/c1/b2"));
    EXPECT_FALSE(std::filesystem::exists(node.Root() + "/c1/b3"));
    EXPECT_EQ(node.Stop(), 0);
}

}  // namespace
