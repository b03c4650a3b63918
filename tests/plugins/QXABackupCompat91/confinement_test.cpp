// Names from the container node never reach beyond the transfer's folders:
// every tag that carries a name refuses what is not one plain entry, links
// in a folder are neither followed nor renamed onto, and a request header
// names real folders of its own container only. A sentinel tree beside the
// storage, another container's backup included, stays as it was.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>

#include "node_process.h"
#include "tests/support/temp_dir.h"

namespace {

using node_test::BackupNode;
using node_test::LinesWith;
using node_test::ReadFile;
using node_test::Request;
using node_test::RunShell;
using node_test::WriteFile;

std::string Hex(const std::string& bytes) {
    static const char kDigits[] = "0123456789abcdef";
    std::string out;
    // Without unsigned char, a byte such as 0x80 could be negative and its shift would index
    // before the digit table.
    for (const unsigned char c : bytes) {
        out += kDigits[c >> 4];
        out += kDigits[c & 15];
    }
    return out;
}

// Zero-terminated UTF-16 units of the bytes, in this host's order.
std::string Utf16(const std::string& bytes, bool terminated = true) {
    std::u16string units;
    for (const unsigned char c : bytes)
        units += static_cast<char16_t>(c);
    // The explicit size carries embedded zero units along, which the name with a zero in the
    // middle relies on.
    std::string out(reinterpret_cast<const char*>(units.data()), units.size() * 2);
    if (terminated)
        out.append(2, '\0');
    return out;
}

// Every file under the folder with its bytes, and every link with its target.
std::map<std::string, std::string> Snapshot(const std::string& folder) {
    std::map<std::string, std::string> out;
    // The iterator does not descend into linked folders by default, so a link shows up as a single
    // entry and its target's content is not listed under it.
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
        const std::string path = entry.path().string();
        // The link check has to come first: is_regular_file() follows links, so a link to a file
        // would otherwise be recorded as that file's bytes and swapping one for the other would go
        // unnoticed.
        if (entry.is_symlink())
            out[path] = "-> " + std::filesystem::read_symlink(entry.path()).string();
        else if (entry.is_regular_file())
            out[path] = ReadFile(path);
        else
            out[path] = "folder";
    }
    return out;
}

class ConfinementTest : public ::testing::Test {
  protected:
    void SetUp() override {
        root_ = scratch_ / "root";
        outside_ = scratch_ / "outside";
        std::filesystem::create_directories(outside_ + "/a");
        std::filesystem::create_directories(root_ + "/other/b9");
        std::filesystem::create_directories(root_ + "/c1/b0");
        WriteFile(outside_ + "/sentinel", "keep me");
        WriteFile(outside_ + "/x", "keep x");
        WriteFile(root_ + "/other/b9/secret", "the other container's");
        WriteFile(root_ + "/c1/b0/private.qva", "base");
        // Two traps inside the storage: a backup folder of c1 that is really another container's
        // backup, and a container folder that is really another container.
        std::filesystem::create_directory_symlink(root_ + "/other/b9", root_ + "/c1/blink");
        std::filesystem::create_directory_symlink(root_ + "/other", root_ + "/clink");
        // Taken last, once both trees are complete; anything added to them later counts as a
        // change.
        before_outside_ = Snapshot(outside_);
        before_other_ = Snapshot(root_ + "/other");
    }

    // Comparing whole snapshots catches added and removed entries as well as changed bytes. c1
    // gains a new backup during the tests, so only its base file is checked.
    void ExpectSentinelsKept() {
        EXPECT_EQ(Snapshot(outside_), before_outside_);
        EXPECT_EQ(Snapshot(root_ + "/other"), before_other_);
        EXPECT_EQ(ReadFile(root_ + "/c1/b0/private.qva"), "base");
    }

    // Declared first, so the folder exists before the paths built on it.
    test::TempDir scratch_{"qva_confine"};
    std::string root_, outside_;
    std::map<std::string, std::string> before_outside_, before_other_;
};

// One transfer sends all bad names, so it must also survive each refusal: the closing commands
// still have to work on the same connection.
TEST_F(ConfinementTest, EveryNameTagRefusesWhatIsNotOnePlainEntry) {
    BackupNode node(scratch_.Path());
    node_test::Process shell({NODE_CHANNEL_SHELL_PATH, node.Address(), "--container", "c1",
                              "--backup", "b1", "--base", "b0"},
                             scratch_ / "shell.out", scratch_ / "shell.err");
    // SetUp does not create c1/b1, so the links can be placed only after the node has accepted the
    // request and made that folder.
    ASSERT_TRUE(node_test::WaitForText(scratch_ / "shell.out", "accepted"));
    // Links that someone placed in the new folder, pointing outside.
    std::filesystem::create_symlink(outside_ + "/sentinel", root_ + "/c1/b1/link");
    std::filesystem::create_directory_symlink(outside_, root_ + "/c1/b1/dlink");

    // The name with the embedded zero needs its explicit length, 11 + 1 + 1 = 13; built from the
    // literal alone it would end at "private.qva" and be a valid name.
    const std::string names[] = {
        outside_ + "/sentinel",           // absolute
        "../../../outside/x",             // climbing
        "a/../../../../outside/x",        // climbing through a folder
        "dlink/sentinel",                 // a path through a link
        "a/b",
        "",
        ".",
        "..",
        std::string("private.qva\0x", 13),  // embedded zero
        "sentinel\x80",                     // a byte above ASCII
    };
    // This file gets handle 0 and is the valid partner in the rename commands below.
    std::string input = "create good\nwrite 0 good\n";
    int refusals = 0;
    for (const std::string& name : names) {
        std::string escaped;
        // Every byte is written as an escape, a slash as \x2f for example, so that zeros and bytes
        // above ASCII can travel in a text command line.
        for (const unsigned char c : name) {
            char code[8];
            std::snprintf(code, sizeof code, "\\x%02x", c);
            escaped += code;
        }
        input += "raw 1770=s:open 1010=i:-1 1156=s:" + escaped + "\n";
        input += "raw 1770=s:create 1010=i:-1 1156=s:" + escaped + "\n";
        input += "raw 1770=s:find_full_name 1010=i:-1 1156=x:" + Hex(name) + "\n";
        input += "raw 1770=s:rename 1010=i:-1 1649=x:" + Hex(Utf16(name)) + " 1652=u:moved\n";
        // The source exists and is valid here, so the refusal can only come from the target name;
        // the line before tests the source in the same way.
        input += "raw 1770=s:rename 1010=i:-1 1649=u:good 1652=x:" + Hex(Utf16(name)) + "\n";
        refusals += 5;
    }
    // Rename names of an odd byte count, or without their terminating zero.
    input += "raw 1770=s:rename 1010=i:-1 1649=x:" + Hex(Utf16("good")) + "00 1652=u:moved\n";
    input += "raw 1770=s:rename 1010=i:-1 1649=u:good 1652=x:" + Hex(Utf16("moved", false)) + "\n";
    refusals += 2;
    // The links: neither opened, nor created over, nor renamed onto or away.
    input += "open link\nopen dlink\ncreate link\nrename good link\nrename link moved\n";
    // The reopened file gets handle 1. Reading it back shows that no refused rename moved it or
    // changed its bytes.
    input += "open good\nread 1 10\nfinish\n";
    shell.Send(input);
    shell.CloseInput();
    EXPECT_EQ(shell.Wait(), 0);
    const std::string out = ReadFile(scratch_ / "shell.out");

    // Ten names times five commands, plus the two badly formed renames, make 52; the two renames
    // that touch the link add 2, so 54 lines are expected. Opening and creating over a link answer
    // other codes, checked separately below.
    EXPECT_EQ(LinesWith(out, "error 0x40014").size(), static_cast<std::size_t>(refusals) + 2) << out;
    EXPECT_NE(out.find("open link -> no handle\nerror 0x40007"), std::string::npos) << out;
    EXPECT_NE(out.find("open dlink -> no handle\nerror 0x40007"), std::string::npos) << out;
    EXPECT_NE(out.find("create link -> no handle\nerror 0x4000a"), std::string::npos) << out;
    EXPECT_NE(out.find("rename good link -> done\nerror 0x40014"), std::string::npos) << out;
    EXPECT_NE(out.find("rename link moved -> done\nerror 0x40014"), std::string::npos) << out;
    EXPECT_NE(out.find("read 1 10 -> 4 bytes \"good\""), std::string::npos) << out;
    // Still being a link shows that it was neither replaced by the rename onto it nor moved away.
    EXPECT_TRUE(std::filesystem::is_symlink(root_ + "/c1/b1/link"));
    ExpectSentinelsKept();
}

TEST_F(ConfinementTest, HeaderNamesRealFoldersOfItsContainerOnly) {
    BackupNode node(scratch_.Path());
    struct Case {
        std::vector<std::string> request;
        const char* refusal;
    };
    // The same link can be refused differently: "blink" gives 403 when the last argument is true
    // and 409 when the request is for a new backup.
    const Case cases[] = {
        {.request = Request("c1", "../other/b9", {}, true), .refusal = "refused 403"},
        {.request = Request("../other", "b9", {}, true), .refusal = "refused 403"},
        {.request = Request("c1", "b0", {"../other/b9"}, true), .refusal = "refused 403"},
        {.request = Request("c1", "blink", {}, true), .refusal = "refused 403"},
        {.request = Request("clink", "b9", {}, true), .refusal = "refused 403"},
        {.request = Request("clink", "new"), .refusal = "refused 403"},
        {.request = Request("c1", "blink"), .refusal = "refused 409"},
        {.request = Request("c1", ".."), .refusal = "refused 403"},
        {.request = Request("c1", ""), .refusal = "refused 403"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.request[1] + " " + c.request[3]);
        // The commands follow even though the request should be refused: had it been accepted, the
        // first would open the other container's file and the second would create one beside it.
        const auto run = RunShell(scratch_.Path(), node.Address(), c.request,
                                  "open secret\ncreate private.qva\n");
        EXPECT_EQ(run.status, 1) << run.output;
        EXPECT_NE(run.output.find(c.refusal), std::string::npos) << run.output;
    }
    ExpectSentinelsKept();
    // "clink" leads to root/other, so following it for the "new" request would have made the
    // folder here.
    EXPECT_FALSE(std::filesystem::exists(root_ + "/other/new"));
}

}  // namespace
