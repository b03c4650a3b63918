// What qva says and how it ends: items that cannot be backed up or restored
// are passed over, named, and end the command with status 3 (or stop it with
// --on-error stop); archives that are cut, incomplete or behind a password
// are said for what they are.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <fstream>
#include <string>
#include <vector>

#include "tests/tools/tool_files.h"
#include "run_tool.h"
#include "tests/support/temp_dir.h"

namespace {

using tools_test::ReadFile;
using tools_test::WriteFile;
using tools_test::Letters;

namespace fs = std::filesystem;
using tools_test::run_result;

bool Has(const run_result& run, const std::string& text) {
    return run.output.find(text) != std::string::npos;
}

class QvaMessagesTest : public ::testing::Test {
  protected:
    void SetUp() override {
        tree_ = scratch_ / "tree";
        out_ = scratch_ / "out";
        ASSERT_EQ(::mkdir(tree_.c_str(), 0755), 0);
        ASSERT_EQ(::mkdir(out_.c_str(), 0777), 0);
        ASSERT_EQ(::chmod(out_.c_str(), 0777), 0);
        archive_ = out_ + "/private.qva";
    }

    run_result Qva(const std::vector<std::string>& arguments, const std::string& prefix = "") {
        return tools_test::RunTool(QVA_PATH, arguments, prefix);
    }

    test::TempDir scratch_;
    std::string tree_;
    std::string out_;
    std::string archive_;
};

// A file the backup cannot read is passed over and named; the point holds
// everything else and the command ends with 3. With --on-error stop it fails
// and names the file, not only the archive.
TEST_F(QvaMessagesTest, AnUnreadableSourceItemIsSkippedAndNamed) {
    WriteFile(tree_ + "/good", "good");
    WriteFile(tree_ + "/locked", "locked");
    ASSERT_EQ(::chmod((tree_ + "/locked").c_str(), 0), 0);
    // Permissions hold for everybody but root: as root, qva runs as nobody.
    const std::string prefix =
        ::geteuid() == 0 ? "setpriv --reuid=65534 --regid=65534 --clear-groups" : "";
    if (!prefix.empty() && std::system("command -v setpriv >/dev/null") != 0) {
        GTEST_SKIP() << "running as root without setpriv: no file is unreadable";
    }
    const struct {
        const char* name;
        std::vector<std::string> command;
        int status;
    } cases[] = {
        {.name = "create", .command = {"create", archive_, tree_}, .status = 3},
        {.name = "append", .command = {"append", archive_, tree_}, .status = 3},
        {.name = "create, stop", .command = {"create", out_ + "/stop.qva", tree_, "--on-error",
                                             "stop"}, .status = 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const run_result run = Qva(c.command, prefix);
        EXPECT_EQ(run.status, c.status) << run.output;
        EXPECT_TRUE(Has(run, tree_ + "/locked: ")) << run.output;
        EXPECT_TRUE(Has(run, "errno 13")) << run.output;
        if (c.status == 3) {
            EXPECT_TRUE(Has(run, "1 item skipped")) << run.output;
        }
    }
    EXPECT_FALSE(fs::exists(out_ + "/stop.qva"));
    const run_result listed = Qva({"list", archive_, "--items"});
    EXPECT_EQ(listed.status, 0) << listed.output;
    EXPECT_TRUE(Has(listed, "/good")) << listed.output;
    EXPECT_FALSE(Has(listed, "/locked")) << listed.output;
    EXPECT_TRUE(Has(Qva({"verify", archive_}), "2 points verified"));
}

// A damaged item fails alone: the rest of the point is restored, the item is
// named, and the restore ends with 3, never 0; with --on-error stop it fails
// and leaves no tree.
TEST_F(QvaMessagesTest, ARestorePastADamagedItemNamesItAndNeverSucceeds) {
    WriteFile(tree_ + "/a_small", "small");
    WriteFile(tree_ + "/z_big", Letters(400000, 5));
    ASSERT_EQ(Qva({"create", archive_, tree_}).status, 0);
    // Garbage across the middle of the big file's compressed data.
    std::string bytes = ReadFile(archive_);
    ASSERT_GT(bytes.size(), 90000u);
    for (std::size_t i = bytes.size() / 2; i < bytes.size() / 2 + 4096; ++i) {
        bytes[i] = static_cast<char>(0xFF);
    }
    WriteFile(archive_, bytes);
    const std::string real = fs::canonical(tree_).string();

    const std::string target = scratch_ / "restored";
    run_result run = Qva({"restore", archive_, "0", target});
    EXPECT_EQ(run.status, 3) << run.output;
    EXPECT_TRUE(Has(run, "skipped " + target + real + "/z_big: ")) << run.output;
    EXPECT_TRUE(Has(run, "(0x4000D)")) << run.output;
    EXPECT_EQ(ReadFile(target + real + "/a_small"), "small");
    EXPECT_FALSE(fs::exists(target + real + "/z_big"));

    const std::string stopped = scratch_ / "stopped";
    run = Qva({"restore", archive_, "0", stopped, "--on-error", "stop"});
    EXPECT_EQ(run.status, 1) << run.output;
    EXPECT_TRUE(Has(run, "z_big")) << run.output;
    EXPECT_FALSE(fs::exists(stopped + real + "/a_small"));
}

// An archive that cannot be read says what the user has in words, with the
// engine's code at the end of the line: a cut or unfinished archive, a missing
// volume, a file that is no archive, a password that is wrong or missing, a
// point that is not there.
TEST_F(QvaMessagesTest, WhatIsWrongWithAnArchiveIsSaidInWords) {
    WriteFile(tree_ + "/a", Letters(300000, 7));
    const std::string split = out_ + "/split.qva";
    ASSERT_EQ(Qva({"create", split, tree_, "--split", "24K"}).status, 0);
    int volumes = 0;
    while (fs::exists(out_ + "/split" + std::to_string(volumes + 1) + ".qva")) {
        ++volumes;
    }
    ASSERT_GE(volumes, 4);
    const std::string last = out_ + "/split" + std::to_string(volumes) + ".qva";
    const std::string single = out_ + "/single.qva";
    ASSERT_EQ(Qva({"create", single, tree_}).status, 0);
    const std::string password = scratch_ / "password";
    WriteFile(password, "right\n");
    const std::string locked = out_ + "/locked.qva";
    ASSERT_EQ(Qva({"create", locked, tree_, "--password-file", password}).status, 0);
    const std::string wrong = scratch_ / "wrong";
    WriteFile(wrong, "guess\n");
    const std::string empty = scratch_ / "empty";
    WriteFile(empty, "\n");

    // Each case changes a copy of what was made.
    const struct {
        const char* name;
        std::function<void()> damage;
        std::vector<std::string> command;
        std::string said;
    } cases[] = {
        {.name = "a single archive cut short",
         .damage = [&] { fs::resize_file(single, fs::file_size(single) / 2); },
         .command = {"list", single},
         .said = "the archive is incomplete: its last volume is missing, or was cut short, or the "
                 "run that wrote it never finished (0x40012)"},
        {.name = "a missing middle volume",
         .damage = [&] { fs::remove(out_ + "/split3.qva"); },
         .command = {"verify", split},
         .said = "the archive is incomplete: volume 3 of " + std::to_string(volumes) +
                 " is missing (0x40012)"},
        {.name = "a create that never finished (no last volume)",
         .damage = [&] { fs::remove(last); },
         .command = {"restore", split, "0", scratch_ / "restored"},
         .said = "the archive is incomplete: its last volume is missing"},
        {.name = "a text file",
         .damage = [&] { WriteFile(single, "a shopping list\n"); },
         .command = {"list", single},
         .said = "\"" + single + "\" is not an archive (0x4000D)"},
        {.name = "an empty file",
         .damage = [&] { WriteFile(single, ""); },
         .command = {"ls", single, "0"},
         .said = "\"" + single + "\" is not an archive (0x4000D)"},
        {.name = "no password", .damage = [] {}, .command = {"list", locked},
         .said = "wrong password: the archive has one, give it with --password-file (0x40014)"},
        {.name = "a wrong password", .damage = [] {},
         .command = {"cat", locked, "0", "x", "--password-file", wrong},
         .said = locked + ": wrong password (0x40014)"},
        {.name = "no password to append", .damage = [] {},
         .command = {"append", locked, tree_},
         .said = "wrong password: the archive has one, give it with --password-file (0x40014)"},
        {.name = "an empty password file", .damage = [] {},
         .command = {"create", out_ + "/new.qva", tree_, "--password-file", empty},
         .said = empty + ": the password file is empty: no password was given (0x40002)"},
        {.name = "clone of a missing point", .damage = [] {},
         .command = {"clone", locked, "0,4", out_ + "/copy.qva", "--password-file", password},
         .said = "the archive has no point 4 (its points are 0 to 0) (0x17000A)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        c.damage();
        const run_result run = Qva(c.command);
        EXPECT_EQ(run.status, 1) << run.output;
        EXPECT_TRUE(Has(run, c.said)) << run.output;
        EXPECT_FALSE(Has(run, "This is not the last volume")) << run.output;
    }
    EXPECT_FALSE(fs::exists(out_ + "/new.qva"));
    EXPECT_FALSE(fs::exists(out_ + "/copy.qva"));
    EXPECT_FALSE(fs::exists(scratch_ / "restored"));
}

}  // namespace
