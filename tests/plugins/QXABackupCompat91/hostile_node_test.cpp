// qva against a backup node that breaks the protocol (the crafted peer,
// which answers each request with the reply it was given): a handle that is
// none or not its own, a sector size of 2^31, negative sizes and counts, a
// reply that stops in the middle. qva fails with an engine error text, stays
// within a bounded memory, and never hangs.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "node_process.h"
#include "qva_runs.h"
#include "tests/support/temp_dir.h"

namespace {

using node_test::QvaRun;

std::string Hex(const std::string& bytes) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (const unsigned char c : bytes) {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

TEST(HostileNodeTest, QvaFailsWithAnEngineErrorAndBoundedMemory) {
    test::TempDir scratch("qva_hostile");
    node_test::WriteFile(scratch / "file.txt", "some data");
    // The first volume header of a real archive, for a reply that gets past it.
    QvaRun run = node_test::RunQva(scratch.Path(),
                                   {"create", scratch / "real.qva", scratch / "file.txt"});
    ASSERT_EQ(run.status, 0) << run.output;
    const std::string real = node_test::ReadFile(scratch / "real.qva");
    const std::string header = "1307=x:" + Hex(real.substr(0, 12));
    const std::string magic = "1307=x:" + Hex(real.substr(real.size() - 4));

    struct Case {
        const char* what;
        std::vector<std::string> command;
        std::vector<std::string> replies;  // in the order of the requests
        std::string expected;              // in qva's output
    };
    const std::vector<std::string> list = {"list", "private.qva"};
    const std::vector<std::string> create = {"create", "private.qva", scratch / "file.txt"};
    const Case cases[] = {
        {.what = "no handle and no error",
         .command = list,
         .replies = {"1404=i:-7 1008", "1008"},
         .expected = "reply without handle (0x4000D)"},
        {.what = "a handle of another type",
         .command = list,
         .replies = {"1404=l:3 1008", "1008"},
         .expected = "(0x4000D)"},
        {.what = "a handle the node never gave, without data",
         .command = list,
         .replies = {"1404=i:1000 1008", "1307=x: 1008", "1008"},
         .expected = "(0x4000D)"},
        {.what = "a sector size of 2^31",
         .command = create,
         .replies = {"1024=i:-2147483648 1008"},
         .expected = "Error creating the file. (0x4000A)"},
        {.what = "a negative position",
         .command = list,
         .replies = {"1404=i:0 1008", header + " 1008", "1087=l:100 1008", magic + " 1008",
                     "1008", "1008",  // no second volume, and its close
                     "1087=l:-100 1008", "1008"},
         .expected = "a size or position that is negative"},
        {.what = "a negative count written",
         .command = create,
         .replies = {"1008", "1404=i:0 1008", "1024=i:-5 1008", "1008"},
         .expected = "(0x4000D)"},
        {.what = "a reply that stops in its frame",
         .command = list,
         .replies = {"partial"},
         .expected = "Network disconnected. (0x40015)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string address = "unix:" + scratch / "peer.sock";
        std::vector<std::string> peer_argv = {CRAFTED_PEER_PATH, address};
        peer_argv.insert(peer_argv.end(), c.replies.begin(), c.replies.end());
        node_test::Process peer(peer_argv, scratch / "peer.out", scratch / "peer.err", "/dev/null");
        ASSERT_TRUE(node_test::WaitForText(scratch / "peer.out", "listening on"));

        std::vector<std::string> arguments = c.command;
        const auto on_node = node_test::OnNode(address, "c1", "b1");
        arguments.insert(arguments.end(), on_node.begin(), on_node.end());
        arguments.insert(arguments.end(), {"--node-timeout", "2"});
        const auto started = std::chrono::steady_clock::now();
        run = node_test::RunQva(scratch.Path(), arguments, 60);
        const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(
                                 std::chrono::steady_clock::now() - started)
                                 .count();
        EXPECT_EQ(run.status, 1) << run.output;
        EXPECT_NE(run.output.find(c.expected), std::string::npos) << run.output;
        EXPECT_LT(seconds, 30);
        // ASan's own shadow and quarantine included.
        EXPECT_LT(run.peak_rss_kib, 256 * 1024) << run.peak_rss_kib;
        (void)peer.Wait(60);
        ::unlink((scratch / "peer.out").c_str());
    }
}

}  // namespace
