// A transfer that ends early: the backup node cuts the connection at a
// request (before executing it, or after executing it without replying), the
// request is cancelled on the backup node, or the backup node is stopped.
// The container node's next command fails with the network error (agent
// code 312 and its text), the new backup is rolled back, and the backup
// node's count of live transfers returns to 0.
#include <signal.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "node_process.h"
#include "tests/support/temp_dir.h"

namespace {

using node_test::BackupNode;
using node_test::LinesWith;
using node_test::ReadFile;
using node_test::Request;
using node_test::RunShell;

const char kLost[] = "error 0x40015 agent 312: The connection to the peer node was lost\n";

TEST(CutAndCancelTest, CutBeforeOrAfterARequest) {
    struct Case {
        const char* cut;
        const char* failed;  // the answer of the request that was cut
        const char* log;
    };
    const Case cases[] = {
        {.cut = "3", .failed = "size 0 -> 0\n", .log = "cut before #3"},
        {.cut = "3:before", .failed = "size 0 -> 0\n", .log = "cut before #3"},
        {.cut = "3:after", .failed = "size 0 -> 0\n", .log = "cut after #3"},
        {.cut = "2:after", .failed = "write 0 -> 0 bytes\n", .log = "cut after #2"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.cut);
        test::TempDir scratch("qva_cut");
        BackupNode node(scratch.Path(), {"--cut-at", c.cut});
        const auto run = RunShell(scratch.Path(), node.Address(), Request("c1", "b1"),
                                  "create private.qva\nwrite 0 data\nsize 0\nopen private.qva\n");
        EXPECT_EQ(run.status, 0) << run.output;
        EXPECT_NE(run.output.find(std::string(c.failed) + kLost), std::string::npos) << run.output;
        EXPECT_NE(run.output.find(std::string("open private.qva -> no handle\n") + kLost),
                  std::string::npos)
            << run.output;
        ASSERT_TRUE(node.WaitForLog("request 1 failed, rolled back")) << node.Log();
        ASSERT_TRUE(node.WaitForLog("live 0")) << node.Log();
        EXPECT_NE(node.Log().find(c.log), std::string::npos) << node.Log();
        EXPECT_FALSE(std::filesystem::exists(node.Root() + "/c1/b1"));
        EXPECT_EQ(node.Stop(), 0);
    }
}

TEST(CutAndCancelTest, CancelClosesTheChannel) {
    test::TempDir scratch("qva_cut");
    BackupNode node(scratch.Path(), {"--cancel-at", "2", "--debug-level", "4"});
    const auto run = RunShell(scratch.Path(), node.Address(), Request("c1", "b1"),
                              "create private.qva\nwrite 0 data\nsize 0\n");
    EXPECT_NE(run.output.find("write 0 -> 4 bytes\n"), std::string::npos) << run.output;
    EXPECT_NE(run.output.find(std::string("size 0 -> 0\n") + kLost), std::string::npos)
        << run.output;
    ASSERT_TRUE(node.WaitForLog("request 1 failed (cancelled), rolled back")) << node.Log();
    ASSERT_TRUE(node.WaitForLog("live 0")) << node.Log();
    EXPECT_EQ(node.Stop(), 0);
    EXPECT_NE(node.Errors().find("Transfer ended with 311"), std::string::npos);
    EXPECT_FALSE(std::filesystem::exists(node.Root() + "/c1/b1"));
}

TEST(CutAndCancelTest, TerminationClosesEveryChannelAndWaits) {
    test::TempDir scratch("qva_cut");
    BackupNode node(scratch.Path());
    node_test::Process first({NODE_CHANNEL_SHELL_PATH, node.Address(), "--container", "c1",
                              "--backup", "b1"},
                             scratch / "first.out", scratch / "first.err");
    node_test::Process second({NODE_CHANNEL_SHELL_PATH, node.Address(), "--container", "c2",
                               "--backup", "b1"},
                              scratch / "second.out", scratch / "second.err");
    first.Send("create private.qva\nwrite 0 one\n");
    second.Send("create private.qva\nwrite 0 two\n");
    ASSERT_TRUE(node_test::WaitForText(scratch / "first.out", "write 0 -> 3 bytes"));
    ASSERT_TRUE(node_test::WaitForText(scratch / "second.out", "write 0 -> 3 bytes"));
    ASSERT_TRUE(node.WaitForLog("live 2"));

    EXPECT_EQ(node.Stop(), 0);
    const std::string log = node.Log();
    EXPECT_EQ(LinesWith(log, "failed, rolled back").size(), 2u) << log;
    EXPECT_NE(log.find("stopped, live 0"), std::string::npos) << log;
    EXPECT_FALSE(std::filesystem::exists(node.Root() + "/c1/b1"));
    EXPECT_FALSE(std::filesystem::exists(node.Root() + "/c2/b1"));

    for (auto* shell : {&first, &second}) {
        shell->Send("size 0\n");
        shell->CloseInput();
        EXPECT_EQ(shell->Wait(), 0);
    }
    EXPECT_NE(ReadFile(scratch / "first.out").find(std::string("size 0 -> 0\n") + kLost),
              std::string::npos);
    EXPECT_NE(ReadFile(scratch / "second.out").find(std::string("size 0 -> 0\n") + kLost),
              std::string::npos);
}

// A container node that falls silent in the middle of a backup holds the
// backup node's transfer only for the idle timeout: then the request fails
// and its backup is rolled back, as if the connection had been lost.
TEST(CutAndCancelTest, ASilentContainerNodeTimesOut) {
    test::TempDir scratch("qva_cut");
    BackupNode node(scratch.Path(), {"--idle-timeout", "1"});
    node_test::Process silent({NODE_CHANNEL_SHELL_PATH, node.Address(), "--container", "c1",
                               "--backup", "b1"},
                              scratch / "silent.out", scratch / "silent.err");
    silent.Send("create private.qva\nwrite 0 data\n");
    ASSERT_TRUE(node_test::WaitForText(scratch / "silent.out", "write 0 -> 4 bytes"));
    ASSERT_TRUE(node.WaitForLog("request 1 failed, rolled back", 30)) << node.Log();
    EXPECT_NE(node.Log().find("the peer sent nothing within the idle timeout"), std::string::npos)
        << node.Log();
    EXPECT_FALSE(std::filesystem::exists(node.Root() + "/c1/b1"));
    silent.Send("size 0\n");
    silent.CloseInput();
    EXPECT_EQ(silent.Wait(), 0);
    EXPECT_NE(ReadFile(scratch / "silent.out").find(std::string("size 0 -> 0\n") + kLost),
              std::string::npos);
    EXPECT_EQ(node.Stop(), 0);
}

}  // namespace
