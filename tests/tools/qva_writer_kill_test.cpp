// qva create, append and clone killed with SIGKILL at several moments of their
// run: no file beside the archive is touched, the archive reads as it was
// before (append: its earlier points list, verify and restore) or says that it
// is incomplete or no archive (never a silent success), and the same command
// run again succeeds.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/tools/tool_files.h"
#include "run_tool.h"
#include "tests/support/temp_dir.h"

extern char** environ;

namespace {

using tools_test::ReadFile;
using tools_test::WriteFile;
using tools_test::Letters;

namespace fs = std::filesystem;
using tools_test::run_result;

run_result Qva(const std::vector<std::string>& arguments) {
    return tools_test::RunTool(QVA_PATH, arguments);
}

bool Has(const run_result& run, const std::string& text) {
    return run.output.find(text) != std::string::npos;
}

// Starts qva with arguments (its output dropped), kills it after delay and
// waits for it; false when it had ended by itself.
bool KillAfter(const std::vector<std::string>& arguments, std::chrono::milliseconds delay) {
    std::vector<std::string> words = {QVA_PATH};
    words.insert(words.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (std::string& word : words) {
        argv.push_back(word.data());
    }
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    const int spawned = ::posix_spawn(&pid, QVA_PATH, &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) {
        ADD_FAILURE() << "qva did not start";
        return false;
    }
    std::this_thread::sleep_for(delay);
    const bool killed = ::kill(pid, SIGKILL) == 0;
    int status = 0;
    ::waitpid(pid, &status, 0);
    return killed && WIFSIGNALED(status);
}

class QvaWriterKill : public ::testing::Test {
  protected:
    void SetUp() override {
        tree_ = scratch_ / "tree";
        ASSERT_EQ(::mkdir(tree_.c_str(), 0755), 0);
        WriteFile(tree_ + "/a", Letters(3 << 19, 1));
        WriteFile(tree_ + "/b", "small");
    }

    test::TempDir scratch_;
    std::string tree_;
};

TEST_F(QvaWriterKill, AKilledWriterLeavesTheOldArchiveOrASayableOneAndTheNextRunSucceeds) {
    const std::string source = scratch_ / "source.qva";
    ASSERT_EQ(Qva({"create", source, tree_, "--split", "256K"}).status, 0);
    // Before the lock, while the sources are read, while volumes are
    // written, near the end.
    const std::vector<std::chrono::milliseconds> moments = {
        std::chrono::milliseconds(300), std::chrono::milliseconds(900),
        std::chrono::milliseconds(1500)};
    const std::string other_bytes = [&] {
        const std::string path = scratch_ / "other.qva";
        EXPECT_EQ(Qva({"create", path, tree_ + "/b"}).status, 0);
        return ReadFile(path);
    }();
    enum class kind { create, append, clone };
    const struct {
        const char* name;
        kind what;
    } commands[] = {{"create", kind::create}, {"append", kind::append}, {"clone", kind::clone}};
    int round = 0;
    for (const auto& command : commands) {
        for (const auto moment : moments) {
            SCOPED_TRACE(std::string(command.name) + " killed after " +
                         std::to_string(moment.count()) + " ms");
            const std::string folder = scratch_ / ("run" + std::to_string(round++));
            ASSERT_EQ(::mkdir(folder.c_str(), 0755), 0);
            const std::string archive = folder + "/private.qva";
            // Files beside the archive that are not its own.
            const std::string notes = folder + "/private.qva.txt";
            WriteFile(notes, "notes");
            const std::string other = folder + "/other.qva";
            WriteFile(other, other_bytes);
            if (command.what == kind::append) {
                ASSERT_EQ(Qva({"create", archive, tree_ + "/b", "--split", "256K"}).status, 0);
            }
            std::vector<std::string> run;
            switch (command.what) {
                case kind::create:
                    run = {"create", archive, tree_, "--level", "10", "--split", "256K"};
                    break;
                case kind::append:
                    run = {"append", archive, tree_, "--level", "10"};
                    break;
                case kind::clone:
                    run = {"clone", source, "0", archive, "--level", "10"};
                    break;
            }
            const bool killed = KillAfter(run, moment);

            EXPECT_EQ(ReadFile(notes), "notes");
            EXPECT_EQ(ReadFile(other), other_bytes);
            const run_result listed = Qva({"list", archive});
            if (command.what == kind::append) {
                // The earlier point is always there, and reads back.
                EXPECT_EQ(listed.status, 0) << listed.output;
                const run_result verify = Qva({"verify", archive});
                EXPECT_EQ(verify.status, 0) << verify.output;
                const run_result restored =
                    Qva({"restore", archive, "0", folder + "/restored"});
                EXPECT_EQ(restored.status, 0) << restored.output;
            } else if (listed.status == 0) {
                // A run killed after its last rename (while it exits) has
                // finished its archive: one that lists must be whole.
                const run_result verified = Qva({"verify", archive});
                EXPECT_EQ(verified.status, 0) << (killed ? "killed: " : "") << verified.output;
            } else {
                EXPECT_EQ(listed.status, 1) << listed.output;
                EXPECT_TRUE(Has(listed, "incomplete") || Has(listed, "not an archive") ||
                            Has(listed, "does not exist"))
                    << listed.output;
            }
            // The same command again, over what the killed one left.
            const run_result again = Qva(run);
            EXPECT_EQ(again.status, 0) << again.output;
            const run_result verify = Qva({"verify", archive});
            EXPECT_EQ(verify.status, 0) << verify.output;
            EXPECT_EQ(ReadFile(notes), "notes");
            EXPECT_EQ(ReadFile(other), other_bytes);
        }
    }
}

}  // namespace
