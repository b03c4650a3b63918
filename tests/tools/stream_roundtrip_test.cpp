// stream-roundtrip on the fixture tree (tests/support/fixture_tree.h), compared
// item by item with the source; failures, and an item that fails alone.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "run_tool.h"
#include "tests/support/fixture_tree.h"
#include "tests/support/temp_dir.h"

namespace {

using tools_test::run_result;

run_result RunTool(const std::vector<std::string>& arguments, const std::string& prefix = "") {
    return tools_test::RunTool(STREAM_ROUNDTRIP_PATH, arguments, prefix);
}

TEST(StreamRoundTripTest, EveryItemComesBackAsItWas) {
    test::TempDir scratch;
    const std::string source = scratch.Path() + "/source";
    const std::string target = scratch.Path() + "/target";
    ASSERT_EQ(::mkdir(source.c_str(), 0755), 0);
    test_fixture::MakeFixtureTree(source);
    ASSERT_FALSE(testing::Test::HasFatalFailure());

    const run_result run = RunTool({source, target});
    ASSERT_EQ(run.status, 0) << run.output;

    test_fixture::ExpectSameTree(source, target);
    // The tree was built under a temporary name beside the target: none is left.
    std::vector<std::string> beside;
    for (const auto& entry : std::filesystem::directory_iterator(scratch.Path())) {
        beside.push_back(entry.path().filename().string());
    }
    std::sort(beside.begin(), beside.end());
    EXPECT_EQ(beside, (std::vector<std::string>{"source", "target"}));
}

TEST(StreamRoundTripTest, FailuresExitWithTheEnginesText) {
    test::TempDir scratch;
    const run_result exists = RunTool({scratch.Path(), scratch.Path()});
    EXPECT_EQ(exists.status, 1);
    const std::string target = scratch.Path() + "/copy";
    ASSERT_EQ(::mkdir(target.c_str(), 0755), 0);
    const run_result taken = RunTool({"/etc", target});
    EXPECT_EQ(taken.status, 1);
    EXPECT_NE(taken.output.find("File or folder already exists. (0x40013"), std::string::npos)
        << taken.output;
    EXPECT_EQ(RunTool({"only-one"}).status, 2);
}

// A folder that may be listed but not entered (no search permission, as an
// unprivileged user): its items cannot be examined, and each fails alone. The
// folder's own stream must never stand in for them.
TEST(StreamRoundTripTest, ItemsOfAFolderThatCannotBeEnteredFailAlone) {
    test::TempDir scratch;
    const std::string source = scratch.Path() + "/source";
    const std::string out = scratch.Path() + "/out";
    ASSERT_EQ(::mkdir(source.c_str(), 0755), 0);
    ASSERT_EQ(::mkdir((source + "/closed").c_str(), 0755), 0);
    std::ofstream(source + "/closed/f") << "inside";
    std::ofstream(source + "/g") << "beside";
    ASSERT_EQ(::mkdir(out.c_str(), 0777), 0);
    ASSERT_EQ(::chmod(out.c_str(), 0777), 0);
    ASSERT_EQ(::chmod((source + "/closed").c_str(), 0600), 0);
    std::string prefix;
    if (test_fixture::IsRoot()) {
        // Root enters any folder: run the tool as an unprivileged user.
        constexpr uid_t kNobody = 65534;
        ASSERT_EQ(::chmod(scratch.Path().c_str(), 0755), 0);
        for (const char* item : {"", "/closed", "/closed/f", "/g"}) {
            ASSERT_EQ(::lchown((source + item).c_str(), kNobody, kNobody), 0) << item;
        }
        prefix = "setpriv --reuid=65534 --regid=65534 --clear-groups";
    }
    const std::string target = out + "/target";
    const run_result run = RunTool({source, target}, prefix);
    EXPECT_EQ(run.status, 1) << run.output;
    EXPECT_NE(run.output.find("closed/f: "), std::string::npos) << run.output;
    struct stat status;
    EXPECT_NE(::lstat((target + "/closed/f").c_str(), &status), 0) << "made from the folder";
    ASSERT_EQ(::lstat((target + "/closed").c_str(), &status), 0);
    EXPECT_TRUE(S_ISDIR(status.st_mode));
    EXPECT_EQ(status.st_mode & 07777, 0600u);
    ASSERT_EQ(::lstat((target + "/g").c_str(), &status), 0);
    EXPECT_TRUE(S_ISREG(status.st_mode));
}

}  // namespace
