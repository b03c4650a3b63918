// The selection-list tool on a small tree: what it prints for include and
// exclude lists and masks, names that are not printable shown byte for byte,
// and its exit status when nothing can be selected or the command line is
// wrong.
#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

#include "tests/archive/support/selection_support.h"
#include "tests/support/fixture_tree.h"
#include "tests/support/temp_dir.h"
#include "tests/tools/run_tool.h"

namespace {

using Strings = std::vector<std::string>;

// The lines below root, in the order printed; the lines above it dropped.
Strings Below(const std::string& output, const std::string& root) {
    Strings lines;
    // Splitting at line ends works only because the tool escapes a newline inside a name; printed
    // raw, "b/new\nline" would fall into two lines.
    std::istringstream in(output);
    const std::string prefix = root + "/";
    for (std::string line; std::getline(in, line);) {
        // The line for root itself is exactly the prefix and would leave an empty string, so it is
        // dropped as well. With root "/r", "/r/a/f1.txt" becomes "a/f1.txt".
        if (line.compare(0, prefix.size(), prefix) == 0 && line.size() > prefix.size()) {
            lines.push_back(line.substr(prefix.size()));
        }
    }
    // Sorting makes the comparison independent of the order in which the tool walks the tree.
    std::sort(lines.begin(), lines.end());
    return lines;
}

TEST(SelectionListTool, PrintsWhatASelectionYields) {
    test::TempDir scratch;
    ASSERT_FALSE(scratch.Path().empty());
    const std::string root = scratch.Path();
    // The last two names hold a real newline, and the byte 0xFF followed by one backslash.
    selection_test::MakeTree(root, {"a/", "a/f1.txt", "a/f2.log", "a/sub/", "a/sub/g1.txt", "b/",
                                    "b/new\nline", "b/bad\xff\\name"});
    struct Case {
        const char* name;
        Strings arguments;
        Strings printed;
    };
    // A backslash in a name is printed doubled, so it cannot be mistaken for the start of an
    // escape. In the second case a/sub is printed although excluded, because the included g1.txt
    // lies in it; in the third nothing below it is included, so it is gone.
    const Case cases[] = {
        {.name = "everything, names escaped",
         .arguments = {},
         .printed = {"a/", "a/f1.txt", "a/f2.log", "a/sub/", "a/sub/g1.txt", "b/",
                     "b/bad\\xFF\\\\name", "b/new\\x0Aline"}},
        {.name = "an excluded directory with a file in it included",
         .arguments = {"--include", "a", "--exclude", "a/sub", "--include", "a/sub/g1.txt"},
         .printed = {"a/", "a/f1.txt", "a/f2.log", "a/sub/", "a/sub/g1.txt"}},
        {.name = "masks take files only, exclusions still hold",
         .arguments = {"--mask", "*.txt", "--exclude", "a/sub", "--include", "a"},
         .printed = {"a/", "a/f1.txt"}},
        {.name = "two masks",
         .arguments = {"--mask", "*.txt", "--mask", "*.log"},
         .printed = {"a/", "a/f1.txt", "a/f2.log", "a/sub/", "a/sub/g1.txt", "b/"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Strings arguments{root};
        arguments.insert(arguments.end(), c.arguments.begin(), c.arguments.end());
        const tools_test::run_result run = tools_test::RunTool(SELECTION_LIST_PATH, arguments);
        EXPECT_EQ(run.status, 0) << run.output;
        EXPECT_EQ(Below(run.output, root), c.printed);
    }

    // Status 1 stands for a well-formed command that finds nothing to select, be it a missing item
    // or a missing root; status 2 for a wrong command line, here an unknown option or no root at
    // all.
    const tools_test::run_result none =
        tools_test::RunTool(SELECTION_LIST_PATH, {root, "--include", "missing"});
    EXPECT_EQ(none.status, 1) << none.output;
    EXPECT_TRUE(Below(none.output, root).empty());
    EXPECT_EQ(tools_test::RunTool(SELECTION_LIST_PATH, {root, "--unknown"}).status, 2);
    EXPECT_EQ(tools_test::RunTool(SELECTION_LIST_PATH, {}).status, 2);
    EXPECT_EQ(tools_test::RunTool(SELECTION_LIST_PATH, {root + "/missing"}).status, 1);
}

}  // namespace
