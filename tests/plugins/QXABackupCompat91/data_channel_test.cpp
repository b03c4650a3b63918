// A data channel between two real node processes, made on agent-run's
// order: a backup node and a container node, each with a small plug-in whose
// operator "channel_probe" moves bytes over the request's channel
// (channel_probe_plugin.cpp), driven by "agent-run pair".
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <csignal>
#include <memory>
#include <string>
#include <vector>

#include "tests/plugins/QXABackupCompat91/node_process.h"
#include "tests/support/temp_dir.h"

namespace {

using node_test::ReadFile;

// The address after "control on " in a node's standard output.
std::string ServedControl(const std::string& out_path) {
    if (!node_test::WaitForText(out_path, "control on ", 60))
        return {};
    const std::string out = ReadFile(out_path);
    const std::size_t start = out.find("control on ") + 11;
    return out.substr(start, out.find('\n', start) - start);
}

struct PairRun {
    int status = -1;
    std::string output;
};

PairRun RunAgentRun(const std::string& folder, const std::string& name, const std::vector<std::string>& arguments) {
    std::vector<std::string> argv = {AGENT_RUN_PATH};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    node_test::Process process(argv, folder + "/" + name + ".out", folder + "/" + name + ".err", "/dev/null");
    PairRun run;
    run.status = process.Wait(60);
    run.output = ReadFile(folder + "/" + name + ".out") + ReadFile(folder + "/" + name + ".err");
    return run;
}

// A backup node (control on a Unix socket or loopback TCP) and a container
// node, both with the probe plug-in.
class TwoNodes {
  public:
    TwoNodes(const std::string& folder, bool tcp) : folder_(folder) {
        backup_ = std::make_unique<node_test::BackupNode>(
            folder + "/b", std::vector<std::string>{"--control",
                                                    tcp ? "tcp:127.0.0.1:0" : "unix:" + folder + "/b/control.sock",
                                                    "--plugin", CHANNEL_PROBE_PLUGIN_PATH, "--probe-operator"});
        node_b_ = ServedControl(folder + "/b/node.out");
        container_ = std::make_unique<node_test::Process>(
            std::vector<std::string>{AGENT_CONTAINER_NODE_PATH, "serve", "--control",
                                     "unix:" + folder + "/c.sock", "--plugin", CHANNEL_PROBE_PLUGIN_PATH},
            folder + "/c.out", folder + "/c.err", "/dev/null");
        node_c_ = ServedControl(folder + "/c.out");
    }
    ~TwoNodes() {
        container_->Signal(SIGTERM);
        EXPECT_EQ(container_->Wait(60), 0) << ReadFile(folder_ + "/c.err");
        EXPECT_EQ(backup_->Stop(), 0) << backup_->Errors();
    }
    const std::string& B() const { return node_b_; }
    const std::string& C() const { return node_c_; }

    PairRun Pair(const std::string& name, const std::string& script) {
        node_test::WriteFile(folder_ + "/" + name + ".script", script);
        return RunAgentRun(folder_, name, {"pair", node_b_, node_c_, folder_ + "/" + name + ".script"});
    }

  private:
    std::string folder_, node_b_, node_c_;
    std::unique_ptr<node_test::BackupNode> backup_;
    std::unique_ptr<node_test::Process> container_;
};

bool Has(const std::string& text, const std::string& what) {
    return text.find(what) != std::string::npos;
}

TEST(DataChannelNodesTest, TwoNodesExchangeBytesThroughTheirOperators) {
    for (bool tcp : {false, true}) {
        SCOPED_TRACE(tcp ? "backup node on loopback" : "backup node on a Unix socket");
        test::TempDir folder;
        ::mkdir((folder.Path() + "/b").c_str(), 0700);
        TwoNodes nodes(folder.Path(), tcp);
        ASSERT_FALSE(nodes.B().empty());
        ASSERT_FALSE(nodes.C().empty());
        // The backup node receives while the container node sends; then a
        // later call of the same request finds what the operator kept.
        const PairRun run = nodes.Pair("pair", "# bytes from C to B\n"
                                           "& B channel_probe receive 2=i:3\n"
                                           "C channel_probe send +1=s:alpha +1=x:00ff0a '+1=s:with space'\n"
                                           "B channel_probe kept\n");
        EXPECT_EQ(run.status, 0) << run.output;
        EXPECT_TRUE(Has(run.output, "data channel open\n")) << run.output;
        EXPECT_TRUE(Has(run.output, "== C channel_probe send\ncode: 0\ntext: \nlast-error: \nanswer:\n0\n  2 int 3\n"))
            << run.output;
        const std::size_t received = run.output.find("== B channel_probe receive\ncode: 0\n");
        const std::size_t kept = run.output.find("== B channel_probe kept\ncode: 0\n");
        ASSERT_NE(received, std::string::npos) << run.output;
        ASSERT_NE(kept, std::string::npos) << run.output;
        const std::string items = "answer:\n0\n  1 bytes 616c706861\n  1 bytes 00ff0a\n"
                                  "  1 bytes 77697468207370616365\n";
        for (std::size_t at : {received, kept})
            EXPECT_TRUE(Has(run.output.substr(at, run.output.find("==", at + 2) - at), items)) << run.output;

        // Each pair has a channel of its own; a call naming none, or one
        // that is not this node's, is refused before the operator runs.
        const PairRun none = RunAgentRun(folder.Path(), "none", {"call", nodes.B(), "channel_probe", "send"});
        EXPECT_EQ(none.status, 1) << none.output;
        EXPECT_TRUE(Has(none.output, "code: 407\ntext: data channel refused\n")) << none.output;
        const PairRun unknown = RunAgentRun(folder.Path(), "unknown",
                                        {"call", nodes.B(), "channel_probe", "kept", "--channel",
                                         std::string(32, '7')});
        EXPECT_TRUE(Has(unknown.output, "code: 407\ntext: unknown data channel\n")) << unknown.output;
        // A script stops at its first failure; the call still waiting on
        // the other node ends too (the failed request's end closes), and
        // the lines after it are not sent.
        const PairRun failing = nodes.Pair("failing", "& B channel_probe receive 2=i:1\n"
                                                  "C channel_probe no_such_command\n"
                                                  "C channel_probe send +1=s:late\n");
        EXPECT_EQ(failing.status, 1) << failing.output;
        EXPECT_TRUE(Has(failing.output, "== C channel_probe no_such_command\ncode: 3304\n")) << failing.output;
        EXPECT_TRUE(Has(failing.output, "== B channel_probe receive\ncode: -1\n")) << failing.output;
        EXPECT_FALSE(Has(failing.output, "== C channel_probe send")) << failing.output;

        // Each node's calls are one request: a call's reply carries its own
        // progress only, and a cancel of the request reaches its running
        // call (the probe's "wait" would otherwise wait a minute).
        const PairRun cancelled = nodes.Pair("cancelled", "B agent_probe wait param:2=i:1\n"
                                                          "B agent_probe wait param:2=i:1\n"
                                                          "& B agent_probe wait\n"
                                                          "C agent_probe fail\n");
        EXPECT_EQ(cancelled.status, 1) << cancelled.output;
        const std::string waited = "== B agent_probe wait\ncode: 0\ntext: \nlast-error: \nprogress: waiting\n==";
        const std::size_t first = cancelled.output.find(waited);
        ASSERT_NE(first, std::string::npos) << cancelled.output;
        EXPECT_NE(cancelled.output.find(waited, first + 1), std::string::npos) << cancelled.output;
        EXPECT_TRUE(Has(cancelled.output, "== B agent_probe wait\ncode: 311\n")) << cancelled.output;

        // A request that ends while its call waits for the peer closes its
        // end first, so that call wakes and the peer's request sees the end
        // (before, the node waited for the call, and both waited for ever).
        node_test::WriteFile(folder.Path() + "/stuck.script",
                             "& B channel_probe drain\nC channel_probe drain\n");
        const PairRun stuck = RunAgentRun(folder.Path(), "stuck",
                                          {"pair", nodes.B(), nodes.C(), folder.Path() + "/stuck.script",
                                           "--timeout", "2"});
        EXPECT_EQ(stuck.status, 3) << stuck.output;
        EXPECT_TRUE(Has(stuck.output, "agent-run: C channel_probe drain: no answer")) << stuck.output;
        EXPECT_TRUE(Has(stuck.output, "== B channel_probe drain\ncode: 0\n")) << stuck.output;
    }
}

}  // namespace
