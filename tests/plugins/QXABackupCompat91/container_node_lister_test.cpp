// agent-container-node's lister commands against a real backup node: an
// archive made there by qva (a full point, then an incremental one in a new
// backup folder) is walked point by point through the lister over the node
// file channel and must list exactly what find saw at that point; cat and
// copy bring the same bytes and items back.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "node_process.h"
#include "qva_runs.h"
#include "tests/support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using node_test::ReadFile;
using node_test::WriteFile;

// Sorted lines "TYPE MODE SIZE MTIME PATH"; sizes of anything but files are
// left out (a folder's size is the file system's own).
std::vector<std::string> Normalised(const std::string& listing) {
    std::vector<std::string> lines;
    std::istringstream in(listing);
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::string type, mode, size, mtime, path;
        fields >> type >> mode >> size >> mtime;
        std::getline(fields >> std::ws, path);
        if (path.empty())
            continue;  // find's line for the start folder itself
        lines.push_back(type + " " + mode + " " + (type == "f" ? size : "-") + " " + mtime + " " +
                        path);
    }
    std::sort(lines.begin(), lines.end());
    return lines;
}

std::string Find(const std::string& folder) {
    const std::string out = folder + ".find";
    const std::string command =
        "find '" + folder + "' -printf '%y %m %s %Ts %P\\n' > '" + out + "'";
    EXPECT_EQ(std::system(command.c_str()), 0);
    return ReadFile(out);
}

class ContainerNodeListerTest : public ::testing::Test {
  protected:
    void SetUp() override {
        source_ = scratch_ / "src";
        fs::create_directories(source_ + "/docs/old");
        WriteFile(source_ + "/docs/a.txt", "alpha");
        WriteFile(source_ + "/docs/old/b.txt", std::string(70000, 'b'));
        fs::create_symlink("a.txt", source_ + "/docs/link");
        fs::permissions(source_ + "/docs/a.txt", fs::perms(0600));
        first_ = Find(source_);
        Qva({"create", "private.qva", source_}, "b1", {});
        fs::remove_all(source_ + "/docs/old");
        WriteFile(source_ + "/docs/a.txt", "alpha, edited");
        WriteFile(source_ + "/docs/c.txt", "gamma");
        second_ = Find(source_);
        Qva({"append", "private.qva", source_}, "b2", {"b1"});
    }

    void Qva(const std::vector<std::string>& command, const std::string& backup,
             const std::vector<std::string>& bases) {
        const auto run = node_test::RunQva(
            scratch_.Path(), node_test::Join(command, node_test::OnNode(node_.Address(), "c1", backup, bases)));
        ASSERT_EQ(run.status, 0) << run.output;
    }

    // agent-container-node on the newest backup; its exit status and output.
    node_test::QvaRun Node(std::vector<std::string> command) {
        std::vector<std::string> argv = {CONTAINER_NODE_PATH, "--node", node_.Address()};
        argv.insert(argv.end(), command.begin(), command.end());
        for (const char* part : {"--container", "c1", "--backup", "b2", "--base", "b1"})
            argv.push_back(part);
        const std::string out = scratch_ / "node.out";
        const std::string err = scratch_ / "node.err";
        node_test::Process process(argv, out, err, "/dev/null");
        node_test::QvaRun run;
        run.status = process.Wait(120);
        run.data = ReadFile(out);
        run.output = run.data + ReadFile(err);
        return run;
    }

    test::TempDir scratch_{"container_node"};
    node_test::BackupNode node_{scratch_.Path()};
    std::string source_, first_, second_;
};

TEST_F(ContainerNodeListerTest, EveryPointListsWhatFindSawThen) {
    struct Case {
        const char* pit;
        const std::string* expected;
    };
    const Case cases[] = {
        {.pit = "-1", .expected = &second_},
        {.pit = "1", .expected = &first_},
        {.pit = "2", .expected = &second_},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pit);
        const auto run = Node({"ls", "--pit", c.pit, "-R", source_});
        ASSERT_EQ(run.status, 0) << run.output;
        EXPECT_EQ(Normalised(run.data), Normalised(*c.expected));
    }
    const auto beyond = Node({"ls", "--pit", "3", source_});
    EXPECT_NE(beyond.status, 0);
    EXPECT_NE(beyond.output.find("Can't set archive index"), std::string::npos) << beyond.output;
}

TEST_F(ContainerNodeListerTest, CatStatAndCopyBringThePointBack) {
    const auto cat = Node({"cat", "--pit", "1", source_ + "/docs/old/b.txt"});
    ASSERT_EQ(cat.status, 0) << cat.output;
    EXPECT_EQ(cat.data, std::string(70000, 'b'));

    const auto stat = Node({"stat", source_ + "/docs/a.txt"});
    ASSERT_EQ(stat.status, 0) << stat.output;
    EXPECT_NE(stat.data.find("mode 600\n"), std::string::npos) << stat.data;
    EXPECT_NE(stat.data.find("size 13\n"), std::string::npos) << stat.data;

    const std::string target = scratch_ / "restored";
    fs::create_directories(target);
    const auto copy = Node({"copy", source_ + "/docs", target + "/docs"});
    ASSERT_EQ(copy.status, 0) << copy.output;
    node_test::ExpectSameItems(source_ + "/docs", target + "/docs");

    const auto missing = Node({"stat", source_ + "/docs/none"});
    EXPECT_NE(missing.status, 0);
    EXPECT_NE(missing.output.find("code -11"), std::string::npos) << missing.output;
}

}  // namespace
