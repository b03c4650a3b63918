// Bounds on what crosses between the nodes: the backup node refuses a read
// above the limit without allocating it and ends only the connection that
// sends an oversized or cut frame; the client turns every malformed reply of
// a crafted peer into a clear engine error and never uses its values.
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

TEST(BoundsTest, BackupNodeRefusesOversizedReadsAndFrames) {
    test::TempDir scratch("qva_bounds");
    BackupNode node(scratch.Path());
    // A transfer that stays open while others break their connections.
    node_test::Process steady({NODE_CHANNEL_SHELL_PATH, node.Address(), "--container", "c1",
                               "--backup", "b1"},
                              scratch / "steady.out", scratch / "steady.err");
    steady.Send("create private.qva\nwrite 0 steady\n");
    ASSERT_TRUE(node_test::WaitForText(scratch / "steady.out", "write 0 -> 6 bytes"));

    auto run = RunShell(scratch.Path(), node.Address(), Request("c2", "b1"),
                        "create a\n"
                        "raw 1770=s:read 1010=i:0 1024=i:15728641\n"
                        "raw 1770=s:read 1010=i:0 1024=i:-1\n"
                        "raw 1770=s:read 1010=i:0 1024=i:15728640\n"
                        "raw 1770=s:read 1010=i:0\n"
                        "frame-oversized\n"
                        "size 0\n");
    EXPECT_EQ(LinesWith(run.output, "error 0x4000d").size(), 3u) << run.output;
    EXPECT_EQ(LinesWith(run.output, "read count above 15728640").size(), 2u) << run.output;
    EXPECT_NE(run.output.find("raw -> settings 0,0 1307=x:(0) 1008=e:\n"), std::string::npos)
        << run.output;
    EXPECT_NE(run.output.find("size 0 -> 0\nerror 0x40015 agent 312"), std::string::npos)
        << run.output;

    run = RunShell(scratch.Path(), node.Address(), Request("c3", "b1"),
                   "create a\nframe-cut\nsize 0\n");
    EXPECT_NE(run.output.find("size 0 -> 0\nerror 0x40015 agent 312"), std::string::npos)
        << run.output;
    ASSERT_TRUE(node.WaitForLog("request 3 failed"));
    const std::string log = node.Log();
    EXPECT_EQ(LinesWith(log, "above the limit of").size(), 1u) << log;
    EXPECT_EQ(LinesWith(log, "ended inside a frame").size(), 1u) << log;

    // The steady transfer never noticed.
    steady.Send("seek 0 0\nread 0 6\nfinish\n");
    steady.CloseInput();
    EXPECT_EQ(steady.Wait(), 0);
    const std::string out = ReadFile(scratch / "steady.out");
    EXPECT_NE(out.find("read 0 6 -> 6 bytes \"steady\""), std::string::npos) << out;
    EXPECT_NE(out.find("finish -> 0 done"), std::string::npos) << out;
    EXPECT_EQ(node.Stop(), 0);
}

TEST(BoundsTest, ClientRefusesMalformedReplies) {
    test::TempDir scratch("qva_bounds");
    const std::string address = "unix:" + scratch / "peer.sock";
    node_test::Process peer(
        {CRAFTED_PEER_PATH, address,
         "1404=i:0 1008",                             // open
         "1307=x:0102030405 1008",                    // read 4: 5 bytes
         "1008",                                      // write: neither 1024 nor 1396
         "1024=i:9 1008",                             // write 3: 9 bytes written
         "1024=l:-5 1008",                            // size: negative
         "1087=l:-1 1008",                            // seek: negative
         "1423=l:0 1024=l:-1 1008",                   // bounds: negative size
         "1307=x:01 1008 1396=x:",                    // read: an error that reads as success
         "1008 1396=x:01",                            // flush: the same, one byte
         "1156=x:707269766174652e717661",             // find: no zero byte
         "1156=x:70720070",                           // find: a zero inside
         "1024=i:5",                                  // write: count without result is fine
         "oversized"},                                // size: a frame above the limit
        scratch / "peer.out", scratch / "peer.err", "/dev/null");
    ASSERT_TRUE(node_test::WaitForText(scratch / "peer.out", "listening on"));
    const auto run = RunShell(scratch.Path(), address, Request("c1", "b1"),
                              "open x\n"
                              "read 0 4\n"
                              "write 0 abc\n"
                              "write 0 abc\n"
                              "size 0\n"
                              "seek 0 10\n"
                              "bounds 0 7 8\n"
                              "read 0 4\n"
                              "flush 0\n"
                              "find priv\n"
                              "find pr\n"
                              "write 0 abcde\n"
                              "size 0\n");
    EXPECT_EQ(peer.Wait(), 0);
    EXPECT_EQ(run.status, 0) << run.output;
    const std::string& out = run.output;
    EXPECT_NE(out.find("open x -> handle 0\n"), std::string::npos) << out;
    const std::string malformed =
        "error 0x4000d agent -11: node-channel-shell | Dravlin Error: Module=4 Code=13, \"";
    const std::string expected[] = {
        "read 0 4 -> 0 bytes \"\"\n" + malformed + "read reply longer than asked\"",
        "write 0 -> 0 bytes\n" + malformed + "write reply without a count\"",
        "write 0 -> 0 bytes\n" + malformed + "write reply with a count that is not one",
        "size 0 -> 0\n" + malformed + "a size or position that is negative",
        "seek 0 10 -> 0\n" + malformed + "a size or position that is negative",
        "bounds 0 -> 7 8\n" + malformed + "a region with a negative start or size\"",
        "read 0 4 -> 0 bytes \"\"\n" + malformed + "malformed error in reply\"",
        "flush 0 -> done\n" + malformed + "malformed error in reply\"",
        "find priv -> -1 \"(unchanged)\" (11 bytes)\n" + malformed + "a full name that does not",
        "find pr -> -1 \"(unchanged)\" (11 bytes)\n" + malformed + "a full name that does not",
        "write 0 -> 5 bytes\nsize",
        "size 0 -> 0\nerror 0x40015 agent 312: The connection to the peer node was lost\n",
    };
    for (const std::string& line : expected)
        EXPECT_NE(out.find(line), std::string::npos) << line << "\n" << out;
}

}  // namespace
