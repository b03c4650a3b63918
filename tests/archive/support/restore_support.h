// Helpers of the restore and copy tests: plain files made and read with system
// calls, the temporary names left in a tree, and a restore callback that
// records what it is told and answers as the test says.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "archive/points/callbacks.h"
#include "file/file_error.h"
#include "tests/support/fixture_tree.h"

namespace restore_test {

// A name of the tests (ASCII) as a path component.
inline std::string Narrow(const std::u16string& text) {
    std::string out;
    for (char16_t unit : text) {
        out.push_back(static_cast<char>(unit));
    }
    return out;
}

inline void WriteFile(const std::string& path, const std::string& contents, long long mtime = 0) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << contents;
    if (mtime != 0) {
        const timespec times[2] = {{mtime, 0}, {mtime, 0}};
        ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << path;
    }
}

// Modification times (seconds) of the overwrite tests: older than, the same as
// and newer than the items being restored or copied.
constexpr long long kOld = 1500000000;
constexpr long long kStored = 1600000000;
constexpr long long kNew = 1700000000;

// A target folder as the overwrite modes find it: "newer", "same" and "older"
// than the incoming items ("target ..." contents), "sub/file" older, and
// "mine", which nothing brings.
inline void PopulateOverwriteTarget(const std::string& folder) {
    std::filesystem::create_directories(folder + "/sub");
    WriteFile(folder + "/newer", "target newer", kNew);
    WriteFile(folder + "/same", "target same", kStored);
    WriteFile(folder + "/older", "target older", kOld);
    WriteFile(folder + "/sub/file", "target sub", kOld);
    WriteFile(folder + "/mine", "mine");
}

inline std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream out;
    out << in.rdbuf();
    return out.str();
}

// Paths below root (relative) whose last component holds the temporary mark.
inline std::vector<std::string> TempNames(const std::string& root) {
    std::vector<std::string> found;
    std::error_code error;
    for (auto it = std::filesystem::recursive_directory_iterator(root, error);
         it != std::filesystem::recursive_directory_iterator(); it.increment(error)) {
        if (it->path().filename().string().find('~') != std::string::npos) {
            found.push_back(std::filesystem::relative(it->path(), root).string());
        }
    }
    return found;
}

// A folder's items, each with its kind, mode, size, contents and link, as
// one text to compare before and after (the folder itself left out, and the
// times of folders).
inline std::string Describe(const std::string& root) {
    std::ostringstream out;
    for (const auto& [path, state] : test_fixture::Snapshot(root)) {
        if (path == ".") {
            continue;  // the folder itself is the caller's
        }
        // A folder's time changes with every entry made or removed in it.
        const long long mtime = S_ISDIR(state.mode) ? 0 : state.mtime_ms;
        out << path << " " << std::oct << state.mode << std::dec << " " << state.size << " "
            << mtime << " " << state.contents_digest << " " << state.link_target << "\n";
    }
    return out.str();
}

// Records percents, texts and error questions; answers errors with answer
// (kAnswerStop by default) and takes renames over when takeRenames.
class RecordingCallback : public Archive::RestoreCallback {
  public:
    void SetFileName(const std::u16string&) override {}
    void SetProgress(unsigned percent) override {
        std::lock_guard<std::mutex> lock(mutex_);
        percents.push_back(percent);
        if (onProgress) {
            onProgress(percent);
        }
    }
    unsigned OnError(o_dir*, const std::u16string& name, const Common::Error& error) override {
        std::lock_guard<std::mutex> lock(mutex_);
        errors.push_back(error.Code());
        errorNames.push_back(name);
        return answer;
    }
    bool OnScheduleRename(rio_dir*, const std::u16string&, const std::u16string&) override {
        return takeRenames;
    }
    std::unique_ptr<rio_dir> OnResolveRestorer(const std::string&, unsigned, unsigned,
                                               Common::Error* error) override {
        if (error != nullptr) {
            *error = Common::Error(LINE_TAG, FILE_UNSUPPORTED);
        }
        return nullptr;
    }

    std::vector<unsigned> Percents() {
        std::lock_guard<std::mutex> lock(mutex_);
        return percents;
    }

    unsigned answer = Archive::kAnswerStop;
    bool takeRenames = false;
    std::vector<unsigned> percents;
    std::vector<unsigned> errors;
    std::vector<std::u16string> errorNames;
    std::function<void(unsigned)> onProgress;

  private:
    std::mutex mutex_;
};

}  // namespace restore_test
