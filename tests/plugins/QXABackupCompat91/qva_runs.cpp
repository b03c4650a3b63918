/*
 * Starts qva as a child process, collects its exit status, peak memory and output, and compares
 * file trees before and after a run. OnNode and Join put the command line together, RunQva
 * executes it, and the functions that compare items work on snapshots, so neither tree is changed
 * by the check.
 */
#include "qva_runs.h"

#include <atomic>
#include <filesystem>

#include <gtest/gtest.h>

#include "node_process.h"
#include "tests/support/fixture_tree.h"

namespace node_test {

QvaRun RunQva(const std::string& folder, const std::vector<std::string>& arguments,
              int seconds) {
    // Shared by every call in the process, so runs given the same folder still write to different
    // files: qva1.out, then qva2.out.
    static std::atomic<int> runs{0};
    const std::string stem = folder + "/qva" + std::to_string(++runs);
    std::vector<std::string> argv = {QVA_PATH};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    Process qva(argv, stem + ".out", stem + ".err", "/dev/null");
    QvaRun run;
    run.status = qva.Wait(seconds);
    run.peak_rss_kib = qva.PeakRssKiB();
    run.data = ReadFile(stem + ".out");
    // The files are read only after Wait has returned; read earlier, they could lack the end of
    // the output.
    run.output = run.data + ReadFile(stem + ".err");
    return run;
}

std::vector<std::string> OnNode(const std::string& address, const std::string& container,
                                const std::string& backup, const std::vector<std::string>& bases) {
    std::vector<std::string> out = {"--node", address, "--container", container, "--backup",
                                    backup};
    for (const std::string& base : bases) {
        out.push_back("--base");
        out.push_back(base);
    }
    return out;
}

void ExpectSameItem(const std::string& name, const test_fixture::item_state& got,
                    const test_fixture::item_state& want, const ItemChecks& checks) {
    EXPECT_EQ(got.mode, want.mode);
    EXPECT_EQ(got.uid, want.uid);
    EXPECT_EQ(got.gid, want.gid);
    EXPECT_EQ(got.size, want.size);
    EXPECT_EQ(got.contents_digest, want.contents_digest);
    if (checks.times_not_compared.count(name) == 0) {
        // Integer division drops the finer part: with a unit of 1000, times 1000 and 1999 agree,
        // but 1999 and 2000 do not.
        EXPECT_EQ(got.mtime_ms / checks.time_unit_ms, want.mtime_ms / checks.time_unit_ms);
    }
    EXPECT_EQ(got.link_target, want.link_target);
    if (checks.devices_and_links) {
        EXPECT_EQ(got.rdev, want.rdev);
        EXPECT_EQ(got.link_group, want.link_group);
    }
}

void ExpectSameItems(const std::string& source, const std::string& target, const ItemChecks& checks) {
    const auto before = test_fixture::Snapshot(source);
    const auto after = test_fixture::Snapshot(target);
    // Catches surplus items in the target, which the loop over the source's names cannot see.
    EXPECT_EQ(before.size(), after.size()) << source << " " << target;
    for (const auto& [name, want] : before) {
        SCOPED_TRACE(name);
        const auto got = after.find(name);
        // Returns at the first missing path, because got->second below needs a valid iterator.
        ASSERT_NE(got, after.end());
        ExpectSameItem(name, got->second, want, checks);
    }
}

std::map<std::string, std::string> FolderFiles(const std::string& folder) {
    std::map<std::string, std::string> files;
    std::error_code error;
    // With the error_code overload a folder that cannot be opened gives an empty map instead of an
    // exception.
    for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
        if (entry.is_regular_file())
            files[entry.path().filename().string()] = ReadFile(entry.path().string());
    }
    return files;
}

std::vector<std::string> Join(std::vector<std::string> head, const std::vector<std::string>& tail) {
    head.insert(head.end(), tail.begin(), tail.end());
    return head;
}

}  // namespace node_test
