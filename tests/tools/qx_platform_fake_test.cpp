// The container platform's programs as the stand-in gives them, run through
// the agent's runner as the container node runs them: each call logged with
// its arguments escaped, the registry read and updated, bind mounts made and
// undone for real, quota dumps kept, and the failure table obeyed.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <string>

#include "platform/container/registry/registry.h"
#include "platform/container/runner/exec.h"
#include "tests/support/fake_platform_root.h"

namespace {

struct ProgramRun {
    int exit_code;
    std::string out;
    std::string err;
};

// Uses a new runner for each call, so the output read back belongs to this call alone. What
// persists between calls is what the programs themselves stored under the fake root.
ProgramRun RunProgram(std::initializer_list<const char*> texts) {
    QXL::HWExec runner;
    QXL::ExecutionArgs args;
    for (const char* text : texts) {
        args.push_back(text, true);
    }
    const int status = runner.execWithOutputError(args, 0, 80000);
    // The exit code sits in the second byte of the status: 0x0b00 gives 11. The runner's output
    // selectors are 2 for what the program printed and 4 for its error text; they are not
    // descriptor numbers.
    return ProgramRun{(status & 0xff00) >> 8, runner.getOutput(2), runner.getOutput(4)};
}

class QxPlatformFakeTest : public ::testing::Test {
protected:
    // Call it again after each program run: the returned record is a copy and does not follow
    // later changes. A failed load marks the test as failed but still returns the record, since
    // EXPECT does not stop the test.
    ContainerPlatform::ContainerRecord Record(unsigned veid) {
        ContainerPlatform::ContainerRecord record;
        std::string error;
        EXPECT_EQ(ContainerPlatform::LoadContainer(veid, &record, &error), 0) << error;
        return record;
    }

    // GoogleTest builds a new fixture object for each test, so containers, log lines and failure
    // rules do not carry over. The fixed log indexes and the exact log size checked below depend
    // on this.
    test::FakePlatformRoot root_{QX_PLATFORM_FAKE_PATH};
};

TEST_F(QxPlatformFakeTest, StatusSetAndTheEscapedLog) {
    root_.AddContainer(101, ContainerPlatform::kStatusDown, 4);
    root_.AddContainer(102, ContainerPlatform::kStatusRunning, 4);

    const struct {
        const char* veid;
        const char* line;
    } states[] = {{"101", "VEID 101 exist unmounted down\n"},
                  {"102", "VEID 102 exist mounted running\n"},
                  {"103", "VEID 103 deleted unmounted down\n"}};
    // 103 was never added, yet asking for its status succeeds and reports it as deleted; absence
    // is an answer here, not an error.
    for (const auto& state : states) {
        const ProgramRun run = RunProgram({"/usr/sbin/qxctl", "--skiplock", "status", state.veid});
        EXPECT_EQ(run.exit_code, 0) << run.err;
        EXPECT_EQ(run.out, state.line);
    }

    ProgramRun run = RunProgram({"/usr/sbin/qxctl", "--skiplock", "set", "101", "--name", "my \"web\" $x", "--save"});
    ASSERT_EQ(run.exit_code, 0) << run.err;
    // Spaces, quotes and a dollar sign must survive both the command line and the registry's
    // stored form unchanged.
    EXPECT_EQ(Record(101).name, "my \"web\" $x");
    run = RunProgram({"/usr/sbin/qxctl", "--skiplock", "set", "101", "--applyconfig_map", "name",
                      "--disk-space", "100:200", "--save"});
    ASSERT_EQ(run.exit_code, 0) << run.err;
    // The option --disk-space is found under the key DISK_SPACE: upper case, with the dash turned
    // into an underscore.
    EXPECT_EQ(Record(101).values["DISK_SPACE"], "100:200");

    // Refused: a bad number, a key that is not one, a value over two lines,
    // the state, an unknown command.
    for (auto args : {std::initializer_list<const char*>{"/usr/sbin/qxctl", "status", "../101"},
                      {"/usr/sbin/qxctl", "set", "101", "--na;me", "x"},
                      {"/usr/sbin/qxctl", "set", "101", "--name", "a\nb"},
                      {"/usr/sbin/qxctl", "set", "101", "--status", "6"},
                      {"/usr/sbin/qxctl", "set", "999", "--name", "x"},
                      {"/usr/sbin/qxctl", "destroy", "101"}}) {
        // The failure message prints the third word, so each list needs at least three.
        EXPECT_NE(RunProgram(args).exit_code, 0) << *(args.begin() + 2);
    }
    // Several refused calls aimed at 101 itself, so its old name and state show that a refusal
    // writes nothing.
    EXPECT_EQ(Record(101).name, "my \"web\" $x");
    EXPECT_EQ(Record(101).status, ContainerPlatform::kStatusDown);

    const auto log = root_.LogLines();
    ASSERT_GE(log.size(), 5u);
    // Indexes follow call order: 0 to 2 are the status calls, 3 and 4 the accepted sets, 5 onwards
    // the refused ones. The program's folder is dropped, and special characters become \x and two
    // hex digits, so a space in a line separates arguments and a newline cannot split an entry.
    EXPECT_EQ(log[0], "qxctl --skiplock status 101");
    EXPECT_EQ(log[3], "qxctl --skiplock set 101 --name my\\x20\\x22web\\x22\\x20\\x24x --save");
    EXPECT_EQ(log[6], "qxctl set 101 --na\\x3bme x");
    EXPECT_EQ(log[7], "qxctl set 101 --name a\\x0ab");
}

TEST_F(QxPlatformFakeTest, QuotaStatesAndDumpRoundTrip) {
    root_.AddContainer(101, ContainerPlatform::kStatusRunning, 4);
    // A quota that runs until init stops it; stat of a stopped one exits 11.
    const struct {
        // The braces that initialize the array keep each list's backing storage alive as long as
        // the array. A list assigned from a temporary later would dangle.
        std::initializer_list<const char*> args;
        int exit_code;
    } steps[] = {
        {{"/usr/sbin/qxquota", "stat", "101"}, 0},
        {{"/usr/sbin/qxquota", "-q", "init", "101", "-R", "-p", "/q", "-b", "1", "-s", "1"}, 0},
        {{"/usr/sbin/qxquota", "stat", "101"}, 11},
        {{"/usr/sbin/qxquota", "on", "101", "-R", "-p", "/q"}, 0},
        {{"/usr/sbin/qxquota", "stat", "101"}, 0},
        {{"/usr/sbin/qxquota", "off", "101"}, 0},
        {{"/usr/sbin/qxquota", "stat", "101"}, 11},
        {{"/usr/sbin/qxquota", "stat", "555"}, 3},
        {{"/usr/sbin/qxquota", "grow", "101"}, 2},
    };
    // Order matters: a running container starts with its quota on, init leaves it off (11), on
    // gives 0 again and off returns it to 11. 555 was never added, hence 3, and the unknown word
    // grow gives 2.
    for (const auto& step : steps) {
        EXPECT_EQ(RunProgram(step.args).exit_code, step.exit_code) << *(step.args.begin() + 1);
    }

    QXL::HWExec runner;
    QXL::ExecutionArgs load;
    load.push_back("/usr/sbin/qxdqload", false);
    load.push_back("101", false);
    load.push_back("-UTG", false);
    ASSERT_EQ(runner.exec(1, load, nullptr), 0);
    const std::string dump = "ugid 0 1 2\nugid 1000 5 6\n";
    ASSERT_EQ(runner.puts(dump.data(), dump.size()), 0);
    // Close the input before waiting: a child that reads to the end of its input would otherwise
    // wait for more while this side waits for it to exit.
    runner.closefd(1);
    ASSERT_EQ(runner.wait(), 0) << runner.getOutput(4);

    const ProgramRun run = RunProgram({"/usr/sbin/qxdqdump", "101", "-UTG"});
    ASSERT_EQ(run.exit_code, 0) << run.err;
    // The dump must come back byte for byte, including line order and the final newline.
    EXPECT_EQ(run.out, dump);
    EXPECT_EQ(RunProgram({"/usr/sbin/qxcache", "--skiplock", "--cachearea", "101"}).exit_code, 0);
    EXPECT_EQ(RunProgram({"/usr/sbin/qxcache", "--skiplock", "--cachearea", "109"}).exit_code, 3);
    EXPECT_EQ(RunProgram({"/usr/sbin/qxcache", "101"}).exit_code, 2);
}

TEST_F(QxPlatformFakeTest, FailureTableMatchesTheLoggedLine) {
    root_.AddContainer(101, ContainerPlatform::kStatusRunning, 4);
    root_.AddContainer(102, ContainerPlatform::kStatusRunning, 4);
    // A rule is an exit code, a pattern and an optional message, split by tabs. The first three
    // entries must be ignored: the one starting with x would otherwise match the plain status call
    // below, which expects 0. Patterns are written against the escaped log line, so the space in
    // "a b" appears as \x20.
    root_.SetFailures({"# comment", "bad line", "x\tqxctl *\tnot a status",
                       "11\tqxquota stat 101\tquota off", "7\tqxdqdump 10[12] *",
                       "5\tqxctl --skiplock set 102 --name a\\x20b*\tno spaces"});
    const struct {
        std::initializer_list<const char*> args;
        int exit_code;
        const char* err;
    } cases[] = {
        {{"/usr/sbin/qxquota", "stat", "101"}, 11, "quota off\n"},
        {{"/usr/sbin/qxquota", "stat", "102"}, 0, ""},
        {{"/usr/sbin/qxdqdump", "102", "-UTG"}, 7, ""},
        {{"/usr/sbin/qxctl", "--skiplock", "set", "102", "--name", "a b", "--save"}, 5, "no spaces\n"},
        {{"/usr/sbin/qxctl", "--skiplock", "status", "101"}, 0, ""},
    };
    // 10[12] covers 102, so its dump fails with 7 and, having no message, prints nothing. Where a
    // rule has a message, it arrives with a newline added.
    for (const auto& c : cases) {
        const ProgramRun run = RunProgram(c.args);
        EXPECT_EQ(run.exit_code, c.exit_code) << *(c.args.begin() + 1);
        EXPECT_EQ(run.err, c.err);
    }
    EXPECT_EQ(Record(102).name, "ct102");  // a failed line changes nothing
    EXPECT_EQ(root_.LogLines().size(), 5u);  // failed calls are logged too
}

TEST_F(QxPlatformFakeTest, MountStartUmountStopBindTheRootForReal) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "bind mounts need root (CI runs as root)";
    }
    const std::string private4 = root_.AddContainer(101, ContainerPlatform::kStatusDown, 4);
    const std::string private3 = root_.AddContainer(102, ContainerPlatform::kStatusDown, 3);
    // The two layouts keep the root in different places: fs/root for layout 4, root for layout 3.
    // Different words in the markers show which tree is bound.
    std::ofstream(private4 + "/fs/root/marker") << "four";
    std::ofstream(private3 + "/root/marker") << "three";
    const std::string root4 = Record(101).root, root3 = Record(102).root;
    // Returns an empty string when the file cannot be opened, which is how the checks below
    // recognise that the bind is gone. It reads one word, so markers must not contain spaces.
    auto marker = [](const std::string& root) {
        std::ifstream in(root + "/marker");
        std::string text;
        in >> text;
        return text;
    };

    ASSERT_EQ(RunProgram({"/usr/sbin/qxctl", "--skiplock", "mount", "101"}).exit_code, 0);
    EXPECT_EQ(marker(root4), "four");
    EXPECT_EQ(Record(101).status, ContainerPlatform::kStatusMounted);
    // Mounted is a state between down and running: a second mount is refused, and so is stop,
    // because nothing runs yet.
    EXPECT_NE(RunProgram({"/usr/sbin/qxctl", "--skiplock", "mount", "101"}).exit_code, 0);
    EXPECT_NE(RunProgram({"/usr/sbin/qxctl", "--skiplock", "stop", "101"}).exit_code, 0);
    ASSERT_EQ(RunProgram({"/usr/sbin/qxctl", "--skiplock", "umount", "101"}).exit_code, 0);
    EXPECT_EQ(marker(root4), "");
    EXPECT_EQ(Record(101).status, ContainerPlatform::kStatusDown);

    // Start works straight from down and binds the root itself, with no mount call first.
    ASSERT_EQ(RunProgram({"/usr/sbin/qxctl", "--skiplock", "start", "102"}).exit_code, 0);
    EXPECT_EQ(marker(root3), "three");
    EXPECT_EQ(RunProgram({"/usr/sbin/qxctl", "--skiplock", "status", "102"}).out,
              "VEID 102 exist mounted running\n");
    // While running, both umount and convert are refused; stop has to come first, and it also
    // undoes the bind.
    EXPECT_NE(RunProgram({"/usr/sbin/qxctl", "--skiplock", "umount", "102"}).exit_code, 0);
    EXPECT_NE(RunProgram({"/usr/sbin/qxctl", "--skiplock", "convert", "102", "--velayout", "4"}).exit_code,
              0);
    ASSERT_EQ(RunProgram({"/usr/sbin/qxctl", "--skiplock", "stop", "102"}).exit_code, 0);
    EXPECT_EQ(marker(root3), "");
    ASSERT_EQ(RunProgram({"/usr/sbin/qxctl", "--skiplock", "convert", "102", "--velayout", "4"}).exit_code,
              0);
    EXPECT_EQ(Record(102).layout, 4);
    ASSERT_EQ(RunProgram({"/usr/sbin/qxctl", "--skiplock", "mount", "102"}).exit_code, 0);
    EXPECT_EQ(marker(root3), "three");  // now from fs/root
    ASSERT_EQ(RunProgram({"/usr/sbin/qxctl", "--skiplock", "umount", "102"}).exit_code, 0);
}

TEST_F(QxPlatformFakeTest, ConvertMovesTheTreeIntoFsAndNeverGoesBack) {
    const std::string private3 = root_.AddContainer(102, ContainerPlatform::kStatusDown, 3);
    // A nested folder checks that cow moves with its contents, not just as an empty top folder.
    std::filesystem::create_directories(private3 + "/cow/x");
    std::ofstream(private3 + "/root/marker") << "three";
    std::ofstream(private3 + "/ve.conf") << "NAME=\"stays\"\n";

    ASSERT_EQ(RunProgram({"/usr/sbin/qxctl", "--skiplock", "convert", "102", "--velayout", "4"}).exit_code, 0);
    EXPECT_EQ(Record(102).layout, 4);
    EXPECT_TRUE(std::filesystem::exists(private3 + "/fs/root/marker"));
    EXPECT_TRUE(std::filesystem::is_directory(private3 + "/fs/cow/x"));
    // The tree is moved, not copied: the old root is gone, while ve.conf stays at the top of the
    // private area.
    EXPECT_FALSE(std::filesystem::exists(private3 + "/root"));
    EXPECT_TRUE(std::filesystem::exists(private3 + "/ve.conf"));

    // Again to 4: nothing moves; back to 3: refused, nothing changes.
    ASSERT_EQ(RunProgram({"/usr/sbin/qxctl", "--skiplock", "convert", "102", "--velayout", "4"}).exit_code, 0);
    EXPECT_TRUE(std::filesystem::exists(private3 + "/fs/root/marker"));
    const ProgramRun back = RunProgram({"/usr/sbin/qxctl", "--skiplock", "convert", "102", "--velayout", "3"});
    EXPECT_EQ(back.exit_code, 1);
    EXPECT_NE(back.err.find("cannot go back"), std::string::npos) << back.err;
    // The refusal must leave the recorded layout and the files in agreement, both still at layout
    // 4.
    EXPECT_EQ(Record(102).layout, 4);
    EXPECT_TRUE(std::filesystem::exists(private3 + "/fs/root/marker"));
}

}  // namespace
