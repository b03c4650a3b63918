// qva restore killed with SIGKILL at several moments, into a fresh folder and
// over a restore of an earlier point: no final name ever holds a file whose
// bytes are not the archive's (or, over the earlier restore, that point's),
// and the next restore into the same target, with --keep-newer, removes what
// the killed one left, says how much, and ends with the point's tree.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "tests/tools/tool_files.h"
#include "run_tool.h"
#include "tests/support/temp_dir.h"

namespace {

using tools_test::ReadFile;
using tools_test::WriteFile;

namespace fs = std::filesystem;

// The regular files below root under final names (no component holds the
// work names' tilde), each with its bytes.
std::map<std::string, std::string> FinalFiles(const std::string& root) {
    std::map<std::string, std::string> files;
    std::error_code error;
    for (auto it = fs::recursive_directory_iterator(root, error);
         it != fs::recursive_directory_iterator(); it.increment(error)) {
        const std::string relative = it->path().lexically_relative(root).string();
        if (relative.find('~') != std::string::npos) {
            it.disable_recursion_pending();
            continue;
        }
        if (it->is_regular_file(error) && !it->is_symlink(error)) {
            files[relative] = ReadFile(it->path().string());
        }
    }
    return files;
}

// Names of work items and journals left below root.
std::vector<std::string> Leftovers(const std::string& root) {
    std::vector<std::string> found;
    std::error_code error;
    for (auto it = fs::recursive_directory_iterator(root, error);
         it != fs::recursive_directory_iterator(); it.increment(error)) {
        const std::string name = it->path().filename().string();
        if (name.find('~') != std::string::npos || name.rfind(".qva-restore-", 0) == 0) {
            found.push_back(it->path().lexically_relative(root).string());
            it.disable_recursion_pending();
        }
    }
    return found;
}

// Regular files below root under work names or inside work folders: what a
// run has written so far.
std::size_t WrittenSoFar(const std::string& root) {
    std::size_t count = 0;
    std::error_code error;
    for (auto it = fs::recursive_directory_iterator(root, error);
         it != fs::recursive_directory_iterator(); it.increment(error)) {
        if (it->is_regular_file(error) &&
            it->path().lexically_relative(root).string().find('~') != std::string::npos) {
            ++count;
        }
    }
    return count;
}

// A run of qva in the background, its output into a file.
class Background {
  public:
    Background(const std::vector<std::string>& arguments, const std::string& log) {
        pid_ = ::fork();
        if (pid_ == 0) {
            const int out = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            ::dup2(out, 1);
            ::dup2(out, 2);
            std::vector<char*> argv;
            argv.push_back(const_cast<char*>(QVA_PATH));
            for (const std::string& argument : arguments) {
                argv.push_back(const_cast<char*>(argument.c_str()));
            }
            argv.push_back(nullptr);
            ::execv(QVA_PATH, argv.data());
            ::_exit(127);
        }
    }
    // Kills the run (if it still runs) and waits for it; true when it was
    // still running.
    bool Kill() {
        const bool running = ::waitpid(pid_, &status_, WNOHANG) == 0;
        if (running) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, &status_, 0);
        }
        return running;
    }
    bool Running() { return ::waitpid(pid_, &status_, WNOHANG) == 0; }

  private:
    pid_t pid_ = -1;
    int status_ = 0;
};

class QvaRestoreKill : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_FALSE(scratch_.Path().empty());
        tree_ = scratch_.Path() + "/tree";
        archive_ = scratch_.Path() + "/out/private.qva";
        fs::create_directories(scratch_.Path() + "/out");
        // Enough items that the moments below fall inside the walk and the
        // commit: folders of small files (the writers' share) and a few
        // larger ones.
        for (int folder = 0; folder < 8; ++folder) {
            const std::string dir = tree_ + "/d" + std::to_string(folder);
            fs::create_directories(dir);
            for (int file = 0; file < 60; ++file) {
                WriteFile(dir + "/f" + std::to_string(file),
                          Bytes(500 + 97 * file, folder * 100 + file, "first"));
            }
        }
        for (int big = 0; big < 2; ++big) {
            WriteFile(tree_ + "/big" + std::to_string(big), Bytes(2 << 20, big, "first"));
        }
        ASSERT_EQ(tools_test::RunTool(QVA_PATH, {"create", archive_, tree_}).status, 0);
        real_ = fs::canonical(tree_).string();
        first_ = FinalFiles(tree_);
        // The second point: every file changed (and newer), one folder more.
        for (auto& [path, bytes] : first_) {
            WriteFile(tree_ + "/" + path, Bytes(bytes.size() + 11, static_cast<int>(path.size()),
                                                path + " second"));
        }
        fs::create_directories(tree_ + "/added/deeper");
        for (int file = 0; file < 40; ++file) {
            WriteFile(tree_ + "/added/deeper/n" + std::to_string(file), Bytes(700, file, "added"));
        }
        const auto later = fs::file_time_type::clock::now() + std::chrono::hours(1);
        for (const auto& entry : fs::recursive_directory_iterator(tree_)) {
            if (entry.is_regular_file()) {
                fs::last_write_time(entry.path(), later);
            }
        }
        ASSERT_EQ(tools_test::RunTool(QVA_PATH, {"append", archive_, tree_}).status, 0);
        second_ = FinalFiles(tree_);
    }

    static std::string Bytes(std::size_t size, int seed, const std::string& text) {
        std::string out;
        out.reserve(size);
        std::uint32_t state = static_cast<std::uint32_t>(seed) * 2654435761u + 1;
        while (out.size() < size) {
            state = state * 1103515245u + 12345u;
            out += text;
            out.push_back(static_cast<char>('a' + (state >> 27)));
        }
        out.resize(size);
        return out;
    }

    // Every final name below target holds the second point's bytes, or (over
    // the first point's restore) the first's.
    void ExpectOnlyWholeFiles(const std::string& target, bool overFirst) {
        for (const auto& [path, bytes] : FinalFiles(target + real_)) {
            SCOPED_TRACE(path);
            const auto second = second_.find(path);
            const auto first = first_.find(path);
            const bool isSecond = second != second_.end() && second->second == bytes;
            const bool isFirst = overFirst && first != first_.end() && first->second == bytes;
            EXPECT_TRUE(isSecond || isFirst) << bytes.size() << " bytes";
        }
    }

    test::TempDir scratch_;
    std::string tree_;
    std::string archive_;
    std::string real_;
    std::map<std::string, std::string> first_;
    std::map<std::string, std::string> second_;
};

TEST_F(QvaRestoreKill, AKilledRestoreLeavesNoPartialFileAndTheNextCleansUp) {
    const std::string target = scratch_.Path() + "/target";
    const std::string log = scratch_.Path() + "/log";
    ASSERT_EQ(tools_test::RunTool(QVA_PATH, {"restore", archive_, "1", target}).status, 0);
    ASSERT_EQ(FinalFiles(target + real_), second_);

    // A moment: as soon as the run has written that share of the point's
    // files under work names (0: as soon as its journal shows), or
    // (negative) as soon as the first final name of the second point shows,
    // that is, in the commit.
    const double moments[] = {0, 0.3, 0.7, -1};
    int leftBehind = 0;
    for (const bool overFirst : {false, true}) {
        for (const double moment : moments) {
            SCOPED_TRACE(std::string(overFirst ? "over the first point" : "into a fresh folder") +
                         ", moment " + std::to_string(moment));
            // On a loaded machine the watcher can wake after the run ended;
            // such a try proves nothing, so a moment before the commit is
            // tried again (each try is checked in full).
            for (int attempt = 0; attempt < 3; ++attempt) {
                fs::remove_all(target);
                if (overFirst) {
                    ASSERT_EQ(
                        tools_test::RunTool(QVA_PATH, {"restore", archive_, "0", target}).status,
                        0);
                }
                Background run({"restore", archive_, "1", target}, log);
                if (moment == 0) {
                    while (run.Running() && Leftovers(target).empty()) {
                        std::this_thread::sleep_for(std::chrono::microseconds(200));
                    }
                } else if (moment > 0) {
                    const auto files = static_cast<std::size_t>(moment * second_.size());
                    while (run.Running() && WrittenSoFar(target) < files) {
                        std::this_thread::sleep_for(std::chrono::microseconds(500));
                    }
                } else {
                    // The commit: the first final name that holds the second point.
                    const std::string watched = target + real_ + "/d7/f59";
                    const std::string wanted = second_.at("d7/f59");
                    const std::string fresh = target + real_ + "/big0";
                    while (run.Running() &&
                           !(overFirst ? ReadFile(watched) == wanted : fs::exists(fresh))) {
                        std::this_thread::sleep_for(std::chrono::microseconds(200));
                    }
                }
                run.Kill();
                ExpectOnlyWholeFiles(target, overFirst);
                // Work names (a journal alone, of a run killed after its last
                // rename, goes without a word).
                bool left = false;
                for (const std::string& name : Leftovers(target)) {
                    left = left || name.find('~') != std::string::npos;
                }
                leftBehind += left ? 1 : 0;

                // The next run cleans up after it; --keep-newer keeps nothing the
                // killed one left.
                const tools_test::run_result next = tools_test::RunTool(
                    QVA_PATH, {"restore", archive_, "1", target, "--keep-newer"});
                ASSERT_EQ(next.status, 0) << next.output;
                EXPECT_EQ(next.output.find("left by an interrupted restore") != std::string::npos,
                          left)
                    << next.output;
                EXPECT_EQ(FinalFiles(target + real_), second_);
                EXPECT_TRUE(Leftovers(target).empty());
                if (left || moment < 0) {
                    break;
                }
            }
        }
    }
    // The moments fell inside runs, not after them.
    EXPECT_GE(leftBehind, 4);
}

}  // namespace
