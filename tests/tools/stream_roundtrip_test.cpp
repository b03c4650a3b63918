// stream-roundtrip on the fixture tree (tests/support/fixture_tree.h), compared
// item by item with the source.
#include <sys/stat.h>
#include <sys/wait.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/fixture_tree.h"

namespace {

struct run_result {
    int status = -1;
    std::string output;
};

run_result RunTool(const std::vector<std::string>& arguments) {
    std::string command = STREAM_ROUNDTRIP_PATH;
    for (const std::string& argument : arguments) {
        command += " '" + argument + "'";
    }
    command += " 2>&1";
    run_result result;
    FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr) {
        return result;
    }
    char buffer[4096];
    for (std::size_t got; (got = std::fread(buffer, 1, sizeof buffer, pipe)) != 0;) {
        result.output.append(buffer, got);
    }
    const int status = ::pclose(pipe);
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

TEST(StreamRoundTripTest, EveryItemComesBackAsItWas) {
    test_fixture::Scratch scratch;
    ASSERT_FALSE(scratch.Path().empty());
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
    test_fixture::Scratch scratch;
    ASSERT_FALSE(scratch.Path().empty());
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

}  // namespace
