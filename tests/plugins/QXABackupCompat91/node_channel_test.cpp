// The node file channel between two real processes: a backup node serving
// its storage and a container-node shell, over a Unix socket (and once over
// loopback TCP). A 20 MiB archive file goes there and back; handles, the
// search through a restore's folders, errors as the client decodes them,
// and the rollback of backups that do not end in success.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "node_process.h"
#include "tests/support/temp_dir.h"

namespace {

using node_test::BackupNode;
using node_test::LinesWith;
using node_test::ReadFile;
using node_test::Request;
using node_test::RunShell;
using node_test::WriteFile;

constexpr std::size_t kMiB = 1024 * 1024;

void MakeFolder(const std::string& path) {
    std::filesystem::create_directories(path);
}

TEST(NodeChannelTest, TwentyMiBGoThereAndBack) {
    test::TempDir scratch("qva_channel");
    BackupNode node(scratch.Path());
    const std::string data = node_test::Noise(20 * kMiB, 31);
    WriteFile(scratch / "data", data);

    // The commands run in order over one connection. Handle 0 is closed before the rename, and the
    // open after it gets handle 1, which the size, read and seek lines then use.
    const auto run = RunShell(scratch.Path(), node.Address(), Request("c1", "b1"),
                              "create private1.qva\n"
                              "write-file 0 " + scratch / "data" + "\n"
                              "close 0\n"
                              "rename private1.qva private.qva\n"
                              "open private.qva\n"
                              "size 1\n"
                              "read-file 1 31457281 " + scratch / "back" + "\n"
                              "seek 1 1000\n"
                              "read 1 4\n"
                              "seek-rel 1 -2\n"
                              "seek-end 1 -3\n"
                              "read 1 10\n"
                              "read 1 10\n"
                              "finish\n");
    ASSERT_EQ(run.status, 0) << run.output;
    const std::string& out = run.output;
    EXPECT_NE(out.find("create private1.qva -> handle 0\n"), std::string::npos) << out;
    EXPECT_NE(out.find("write-file 0 -> 20971520 bytes\n"), std::string::npos) << out;
    EXPECT_NE(out.find("open private.qva -> handle 1\n"), std::string::npos) << out;
    EXPECT_NE(out.find("size 1 -> 20971520\n"), std::string::npos) << out;
    // The request asks for more than the file holds. The count comes back short, 20971520, and
    // this is not an error.
    EXPECT_NE(out.find("read-file 1 31457281 -> 20971520 bytes"), std::string::npos) << out;
    EXPECT_NE(out.find("seek 1 1000 -> 1000\n"), std::string::npos) << out;
    // The seek to 1000 and the read of 4 bytes leave the position at 1004, and -2 from there is
    // 1002. So reads move the position that relative seeks start from.
    EXPECT_NE(out.find("seek-rel 1 -2 -> 1002\n"), std::string::npos) << out;
    // Three bytes before the end of 20971520.
    EXPECT_NE(out.find("seek-end 1 -3 -> 20971517\n"), std::string::npos) << out;
    // Ten bytes are asked for with three left, so three arrive. The same read again gives 0 bytes
    // and no error, which is how the end of the file shows.
    EXPECT_NE(out.find("read 1 10 -> 3 bytes"), std::string::npos) << out;
    EXPECT_NE(out.find("read 1 10 -> 0 bytes \"\"\n"), std::string::npos) << out;
    EXPECT_NE(out.find("finish -> 0 done"), std::string::npos) << out;
    EXPECT_TRUE(LinesWith(out, "error").empty()) << out;
    // Compared with == inside EXPECT_TRUE, so that a failure does not print both 20 MiB strings.
    EXPECT_TRUE(ReadFile(scratch / "back") == data);
    EXPECT_TRUE(ReadFile(node.Root() + "/c1/b1/private.qva") == data);
    EXPECT_FALSE(std::filesystem::exists(node.Root() + "/c1/b1/private1.qva"));

    // The write above the frame limit went as two requests; the read of
    // 2 * 0xF00000 + 1 bytes across the end of the file as three.
    ASSERT_TRUE(node.WaitForLog("request 1 succeeded"));
    const std::string log = node.Log();
    EXPECT_EQ(LinesWith(log, " write ").size(), 2u) << log;
    const auto reads = LinesWith(log, " read ");
    // ASSERT, because the next lines index the first three entries. It is "at least" because the
    // small reads later in the script are logged as well.
    ASSERT_GE(reads.size(), 3u) << log;
    EXPECT_NE(reads[0].find(" read 15728640"), std::string::npos) << log;
    EXPECT_NE(reads[1].find(" read 15728640"), std::string::npos) << log;
    // The first request brings 15728640 bytes and the second only 5242880, up to the end of the
    // file. That leaves 31457281 - 20971520 = 10485761 still wanted, so a short answer does not
    // end the loop; the third request has nothing left to read and does.
    EXPECT_NE(reads[2].find(" read 10485761"), std::string::npos) << log;
    // No space follows the word, so the search can match the plain, relative and from-the-end
    // seeks alike, one log line for each of the three commands.
    EXPECT_EQ(LinesWith(log, " seek").size(), 3u) << log;
    EXPECT_EQ(node.Stop(), 0);
}

// Numbers only go up within a connection. Handle 0 is closed before the first open, yet that open
// gets 1, and after handle 1 is closed the new file gets 3. A late request with an old number
// therefore fails and cannot reach another file.
TEST(NodeChannelTest, HandlesAreNeverReused) {
    test::TempDir scratch("qva_channel");
    BackupNode node(scratch.Path());
    const auto run = RunShell(scratch.Path(), node.Address(), Request("c1", "b1"),
                              "create a\n"
                              "close 0\n"
                              "open a\n"
                              "open a\n"
                              "close 1\n"
                              "create b\n"
                              "read 0 1\n"
                              "read 1 1\n"
                              "read 2 1\n");
    const std::string& out = run.output;
    EXPECT_NE(out.find("create a -> handle 0\n"), std::string::npos) << out;
    EXPECT_NE(out.find("open a -> handle 1\n"), std::string::npos) << out;
    EXPECT_NE(out.find("open a -> handle 2\n"), std::string::npos) << out;
    EXPECT_NE(out.find("create b -> handle 3\n"), std::string::npos) << out;
    // A closed handle names nothing any more; an open one still reads.
    EXPECT_NE(out.find("read 0 1 -> 0 bytes \"\"\nerror 0x40007"), std::string::npos) << out;
    // The code holds module and number together: 0x40007 is module 4, code 7, in the same way as
    // 0x40011 is printed as Module=4 Code=17 in the restore test.
    EXPECT_NE(out.find("read 1 1 -> 0 bytes \"\"\nerror 0x40007"), std::string::npos) << out;
    // The 23 characters are exactly this line, so nothing follows it. File a is empty, and a read
    // of 0 bytes without an error line after it means the handle is still good.
    EXPECT_EQ(out.substr(out.size() - 23), "read 2 1 -> 0 bytes \"\"\n") << out;
    EXPECT_EQ(LinesWith(out, "error").size(), 2u) << out;
}

TEST(NodeChannelTest, RestoreSearchesItsFoldersInOrderAndAnswersErrors) {
    test::TempDir scratch("qva_channel");
    const std::string root = scratch / "root";
    // The folders and their files are in place before the node starts, since a restore reads a
    // backup that is already stored.
    for (const char* backup : {"b1", "b2", "b3"})
        MakeFolder(root + "/c1/" + backup);
    // The name "both" is in two folders with different contents, so the text that is read tells
    // which folder was searched first. "middle" is missing from b1 and can only be found by going
    // on to the next folder.
    WriteFile(root + "/c1/b1/both", "from b1");
    WriteFile(root + "/c1/b2/both", "from b2");
    WriteFile(root + "/c1/b2/middle", "only b2");
    WriteFile(root + "/c1/b3/private.qva", "the archive");
    BackupNode node(scratch.Path());

    // The header names backup b3 with b1 and b2 as its bases, and the last argument makes it a
    // restore. The script mixes failing and working commands on purpose, to show that an error
    // answers one request and leaves the connection usable.
    const auto run = RunShell(scratch.Path(), node.Address(), Request("c1", "b3", {"b1", "b2"}, true),
                              "open both\n"
                              "read 0 100\n"
                              "open middle\n"
                              "read 1 100\n"
                              "open missing\n"
                              "raw 1770=s:no_such_command 1010=i:-1\n"
                              "open private.qva\n"
                              "sector-size\n"
                              "open private.qva flag\n"
                              "find priv\n"
                              "raw 1770=s:find_full_name 1010=i:-1 1156=x:70726976\n"
                              "find zzz\n");
    // The shell ends with 0 although several commands fail. Refused commands show only as error
    // lines in the output, so each has to be looked for there.
    ASSERT_EQ(run.status, 0) << run.output;
    const std::string& out = run.output;
    EXPECT_NE(out.find("read 0 100 -> 7 bytes \"from b1\""), std::string::npos) << out;
    EXPECT_NE(out.find("read 1 100 -> 7 bytes \"only b2\""), std::string::npos) << out;
    // The missing name: the last folder's error, as the chain the backup
    // node serialised (not found, caused by ENOENT).
    EXPECT_NE(out.find("open missing -> no handle\nerror 0x40011 agent -11: node-channel-shell | "
                       "Dravlin Error: Module=4 Code=17, \"Specified file does not exist.\""),
              std::string::npos)
        << out;
    EXPECT_NE(out.find("Dravlin Error: Module=0 Code=65521{code=2}"), std::string::npos) << out;
    // An unknown command is refused and the next request is served.
    EXPECT_NE(out.find("error 0x4000e agent -11: node-channel-shell | Dravlin Error: Module=4 "
                       "Code=14, \"unknown command\""),
              std::string::npos)
        << out;
    // Handles 0 and 1 went to "both" and "middle". The failed open of "missing" used up no number,
    // so this one is 2.
    EXPECT_NE(out.find("open private.qva -> handle 2\n"), std::string::npos) << out;
    // A local folder has no sector size; opens after it are not affected.
    EXPECT_NE(out.find("sector-size -> 0\nerror 0x4000e"), std::string::npos) << out;
    EXPECT_NE(out.find("open private.qva -> handle 3\n"), std::string::npos) << out;
    // find_full_name: the name and one zero byte, without a result marker.
    EXPECT_NE(out.find("find priv -> 0 \"private.qva\\x00\" (12 bytes)"), std::string::npos) << out;
    // The raw request sends the prefix as the bytes 70726976, the same "priv" as in the find
    // command before it. The reply is the 11 bytes of the name and the closing zero, 12 in all.
    EXPECT_NE(out.find("raw -> settings 0,0 1156=x:707269766174652e71766100(12)\n"),
              std::string::npos)
        << out;
    // Without a match the result is 1 and the caller's buffer keeps what it held.
    EXPECT_NE(out.find("find zzz -> 1 \"(unchanged)\""), std::string::npos) << out;
}

TEST(NodeChannelTest, RestoreTransferIsReadOnly) {
    test::TempDir scratch("qva_channel");
    const std::string root = scratch / "root";
    MakeFolder(root + "/c1/b1");
    const std::string stored = node_test::Noise(5000, 7);
    WriteFile(root + "/c1/b1/private.qva", stored);
    BackupNode node(scratch.Path());

    // The first four commands try to create or rename and get no handle, so the open that follows
    // is handle 0. The write, truncate and padding commands then try to change the file through a
    // handle that was properly opened.
    const auto run = RunShell(scratch.Path(), node.Address(), Request("c1", "b1", {}, true),
                              "create private.qva\n"
                              "create new.qva\n"
                              "raw 1770=s:open 1010=i:-1 1156=s:private.qva 1488\n"
                              "rename private.qva other.qva\n"
                              "open private.qva\n"
                              "write 0 xyz\n"
                              "truncate 0 0\n"
                              "padding 0 4096\n"
                              "read 0 3\n");
    ASSERT_EQ(run.status, 0) << run.output;
    const std::string& out = run.output;
    EXPECT_NE(out.find("create private.qva -> no handle\nerror 0x4000c"), std::string::npos) << out;
    EXPECT_NE(out.find("create new.qva -> no handle\nerror 0x4000c"), std::string::npos) << out;
    EXPECT_EQ(LinesWith(out, "1396=").size(), 1u) << out;  // the raw create-open
    // The shell prints its usual result line even for a refused command, so "done" proves nothing
    // by itself. The error on the next line is what shows the refusal.
    EXPECT_NE(out.find("rename private.qva other.qva -> done\nerror 0x4000c"), std::string::npos)
        << out;
    EXPECT_NE(out.find("write 0 -> 0 bytes\nerror 0x4000c"), std::string::npos) << out;
    EXPECT_NE(out.find("truncate 0 0 -> done\nerror 0x4000c"), std::string::npos) << out;
    EXPECT_NE(out.find("padding 0 -> 4096\nerror 0x4000c"), std::string::npos) << out;
    // The same handle still reads after three refused changes.
    EXPECT_NE(out.find("read 0 3 -> 3 bytes"), std::string::npos) << out;
    EXPECT_TRUE(ReadFile(root + "/c1/b1/private.qva") == stored);
    // Counts the entries of the folder. One means that the refused creates and the rename left
    // neither new.qva nor other.qva behind.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(root + "/c1/b1"),
                            std::filesystem::directory_iterator()),
              1);
}

TEST(NodeChannelTest, BackupWithoutSuccessIsRolledBack) {
    test::TempDir scratch("qva_channel");
    BackupNode node(scratch.Path());
    // The connection ends without the end message: the new folder goes.
    auto run = RunShell(scratch.Path(), node.Address(), Request("c1", "b1"),
                        "create private.qva\nwrite 0 data\n");
    // A script without finish still ends with status 0, so the shell's status does not tell
    // whether the backup was kept. The node's log does.
    ASSERT_EQ(run.status, 0) << run.output;
    // The rollback happens in the node after the connection has ended. Checking the folder without
    // waiting for this line would race with it.
    ASSERT_TRUE(node.WaitForLog("request 1 failed, rolled back")) << node.Log();
    EXPECT_FALSE(std::filesystem::exists(node.Root() + "/c1/b1"));
    // A backup that ends in success stays; the same backup again is refused.
    run = RunShell(scratch.Path(), node.Address(), Request("c1", "b1"),
                   "create private.qva\nwrite 0 data\nfinish\n");
    ASSERT_EQ(run.status, 0) << run.output;
    // The node counts requests across connections, so the second shell run is request 2.
    ASSERT_TRUE(node.WaitForLog("request 2 succeeded")) << node.Log();
    EXPECT_EQ(ReadFile(node.Root() + "/c1/b1/private.qva"), "data");
    // An empty script is enough, because the refusal answers the header before any command is
    // sent.
    run = RunShell(scratch.Path(), node.Address(), Request("c1", "b1"), "");
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.output.find("refused 409"), std::string::npos) << run.output;
    // A refused backup must not be rolled back like a failed one: the folder it names belongs to
    // the earlier backup, and removing it would lose that data.
    EXPECT_EQ(ReadFile(node.Root() + "/c1/b1/private.qva"), "data");
    // A restore of a backup that does not exist.
    run = RunShell(scratch.Path(), node.Address(), Request("c1", "b9", {}, true), "");
    EXPECT_NE(run.output.find("refused 404"), std::string::npos) << run.output;
}

// The names below the storage root, sorted, to show what a request left.
std::vector<std::string> StorageTree(const std::string& root) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(root))
        names.push_back(std::filesystem::relative(entry.path(), root).string());
    // The order in which a directory iterator returns entries is unspecified, so two listings
    // could differ without the sort. Names are relative to the root and include folders, so a
    // folder made and left empty shows up too.
    std::sort(names.begin(), names.end());
    return names;
}

// New backups come through prepareBackup: a node started as the agent runs
// it refuses a header of kind "backup" before it makes anything, and still
// serves a stored backup's folders read-only by a "restore".
TEST(NodeChannelTest, DirectBackupsOnlyWithTheirOption) {
    constexpr char kEnv[] = "0b6f1c8e-0000-4000-8000-0000000000aa";
    test::TempDir scratch("qva_channel");
    // A stored backup serves two purposes: the restore reads it while direct backups are off, and
    // later it is the base of a direct backup.
    MakeFolder(scratch.Path() + "/root/c1/b0");
    WriteFile(scratch.Path() + "/root/c1/b0/private.qva", "stored");
    const std::vector<std::string> before = StorageTree(scratch.Path() + "/root");
    {
        // The block ends this node before another one is started on the same scratch folder.
        BackupNode node(scratch.Path(), {}, false, "", /*direct_backups=*/false);
        struct Case {
            std::string container, backup;
            std::vector<std::string> bases;
        };
        for (const Case& c : {Case{.container = "c1", .backup = "b1"},
                              Case{.container = "c2", .backup = "b1"},  // no container folder made
                              Case{.container = "c1", .backup = "b1", .bases = {"b0"}},
                              Case{.container = kEnv, .backup = "20261217100000"}}) {
            const auto run = RunShell(scratch.Path(), node.Address(),
                                      Request(c.container, c.backup, c.bases),
                                      "create private.qva\nwrite 0 data\nfinish\n");
            EXPECT_EQ(run.status, 1) << run.output;
            // The full text is matched, because other refusals also end the shell with status 1.
            // The environment case gets this same answer, although a node with the option on
            // refuses it with 403.
            EXPECT_NE(run.output.find("refused 410 direct backups are off on this node"),
                      std::string::npos)
                << c.container << "/" << c.backup << ": " << run.output;
        }
        // Asked of the same node after four refusals, so this also shows that refusing a header
        // does not stop it from serving.
        const auto run = RunShell(scratch.Path(), node.Address(), Request("c1", "b0", {}, true),
                                  "open private.qva\nread 0 6\nfinish\n");
        EXPECT_NE(run.output.find("\"stored\""), std::string::npos) << run.output;
        EXPECT_NE(run.output.find("finish -> 0 done"), std::string::npos) << run.output;
        EXPECT_EQ(node.Stop(), 0);
    }
    // Covers what the refusals must not leave behind: no b1, no c2 and no folder for the
    // environment.
    EXPECT_EQ(StorageTree(scratch.Path() + "/root"), before);

    // With the option a direct backup is made, but never in an environment's
    // folder of the backup storage, where it would lack its records.
    BackupNode node(scratch.Path());
    // The option is on here, so this refusal has another cause: the container name is an
    // environment's id. The code is 403 in place of 410, and again no folder is made.
    auto run = RunShell(scratch.Path(), node.Address(), Request(kEnv, "20261217100000"),
                        "create private.qva\nfinish\n");
    EXPECT_NE(run.output.find("refused 403"), std::string::npos) << run.output;
    EXPECT_FALSE(std::filesystem::exists(node.Root() + "/" + kEnv));
    run = RunShell(scratch.Path(), node.Address(), Request("c1", "b1", {"b0"}),
                   "create private.qva\nwrite 0 data\nfinish\n");
    EXPECT_NE(run.output.find("finish -> 0 done"), std::string::npos) << run.output;
    EXPECT_EQ(ReadFile(node.Root() + "/c1/b1/private.qva"), "data");
    // The new backup has b0 as its base and writes a file of the same name. The write has to land
    // in b1 and leave the base as it was.
    EXPECT_EQ(ReadFile(node.Root() + "/c1/b0/private.qva"), "stored");
}

TEST(NodeChannelTest, LoopbackTcp) {
    test::TempDir scratch("qva_channel");
    BackupNode node(scratch.Path(), {}, true);
    // Only the start of the address is fixed, since the port follows it. The check comes first
    // because the rest would prove nothing about TCP if the node had given a Unix socket address.
    ASSERT_EQ(node.Address().rfind("tcp:127.0.0.1:", 0), 0u) << node.Address();
    const auto run = RunShell(scratch.Path(), node.Address(), Request("c1", "b1"),
                              "create private.qva\nwrite 0 hello\nseek 0 0\nread 0 5\nfinish\n");
    // Handle 0 comes from create and is used for both writing and reading. The seek to 0 is needed
    // because the write leaves the position after the five bytes.
    EXPECT_NE(run.output.find("read 0 5 -> 5 bytes \"hello\""), std::string::npos) << run.output;
    EXPECT_NE(run.output.find("finish -> 0 done"), std::string::npos) << run.output;
}

}  // namespace
