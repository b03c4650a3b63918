// Both copying tools resolve the paths they are given before they make
// anything: a target that really lies inside the source, named directly or
// reached through a symbolic link, is refused, and nothing is created.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "run_tool.h"
#include "tests/support/fixture_tree.h"
#include "tests/support/temp_dir.h"

namespace {

std::set<std::string> Everything(const std::string& root) {
    std::set<std::string> items;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
        items.insert(entry.path().string());
    }
    return items;
}

TEST(TargetInsideSourceTest, IsRefusedBeforeAnythingIsMade) {
    const char* const tools[] = {STREAM_ROUNDTRIP_PATH, TREE_COPY_PATH};
    const struct {
        const char* what;
        const char* target;  // relative to the scratch folder
    } targets[] = {
        {.what = "a folder inside", .target = "source/out"},
        {.what = "through a link to the source", .target = "link/out"},
        {.what = "through a link to a folder inside", .target = "inner/out"},
        {.what = "the source through a link", .target = "link"},
        {.what = "folded back inside", .target = "source/sub/../out"},
    };
    test::TempDir scratch;
    const std::string source = scratch.Path() + "/source";
    ASSERT_EQ(::mkdir(source.c_str(), 0755), 0);
    ASSERT_EQ(::mkdir((source + "/sub").c_str(), 0755), 0);
    ASSERT_EQ(::symlink(source.c_str(), (scratch.Path() + "/link").c_str()), 0);
    ASSERT_EQ(::symlink((source + "/sub").c_str(), (scratch.Path() + "/inner").c_str()), 0);
    const std::set<std::string> before = Everything(scratch.Path());
    for (const char* tool : tools) {
        for (const auto& target : targets) {
            SCOPED_TRACE(std::string(tool) + ": " + target.what);
            const tools_test::run_result run =
                tools_test::RunTool(tool, {source, scratch.Path() + "/" + target.target});
            EXPECT_EQ(run.status, 1) << run.output;
            EXPECT_EQ(Everything(scratch.Path()), before);
        }
    }
}

}  // namespace
