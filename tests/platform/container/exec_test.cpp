// The program runner: arguments reach the program unchanged (no shell on the
// way), both outputs are read together so that large ones never stall, input
// written while the program answers never stalls either, a timeout kills the
// program's whole group and reaps it, and exit codes come back in the wait
// status's second byte.
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include "platform/agent/last_error.h"
#include "platform/container/platform_root.h"
#include "platform/container/runner/exec.h"
#include "tests/support/temp_dir.h"

namespace {

void Push(QXL::ExecutionArgs& args, std::initializer_list<const char*> texts) {
    for (const char* text : texts) {
        args.push_back(text, true);
    }
}

TEST(ProgramRunnerTest, ArgumentsReachTheProgramUnchanged) {
    QXL::HWExec runner;
    QXL::ExecutionArgs args;
    Push(args, {"printf", "[%s]\\n", "a b", "it's", "q\"x", "$HOME", "*", "; rm -rf /", "`id`", ""});
    ASSERT_EQ(runner.execWithOutputError(args, 0, 80000), 0) << runner.getOutput(4);
    EXPECT_EQ(runner.getOutput(2), "[a b]\n[it's]\n[q\"x]\n[$HOME]\n[*]\n[; rm -rf /]\n[`id`]\n[]\n");
}

TEST(ProgramRunnerTest, ExitCodesAndOutputs) {
    struct Case {
        const char* name;
        const char* script;
        bool keep_stdout;
        int exit_code;
        const char* out;
        const char* err;
    };
    const Case cases[] = {
        {.name = "success", .script = "echo out; echo err >&2", .keep_stdout = true, .exit_code = 0,
         .out = "out\n", .err = "err\n"},
        {.name = "stdout dropped", .script = "echo out; echo err >&2", .keep_stdout = false,
         .exit_code = 0, .out = "", .err = "err\n"},
        {.name = "exit code", .script = "echo bad >&2; exit 11", .keep_stdout = true, .exit_code = 11,
         .out = "", .err = "bad\n"},
        {.name = "no input", .script = "cat; exit 3", .keep_stdout = true, .exit_code = 3, .out = "",
         .err = ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QXL::HWExec runner;
        QXL::ExecutionArgs args;
        Push(args, {"/bin/sh", "-c", c.script});
        const int status = c.keep_stdout ? runner.execWithOutputError(args, 0, 80000)
                                         : runner.execWithError(args, 0, 80000);
        EXPECT_EQ((status & 0xff00) >> 8, c.exit_code);
        EXPECT_EQ(status == 0, c.exit_code == 0);
        EXPECT_EQ(runner.getOutput(2), c.out);
        EXPECT_EQ(runner.getOutput(4), c.err);
    }
}

TEST(ProgramRunnerTest, MissingProgramIsExitCode127WithTheReason) {
    QXL::HWExec runner;
    QXL::ExecutionArgs args;
    Push(args, {"/nonexistent/program", "x"});
    const int status = runner.execWithError(args, 0, 80000);
    EXPECT_EQ((status & 0xff00) >> 8, 127);
    EXPECT_NE(runner.getOutput(4).find("No such file"), std::string::npos) << runner.getOutput(4);

    QXL::ExecutionArgs empty;
    EXPECT_NE(runner.execWithError(empty, 0, 80000), 0);
}

TEST(ProgramRunnerTest, LargeOutputsOnBothPipesDoNotStall) {
    QXL::HWExec runner;
    QXL::ExecutionArgs args;
    // Each write is far beyond a pipe's buffer, and they alternate, so a
    // runner that read one pipe to its end first would wait for ever.
    Push(args, {"/bin/sh", "-c",
                "head -c 3000000 /dev/zero; head -c 2000000 /dev/zero >&2; head -c 1000000 /dev/zero"});
    ASSERT_EQ(runner.execWithOutputError(args, 0, 120000), 0);
    EXPECT_EQ(runner.getOutput(2).size(), 4000000u);
    EXPECT_EQ(runner.getOutput(4).size(), 2000000u);
}

TEST(ProgramRunnerTest, InputWrittenWhileTheProgramAnswers) {
    QXL::HWExec runner;
    QXL::ExecutionArgs args;
    Push(args, {"cat"});
    ASSERT_EQ(runner.exec(1, args, nullptr), 0);
    const std::string data(3 * 1024 * 1024, 'q');
    ASSERT_EQ(runner.puts(data.data(), data.size()), 0);
    EXPECT_EQ(runner.closefd(1), 0);
    EXPECT_EQ(runner.wait(), 0);
    EXPECT_EQ(runner.getOutput(2).size(), data.size());

    // A program that stops reading fails the write instead of ending us.
    QXL::ExecutionArgs closes;
    Push(closes, {"/bin/sh", "-c", "exec 0<&-; sleep 0.2"});
    ASSERT_EQ(runner.exec(1, closes, nullptr), 0);
    EXPECT_EQ(runner.puts(data.data(), data.size()), -1);
    EXPECT_EQ(runner.wait(), 0);
}

TEST(ProgramRunnerTest, TimeoutKillsTheGroupAndReaps) {
    QXL::HWExec runner;
    QXL::ExecutionArgs args;
    // The helper in the background holds the pipes too: it must die with the
    // group, or the run would wait for it.
    Push(args, {"/bin/sh", "-c", "sleep 60 & echo $! >&2; sleep 60"});
    const int status = runner.execWithError(args, 0, 300);
    ASSERT_TRUE(WIFSIGNALED(status));
    EXPECT_EQ(WTERMSIG(status), SIGKILL);
    EXPECT_NE(runner.getOutput(4).find("timeout"), std::string::npos);
    int ignored;
    EXPECT_EQ(::waitpid(runner.pid(), &ignored, WNOHANG), -1);  // reaped already
    EXPECT_EQ(errno, ECHILD);
    // The helper got SIGKILL with the group: it is gone or a zombie waiting
    // for whoever adopted it.
    const pid_t helper = std::atoi(runner.getOutput(4).c_str());
    ASSERT_GT(helper, 0);
    std::string state = "R";
    for (int tries = 0; tries < 100 && state != "Z" && state != "gone"; ++tries) {
        std::ifstream stat("/proc/" + std::to_string(helper) + "/stat");
        std::string pid_text, name;
        if (!(stat >> pid_text >> name >> state)) {
            state = "gone";
        } else if (state != "Z") {
            ::usleep(50000);
        }
    }
    EXPECT_TRUE(state == "Z" || state == "gone") << state;
}

TEST(ProgramRunnerTest, PlatformProgramsAreFoundBelowTheRootAndSeeTheirHostPath) {
    test::TempDir root{"qx_runner"};
    ASSERT_EQ(::mkdir((root / "usr").c_str(), 0755), 0);
    ASSERT_EQ(::mkdir((root / "usr/sbin").c_str(), 0755), 0);
    {
        std::ofstream script(root / "usr/sbin/qxctl");
        script << "#!/bin/sh\necho \"$0 $*\"\n";
    }
    ASSERT_EQ(::chmod((root / "usr/sbin/qxctl").c_str(), 0755), 0);
    ASSERT_EQ(ContainerPlatform::SetPlatformRoot(root.Path()), 0);

    QXL::QXLProcessMAgent manager;
    QXL::QXLProcessExecResult result;
    EXPECT_EQ(manager.execute({.args = {"/usr/sbin/qxctl", "--skiplock", "status", "101"}}, &result), 0);
    EXPECT_EQ(result.output, root.Path() + "/usr/sbin/qxctl --skiplock status 101\n");

    EXPECT_EQ(manager.execute({.args = {"/bin/sh", "-c", "echo nope >&2; exit 4"}}, &result), -1);
    EXPECT_EQ(result.exit_code, 4);
    EXPECT_NE(std::string(QXL::getErrorMessage()).find("nope"), std::string::npos);
    ASSERT_EQ(ContainerPlatform::SetPlatformRoot("/"), 0);
}

}  // namespace
