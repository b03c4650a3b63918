// da-op restore over an archive that qva made (a full point, then an
// incremental one after an edit): the newest or a chosen point, paths with
// an exclusion and a mask, overwrite modes, the summary and the result it
// prints, and the command lines it refuses.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <string>

#include "tests/support/temp_dir.h"
#include "tests/tools/run_tool.h"

namespace {

namespace fs = std::filesystem;
using tools_test::RunTool;
using Names = std::set<std::string>;

// The stream is a temporary that closes at the end of the statement, so a tool started next finds
// the whole text in the file.
void Write(const std::string& path, const std::string& text) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

// A file that cannot be opened reads as an empty string, so a missing restored file shows up as a
// failed comparison of texts.
std::string Read(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Collects folders as well as files, as paths relative to root. A root that does not exist sets
// error and gives an empty set, so the caller's comparison fails instead of an exception ending
// the test.
Names Below(const std::string& root) {
    Names out;
    std::error_code error;
    for (auto it = fs::recursive_directory_iterator(root, error);
         !error && it != fs::recursive_directory_iterator(); ++it)
        out.insert(it->path().lexically_relative(root).string());
    return out;
}

// The source tree and its archive are made once for the suite and the tests only restore from
// them. Targets go into local_, which is new for each test, so no test sees what another one
// restored.
class DaOpRestoreTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        scratch_ = new test::TempDir("da_op_restore", "/dev/shm");
        const std::string tree = Tree();
        // create_directory makes one level at a time, so parents must come before their children;
        // the empty entry makes the tree folder itself.
        for (const char* folder : {"", "/a", "/a/x", "/b"})
            fs::create_directory(tree + folder);
        // Each file holds its own relative name as text. b/d.txt therefore reads "b/d.txt" in the
        // first point and "edited" in the second, which tells the tests which point a restore
        // took.
        for (const char* file : {"a/keep.txt", "a/x/in.txt", "a/run.log", "b/d.txt"})
            Write(tree + "/" + file, file);
        ASSERT_EQ(RunTool(QVA_PATH, {"create", Archive(), tree}).status, 0);
        Write(tree + "/b/d.txt", "edited");
        ASSERT_EQ(RunTool(QVA_PATH, {"append", Archive(), tree}).status, 0);
    }
    static void TearDownTestSuite() {
        delete scratch_;
        scratch_ = nullptr;
    }
    static std::string Tree() { return *scratch_ / "tree"; }
    // The restored tree is looked for under this path with links resolved, and --path and
    // --exclude are given in the same form. canonical throws when the tree does not exist.
    static std::string Real() { return fs::canonical(Tree()).string(); }
    static std::string Archive() { return *scratch_ / "private.qva"; }

    tools_test::run_result Restore(const std::string& target, std::vector<std::string> more) {
        std::vector<std::string> arguments = {"restore", scratch_->Path(), "private.qva", target};
        arguments.insert(arguments.end(), more.begin(), more.end());
        return RunTool(DA_OP_PATH, arguments);
    }

    static test::TempDir* scratch_;
    test::TempDir local_{"da_op_restore_run", "/dev/shm"};
};

// Only a pointer, so that the folder is made when the suite starts and removed when it ends, not
// during static initialisation and exit.
test::TempDir* DaOpRestoreTest::scratch_ = nullptr;

TEST_F(DaOpRestoreTest, PointsAndSelectionsAreRestoredWithTheirSummary) {
    struct Case {
        const char* name;
        std::vector<std::string> options;
        Names expected;
        const char* edited;  // b/d.txt
    };
    const std::string real = Real();
    // In the last case --path selects a and b/d.txt, --exclude takes out a/x with in.txt, and the
    // mask drops a/run.log. What stays is a, a/keep.txt and b/d.txt, plus b as the folder that
    // holds it.
    const Case cases[] = {
        {.name = "the newest point whole",
         .expected = {"a", "a/keep.txt", "a/x", "a/x/in.txt", "a/run.log", "b", "b/d.txt"},
         .edited = "edited"},
        {.name = "the first point",
         .options = {"--pit", "1"},
         .expected = {"a", "a/keep.txt", "a/x", "a/x/in.txt", "a/run.log", "b", "b/d.txt"},
         .edited = "b/d.txt"},
        {.name = "paths, an exclusion and a mask",
         .options = {"--path", real + "/a", "--path", real + "/b/d.txt", "--exclude",
                     real + "/a/x", "--mask", "*.log"},
         .expected = {"a", "a/keep.txt", "b", "b/d.txt"},
         .edited = "edited"},
    };
    int run = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case needs a target of its own (t0, t1, t2), or files left by an earlier case would
        // count as restored by this one.
        const std::string target = local_ / ("t" + std::to_string(run++));
        const tools_test::run_result result = Restore(target, c.options);
        EXPECT_EQ(result.status, 0) << result.output;
        EXPECT_NE(result.output.find("summary 1020:"), std::string::npos) << result.output;
        EXPECT_NE(result.output.find("Restore data"), std::string::npos);
        EXPECT_NE(result.output.find("result 0 (done)"), std::string::npos);
        // The full source path is repeated below the target. Comparing whole sets catches surplus
        // items as well as missing ones.
        EXPECT_EQ(Below(target + real), c.expected);
        EXPECT_EQ(Read(target + real + "/b/d.txt"), c.edited);
    }
}

TEST_F(DaOpRestoreTest, OverwriteModesKeepOrReplaceWhatIsThere) {
    const std::string real = Real();
    for (const char* mode : {"0", "2"}) {
        SCOPED_TRACE(mode);
        const std::string target = local_ / (std::string("over") + mode);
        // The file in the way must lie exactly where the restore will put b/d.txt, or there would
        // be no conflict to decide. Mode 0 keeps it and mode 2 replaces it, and both count as
        // success.
        fs::create_directories(target + real + "/b");
        Write(target + real + "/b/d.txt", "there before");
        const tools_test::run_result result = Restore(target, {"--overwrite", mode});
        EXPECT_EQ(result.status, 0) << result.output;
        EXPECT_EQ(Read(target + real + "/b/d.txt"),
                  std::string(mode) == "0" ? "there before" : "edited");
    }
}

TEST_F(DaOpRestoreTest, FailuresAndWrongCommandLines) {
    Write(local_ / "file", "not a folder");
    // A regular file stands where the target's parent folder should be, so the destination cannot
    // be created.
    const tools_test::run_result failed = Restore(local_ / "file/inside", {});
    EXPECT_EQ(failed.status, 1);
    EXPECT_NE(failed.output.find("error 11/1008: Failed to create destination folder"),
              std::string::npos)
        << failed.output;
    EXPECT_NE(failed.output.find("result 1 (failed)"), std::string::npos);

    const tools_test::run_result none = Restore(local_ / "none", {"--path", "/not/there"});
    EXPECT_EQ(none.status, 1);
    EXPECT_NE(none.output.find("There is nothing to restore."), std::string::npos) << none.output;

    // The archive has two points, so 9 names none of them. The command line itself is well formed,
    // hence status 1 and not 2.
    EXPECT_EQ(Restore(local_ / "x", {"--pit", "9"}).status, 1);
    // Refused for their form, with status 2: no target, an overwrite mode of 3, --pit without its
    // value, and an unknown option. They call RunTool directly because Restore always passes a
    // target.
    for (const std::vector<std::string>& wrong :
         {std::vector<std::string>{"restore", scratch_->Path(), "private.qva"},
          std::vector<std::string>{"restore", scratch_->Path(), "private.qva", "t", "--overwrite",
                                   "3"},
          std::vector<std::string>{"restore", scratch_->Path(), "private.qva", "t", "--pit"},
          std::vector<std::string>{"restore", scratch_->Path(), "private.qva", "t", "--bogus"}})
        EXPECT_EQ(RunTool(DA_OP_PATH, wrong).status, 2) << wrong.back();
}

}  // namespace
