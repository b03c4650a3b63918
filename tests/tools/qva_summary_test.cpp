// What qva tells about a run beside its data: the closing line of every
// command (items, bytes read and stored, skipped items), the -v list of the
// items stored or restored, and the progress line, which never reaches
// standard output and ends at 100 %.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "run_tool.h"
#include "tests/support/temp_dir.h"
#include "tests/tools/tool_files.h"

namespace {

namespace fs = std::filesystem;
using tools_test::Letters;
using tools_test::ReadFile;
using tools_test::run_result;
using tools_test::WriteFile;

// The closing line, read back.
struct summary {
    bool found = false;
    std::string command;
    long long items = -1;
    std::string noun;
    double read = -1;
    double stored = -1;
    long long skipped = -1;
};

// "812 B" exactly, "3.0 kB" to a tenth; -1 for "-".
double Bytes(const std::string& text) {
    std::istringstream in(text);
    double value = -1;
    std::string unit;
    if (!(in >> value >> unit)) {
        return -1;
    }
    if (unit == "kB") {
        return value * 1e3;
    }
    if (unit == "MB") {
        return value * 1e6;
    }
    return unit == "B" ? value : -1;
}

// The closing line: "qva: COMMAND: done in T s, N items, R read, S stored,
// K items skipped".
summary ReadSummary(const std::string& errors) {
    summary out;
    const std::size_t done = errors.find(": done in ");
    const std::size_t start = errors.rfind("qva: ", done);
    if (done == std::string::npos || start == std::string::npos) {
        return out;
    }
    const std::size_t end = errors.find('\n', done);
    if (end == std::string::npos) {
        return out;
    }
    out.command = errors.substr(start + 5, done - start - 5);
    std::vector<std::string> parts;
    const std::string rest = errors.substr(done + 10, end - done - 10);
    for (std::size_t at = 0; at <= rest.size();) {
        std::size_t next = rest.find(", ", at);
        if (next == std::string::npos) {
            next = rest.size();
        }
        parts.push_back(rest.substr(at, next - at));
        at = next + 2;
    }
    const auto ends = [](const std::string& text, const std::string& tail) {
        return text.size() > tail.size() &&
               text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
    };
    if (parts.size() != 5 || !ends(parts[0], " s") || !ends(parts[2], " read") ||
        !ends(parts[3], " stored") || !ends(parts[4], " skipped")) {
        return out;
    }
    std::istringstream items(parts[1]);
    std::istringstream skipped(parts[4]);
    if (!(items >> out.items >> out.noun) || !(skipped >> out.skipped)) {
        return out;
    }
    out.read = Bytes(parts[2].substr(0, parts[2].size() - 5));
    out.stored = Bytes(parts[3].substr(0, parts[3].size() - 7));
    out.found = true;
    return out;
}

std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        out.push_back(line);
    }
    return out;
}

std::vector<std::string> Sorted(std::vector<std::string> lines) {
    std::sort(lines.begin(), lines.end());
    return lines;
}

class QvaSummaryTest : public ::testing::Test {
  protected:
    // tree/a.txt (5 bytes), tree/sub/b.txt (200 bytes): 205 bytes of data in
    // four items below the folders that lead to the tree.
    void SetUp() override {
        tree_ = scratch_ / "tree";
        ASSERT_EQ(::mkdir(tree_.c_str(), 0755), 0);
        ASSERT_EQ(::mkdir((tree_ + "/sub").c_str(), 0755), 0);
        WriteFile(tree_ + "/a.txt", "hello");
        WriteFile(tree_ + "/sub/b.txt", Letters(200, 3));
        real_ = fs::canonical(tree_).string();
        // Each source is stored under its full path: "/" and every folder
        // down to the tree are items of the point too.
        leading_.push_back("/");
        for (fs::path at = fs::path(real_).parent_path(); at != "/"; at = at.parent_path()) {
            leading_.insert(leading_.begin() + 1, at.string());
        }
        archive_ = scratch_ / "a.qva";
    }

    run_result Qva(const std::vector<std::string>& arguments, const std::string& prefix = "") {
        return tools_test::RunToolApart(QVA_PATH, arguments, prefix);
    }

    // Every item the point stores, in the order they are stored.
    std::vector<std::string> StoredPaths() const {
        std::vector<std::string> out = leading_;
        for (const char* below : {"", "/a.txt", "/sub", "/sub/b.txt"}) {
            out.push_back(real_ + below);
        }
        return out;
    }

    test::TempDir scratch_;
    std::string tree_;
    std::string real_;
    std::vector<std::string> leading_;
    std::string archive_;
};

// Every command ends with one line of one shape on standard error; its counts
// are those of the run.
TEST_F(QvaSummaryTest, EveryCommandEndsWithItsCounts) {
    const long long stored = static_cast<long long>(StoredPaths().size());
    const struct {
        const char* name;
        std::vector<std::string> command;
        const char* word;
        long long items;
        const char* noun;
        double least_read;
        double stored;  // -1: the archive's size, -2: more than 0
    } cases[] = {
        {.name = "create", .command = {"create", archive_, tree_}, .word = "create",
         .items = stored, .noun = "items", .least_read = 205, .stored = -1},
        // The folders above the tree are stored again when their times
        // changed (the archive's own folder does): as many as -v lists.
        {.name = "append after one edit", .command = {"append", archive_, tree_, "-v"},
         .word = "append", .items = -1, .noun = "", .least_read = 6, .stored = -2},
        {.name = "list", .command = {"list", archive_}, .word = "list", .items = 2,
         .noun = "points", .least_read = 1, .stored = 0},
        {.name = "list --items", .command = {"list", archive_, "--items", "--pit", "0"},
         .word = "list", .items = stored, .noun = "items", .least_read = 1, .stored = 0},
        {.name = "verify", .command = {"verify", archive_}, .word = "verify", .items = 2,
         .noun = "points", .least_read = 205, .stored = 0},
        {.name = "ls", .command = {"ls", archive_, "1", real_}, .word = "ls", .items = 2,
         .noun = "items", .least_read = 1, .stored = 0},
        {.name = "cat", .command = {"cat", archive_, "1", real_ + "/a.txt"}, .word = "cat",
         .items = 1, .noun = "item", .least_read = 6, .stored = 0},
        {.name = "restore", .command = {"restore", archive_, "1", scratch_ / "out"},
         .word = "restore", .items = stored, .noun = "items", .least_read = 206,
         .stored = 206},
        {.name = "clone", .command = {"clone", archive_, "0,1", scratch_ / "c.qva"},
         .word = "clone", .items = 2, .noun = "points", .least_read = 206, .stored = -2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.word == std::string("append")) {
            WriteFile(tree_ + "/a.txt", "hello!");
        }
        const run_result run = Qva(c.command);
        ASSERT_EQ(run.status, 0) << run.errors;
        const summary got = ReadSummary(run.errors);
        ASSERT_TRUE(got.found) << run.errors;
        EXPECT_EQ(got.command, c.word);
        if (c.items >= 0) {
            EXPECT_EQ(got.items, c.items) << run.errors;
            EXPECT_EQ(got.noun, c.noun);
        } else {
            EXPECT_EQ(got.items, static_cast<long long>(Lines(run.output).size())) << run.output;
            EXPECT_EQ(Lines(run.output).back(), real_ + "/a.txt");
        }
        EXPECT_GE(got.read, c.least_read) << run.errors;
        EXPECT_EQ(got.skipped, 0);
        if (c.stored == -1) {
            EXPECT_NEAR(got.stored, static_cast<double>(fs::file_size(archive_)),
                        static_cast<double>(fs::file_size(archive_)) / 100 + 1)
                << run.errors;
        } else if (c.stored == -2) {
            EXPECT_GT(got.stored, 0) << run.errors;
        } else {
            EXPECT_EQ(got.stored, c.stored) << run.errors;
        }
        // The line is the last one and says nothing twice.
        EXPECT_EQ(run.errors.find("qva: " + std::string(c.word) + ": done"),
                  run.errors.rfind("qva: " + std::string(c.word) + ": done"));
    }
}

// An item the restore passes over is counted as skipped, not as restored.
TEST_F(QvaSummaryTest, ASkippedItemIsCountedApart) {
    WriteFile(tree_ + "/sub/z_big", Letters(400000, 5));
    ASSERT_EQ(Qva({"create", archive_, tree_}).status, 0);
    // Garbage across the middle of the big file's compressed data.
    std::string bytes = ReadFile(archive_);
    for (std::size_t i = bytes.size() / 2; i < bytes.size() / 2 + 4096; ++i) {
        bytes[i] = static_cast<char>(0xFF);
    }
    WriteFile(archive_, bytes);
    const run_result run = Qva({"restore", archive_, "0", scratch_ / "out"});
    EXPECT_EQ(run.status, 3) << run.errors;
    const summary got = ReadSummary(run.errors);
    ASSERT_TRUE(got.found) << run.errors;
    EXPECT_EQ(got.skipped, 1);
    EXPECT_EQ(got.items, static_cast<long long>(StoredPaths().size())) << run.errors;
    EXPECT_EQ(got.stored, 205) << run.errors;
}

// -v lists each item stored or restored, by its path in the point, a folder
// before what it holds, on standard output; without it standard output stays
// empty.
TEST_F(QvaSummaryTest, VerboseListsEachItemStoredOrRestored) {
    const std::vector<std::string> want = Sorted(StoredPaths());
    run_result run = Qva({"create", archive_, tree_, "-v"});
    ASSERT_EQ(run.status, 0) << run.errors;
    const std::vector<std::string> created = Lines(run.output);
    EXPECT_EQ(Sorted(created), want) << run.output;
    const auto position = [&created](const std::string& path) {
        return std::find(created.begin(), created.end(), path) - created.begin();
    };
    EXPECT_LT(position("/"), position(real_));
    EXPECT_LT(position(real_), position(real_ + "/a.txt"));
    EXPECT_LT(position(real_ + "/sub"), position(real_ + "/sub/b.txt"));

    run = Qva({"restore", archive_, "0", scratch_ / "out", "-v"});
    ASSERT_EQ(run.status, 0) << run.errors;
    EXPECT_EQ(Sorted(Lines(run.output)), want) << run.output;

    // Only what a point stores anew is listed: the changed file, and the
    // folders above the tree whose times changed (the archive's own folder
    // does); nothing without -v.
    WriteFile(tree_ + "/a.txt", "changed");
    run = Qva({"append", archive_, tree_, "-v"});
    ASSERT_EQ(run.status, 0) << run.errors;
    std::vector<std::string> appended = Lines(run.output);
    ASSERT_FALSE(appended.empty());
    EXPECT_EQ(appended.back(), real_ + "/a.txt");
    appended.pop_back();
    for (const std::string& path : appended) {
        EXPECT_NE(std::find(leading_.begin(), leading_.end(), path), leading_.end()) << path;
    }
    run = Qva({"restore", archive_, "1", scratch_ / "again"});
    ASSERT_EQ(run.status, 0) << run.errors;
    EXPECT_EQ(run.output, "");
}

// Forced on, the progress goes to standard error only and its last drawing
// says 100 %; the data of cat and list stays exactly what it was.
TEST_F(QvaSummaryTest, ProgressNeverReachesStandardOutputAndEndsAtOneHundred) {
    const std::string on = "env QVA_PROGRESS=always";
    WriteFile(tree_ + "/big", Letters(300000, 9));
    const struct {
        const char* name;
        std::vector<std::string> command;
    } drawn[] = {
        {.name = "create", .command = {"create", archive_, tree_}},
        {.name = "verify", .command = {"verify", archive_}},
        {.name = "restore", .command = {"restore", archive_, "0", scratch_ / "out"}},
        {.name = "clone", .command = {"clone", archive_, "0", scratch_ / "c.qva"}},
    };
    for (const auto& c : drawn) {
        SCOPED_TRACE(c.name);
        const run_result run = Qva(c.command, on);
        ASSERT_EQ(run.status, 0) << run.errors;
        EXPECT_EQ(run.output.find('\r'), std::string::npos);
        const std::size_t done = run.errors.find("qva: " + std::string(c.name) + ": done");
        ASSERT_NE(done, std::string::npos) << run.errors;
        const std::size_t last = run.errors.rfind('\r', done);
        ASSERT_NE(last, std::string::npos) << run.errors;
        EXPECT_EQ(run.errors.substr(last + 1, 4), "100%") << run.errors.substr(last);
    }
    run_result run = Qva({"cat", archive_, "0", real_ + "/big"}, on);
    ASSERT_EQ(run.status, 0) << run.errors;
    EXPECT_TRUE(run.output == Letters(300000, 9)) << "cat's bytes changed";
    run = Qva({"list", archive_, "--items"}, on);
    ASSERT_EQ(run.status, 0) << run.errors;
    EXPECT_EQ(run.output.find('\r'), std::string::npos) << run.output;
    EXPECT_EQ(run.output.find("qva:"), std::string::npos) << run.output;
    // Off a terminal and not forced: no progress at all.
    run = Qva({"verify", archive_});
    EXPECT_EQ(run.errors.find('\r'), std::string::npos) << run.errors;
}

}  // namespace
