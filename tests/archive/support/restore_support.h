// Helpers of the restore and copy tests: plain files made and read with system
// calls, the temporary names left in a tree, a restore callback that records
// what it is told and answers as the test says, the scratch folders of a run,
// and local targets that a test changes (someone racing the run for its
// temporary names; handles of the same kind for a run's own handles).
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "archive/points/callbacks.h"
#include "file/file_error.h"
#include "file/safe_name.h"
#include "file/unix/posix_dir.h"
#include "tests/support/fixture_tree.h"
#include "tests/support/temp_dir.h"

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

// Paths below root (relative) whose last component holds the temporary mark,
// and a run's journal (".qva-restore-" and the run's mark).
inline std::vector<std::string> TempNames(const std::string& root) {
    std::vector<std::string> found;
    std::error_code error;
    for (auto it = std::filesystem::recursive_directory_iterator(root, error);
         it != std::filesystem::recursive_directory_iterator(); it.increment(error)) {
        const std::string name = it->path().filename().string();
        if (name.find('~') != std::string::npos || name.rfind(".qva-restore-", 0) == 0) {
            found.push_back(it->path().lexically_relative(root).string());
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

// Sets an item's times without following a link.
inline void SetTimes(const std::string& path, long long mtime) {
    const timespec times[2] = {{mtime, 0}, {mtime, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << path;
}

// A tree whose items change their kind between two states, each item of the
// second newer than the first (kOld, kNew); "keep" and "plain/" stay alike.
// Before: "x" a file, "y/" a folder (a read-only folder with a file inside),
// "z" a link to the sibling folder beside root's parent's target (outside),
// "f" a FIFO, "w/" a folder. After: "x/" a folder, "y" a file, "z/" a folder,
// "f" a file, "w" a link.
inline void MakeKindsBefore(const std::string& root) {
    namespace fs = std::filesystem;
    fs::create_directories(root + "/y/ro");
    fs::create_directories(root + "/w");
    fs::create_directories(root + "/plain");
    WriteFile(root + "/keep", "kept", kOld);
    WriteFile(root + "/plain/p", "plain", kOld);
    WriteFile(root + "/x", "x before", kOld);
    WriteFile(root + "/y/a", "y/a before", kOld);
    WriteFile(root + "/y/ro/b", "y/ro/b before", kOld);
    ASSERT_EQ(::chmod((root + "/y/ro").c_str(), 0555), 0);
    fs::create_symlink("../../sibling", root + "/z");
    ASSERT_EQ(::mkfifo((root + "/f").c_str(), 0640), 0);
    WriteFile(root + "/w/c", "w/c before", kOld);
    for (const char* item : {"y/ro", "y", "z", "f", "w", "plain"}) {
        SetTimes(root + "/" + item, kOld);
    }
}

inline void MakeKindsAfter(const std::string& root) {
    namespace fs = std::filesystem;
    ::chmod((root + "/y/ro").c_str(), 0755);
    for (const char* item : {"x", "y", "z", "f", "w"}) {
        fs::remove_all(root + "/" + item);
    }
    fs::create_directories(root + "/x");
    WriteFile(root + "/x/inner", "x/inner after", kNew);
    WriteFile(root + "/y", "y after", kNew);
    fs::create_directories(root + "/z");
    WriteFile(root + "/z/in", "z/in after", kNew);
    WriteFile(root + "/f", "f after", kNew);
    fs::create_symlink("keep", root + "/w");
    for (const char* item : {"x", "z", "w"}) {
        SetTimes(root + "/" + item, kNew);
    }
}

// The kind of each item below root (relative path, 'f' file, 'd' folder, 'l'
// link, 'p' FIFO), seen without following links.
inline std::map<std::string, char> Kinds(const std::string& root) {
    std::map<std::string, char> kinds;
    std::error_code error;
    for (auto it = std::filesystem::recursive_directory_iterator(root, error);
         it != std::filesystem::recursive_directory_iterator(); it.increment(error)) {
        const auto status = it->symlink_status();
        char kind = '?';
        if (std::filesystem::is_symlink(status)) {
            kind = 'l';
        } else if (std::filesystem::is_directory(status)) {
            kind = 'd';
        } else if (std::filesystem::is_regular_file(status)) {
            kind = 'f';
        } else if (std::filesystem::is_fifo(status)) {
            kind = 'p';
        }
        kinds[it->path().lexically_relative(root).string()] = kind;
    }
    return kinds;
}

// Whether the paths name one inode, every one of them there (seen without
// following a link).
inline bool OneInode(const std::vector<std::string>& paths) {
    struct stat first {};
    if (paths.empty() || ::lstat(paths[0].c_str(), &first) != 0) {
        return false;
    }
    for (const std::string& path : paths) {
        struct stat other {};
        if (::lstat(path.c_str(), &other) != 0 || other.st_ino != first.st_ino ||
            other.st_dev != first.st_dev) {
            return false;
        }
    }
    return true;
}

// The folders of a restore or copy in a scratch folder: source and target
// (empty), and sibling beside the target, holding "victim" ("outside"), which
// nothing a run does may reach.
class ScratchFolders : public testing::Test {
  protected:
    void SetUp() override {
        ASSERT_FALSE(scratch_.Path().empty());
        source_ = scratch_.Path() + "/source";
        target_ = scratch_.Path() + "/target";
        sibling_ = scratch_.Path() + "/sibling";
        for (const std::string& dir : {source_, target_, sibling_}) {
            std::filesystem::create_directories(dir);
        }
        WriteFile(sibling_ + "/victim", "outside");
    }
    // The target as an empty folder again.
    void EmptyTarget() {
        std::filesystem::remove_all(target_);
        std::filesystem::create_directories(target_);
    }

    test::TempDir scratch_;
    std::string source_;
    std::string target_;
    std::string sibling_;
};

// A local folder whose own handles (Clone, that is OpenDir(".")) and
// subfolders opened by name are of the same kind, so that what a test
// changes holds also for the handles a run opens itself. Self makes one
// more over a path with Another(path).
template <class Self>
class SameKindDir : public posix_dir {
  public:
    using posix_dir::OpenDir;
    using posix_dir::posix_dir;
    rio_dir* OpenDir(const file_char_t* name) override {
        const Self& self = static_cast<const Self&>(*this);
        if (name[0] == u'.' && name[1] == 0) {
            return self.Another(NativePath());
        }
        if (IsSafeFileNameComponent(name)) {
            return self.Another(NativePath() + "/" + Narrow(name));
        }
        return posix_dir::OpenDir(name);
    }
};

// A target on which someone else's file appears under the first temporary
// name a run creates that starts with prefix (any prefix when empty), between
// the choice of the name and the create; and, once SquatInNewFolders named
// one, in every folder the run makes, under that name.
class RacingTarget final : public posix_dir {
  public:
    explicit RacingTarget(const std::string& path, std::u16string prefix = u"")
        : posix_dir(path), prefix_(std::move(prefix)) {}

    void CreateDir(const file_char_t* name, const file_access_internals* access) override {
        posix_dir::CreateDir(name, access);
        if (Good() && !squat_.empty()) {
            WriteFile(NativePath() + "/" + Narrow(name) + "/" + squat_, "someone else's");
        }
    }
    void SquatInNewFolders(const std::string& name) { squat_ = name; }

    posix_file* Create(const file_char_t* name, bool share,
                       const file_access_internals* access) override {
        const std::u16string wide = name;
        if (taken_.empty() && wide.find(u'~') != std::u16string::npos &&
            wide.rfind(prefix_, 0) == 0) {
            taken_ = Narrow(wide);
            WriteFile(NativePath() + "/" + taken_, "someone else's");
        }
        return posix_dir::Create(name, share, access);
    }
    // The temporary name that was taken (empty: none yet).
    const std::string& Taken() const noexcept { return taken_; }

  private:
    std::u16string prefix_;
    std::string taken_;
    std::string squat_;
};

// Records percents, texts and error questions; answers errors with answer
// (kAnswerStop by default) and takes renames over when takeRenames.
class RecordingCallback : public Archive::RestoreCallback {
  public:
    explicit RecordingCallback(unsigned answerGiven = Archive::kAnswerStop) : answer(answerGiven) {}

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

    unsigned answer;
    bool takeRenames = false;
    std::vector<unsigned> percents;
    std::vector<unsigned> errors;
    std::vector<std::u16string> errorNames;
    std::function<void(unsigned)> onProgress;

  private:
    std::mutex mutex_;
};

}  // namespace restore_test
