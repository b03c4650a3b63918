// What a person at the keyboard sees of every tool: --help, refused
// arguments, and failures that name the path and the operating system's
// reason in words.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "run_tool.h"

namespace {

using tools_test::run_result;
using tools_test::RunTool;

// Nothing exists under this path, so opening it fails with errno 2, the reason whose words the
// error tests look for.
const char* const kMissing = "/nonexistent/qva-tools-test";

struct tool {
    const char* name;
    const char* path;
    std::vector<std::string> surplus;  // one argument more than it takes
};

// How many arguments are one too many differs by tool: a single one for da-shell, two for
// error-demo and lsdir, three for stream-roundtrip and tree-copy. A tool that starts to take
// another argument needs a longer surplus here.
const tool kTools[] = {
    {.name = "error-demo", .path = ERROR_DEMO_PATH, .surplus = {"a", "b"}},
    {.name = "lsdir", .path = LSDIR_PATH, .surplus = {"a", "b"}},
    {.name = "stream-roundtrip", .path = STREAM_ROUNDTRIP_PATH, .surplus = {"a", "b", "c"}},
    {.name = "tree-copy", .path = TREE_COPY_PATH, .surplus = {"a", "b", "c"}},
    {.name = "da-shell", .path = DA_SHELL_PATH, .surplus = {"a"}},
};

bool Has(const run_result& run, const std::string& text) {
    return run.output.find(text) != std::string::npos;
}

// Pins the exit statuses scripts can tell apart: 0 for --help and 2 for a refused command line,
// while the next test expects 1 when a well-formed command fails. The checks are EXPECT, so one
// tool's failure does not hide the others.
TEST(ToolCommandLineTest, HelpAndWrongArguments) {
    for (const tool& t : kTools) {
        SCOPED_TRACE(t.name);
        const run_result help = RunTool(t.path, {"--help"});
        EXPECT_EQ(help.status, 0) << help.output;
        EXPECT_TRUE(Has(help, std::string("Usage: ") + t.name)) << help.output;

        const run_result unknown = RunTool(t.path, {"--no-such-option"});
        EXPECT_EQ(unknown.status, 2) << unknown.output;
        EXPECT_TRUE(Has(unknown, std::string(t.name) + ": ")) << unknown.output;
        EXPECT_TRUE(Has(unknown, "--no-such-option")) << unknown.output;

        const run_result surplus = RunTool(t.path, t.surplus);
        EXPECT_EQ(surplus.status, 2) << surplus.output;
    }
    // A path argument may not be empty.
    const run_result empty = RunTool(TREE_COPY_PATH, {"", "/tmp"});
    EXPECT_EQ(empty.status, 2) << empty.output;
    EXPECT_TRUE(Has(empty, "empty path")) << empty.output;
}

TEST(ToolErrorTextTest, NamesThePathAndTheReason) {
    const struct {
        const char* name;
        const char* path;
        std::vector<std::string> arguments;
    } cases[] = {
        {.name = "lsdir", .path = LSDIR_PATH, .arguments = {kMissing}},
        {.name = "stream-roundtrip",
         .path = STREAM_ROUNDTRIP_PATH,
         .arguments = {kMissing, "/tmp/x"}},
        {.name = "tree-copy", .path = TREE_COPY_PATH, .arguments = {kMissing, "/tmp/x"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const run_result run = RunTool(c.path, c.arguments);
        EXPECT_EQ(run.status, 1) << run.output;
        // For lsdir this is "lsdir: /nonexistent/qva-tools-test: ", so the tool, the path and the
        // colon before the reason must stand together in this order.
        EXPECT_TRUE(Has(run, std::string(c.name) + ": " + kMissing + ": ")) << run.output;
        EXPECT_TRUE(Has(run, "No such file or directory")) << run.output;
    }
}

TEST(ToolErrorTextTest, ErrorDemoShowsTheCauseAndNoEmptySourcePlaces) {
    const run_result run = RunTool(ERROR_DEMO_PATH, {kMissing});
    // The same missing path that makes lsdir end with 1 gives 0 here, because showing the error is
    // this tool's normal work.
    EXPECT_EQ(run.status, 0) << run.output;
    EXPECT_TRUE(Has(run, "errno 2: No such file or directory")) << run.output;
    EXPECT_TRUE(Has(run, "written again: same bytes")) << run.output;
    // Empty output would pass these two absence checks as well; they mean something only together
    // with the texts required above.
    EXPECT_FALSE(Has(run, " : (0)")) << run.output;
    EXPECT_FALSE(Has(run, "text \"\"")) << run.output;
}

}  // namespace
