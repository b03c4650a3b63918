// The tree copy makes its files durable once per run: nothing has its final
// name when the target's volume is synced, no file is flushed on its own, a
// failed sync leaves neither final names nor temporary items, and a target
// that cannot sync its volume (or a caller that asks for it) gets a flush per
// file instead.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "file/advanced_copy.h"
#include "file/ioctl_requests.h"
#include "file/unix/posix_dir.h"
#include "tests/support/fixture_tree.h"
#include "tests/support/temp_dir.h"

namespace {

namespace fs = std::filesystem;

// What the target saw, shared by every directory object opened from it.
struct target_log {
    std::string root;
    // The SYFS answers: 0, or the error code.
    unsigned query_answer = 0;
    unsigned sync_answer = 0;
    int syncs = 0;
    int flushes = 0;
    // Items other than folders and temporary items under root at the first sync.
    std::vector<std::string> final_names_at_first_sync;
};

bool IsTemporary(const fs::path& path) {
    const std::string name = path.filename().string();
    return name.size() > 4 && name.compare(name.size() - 4, 4, ".TMP") == 0;
}

std::vector<std::string> FinalNonFolders(const std::string& root) {
    std::vector<std::string> names;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        if (entry.is_symlink() || !entry.is_directory()) {
            if (!IsTemporary(entry.path())) {
                names.push_back(fs::relative(entry.path(), root).string());
            }
        }
    }
    return names;
}

// A local target that records syncs and flushes, and answers SYFS as told.
class recording_target : public posix_dir {
  public:
    recording_target(const std::string& path, std::shared_ptr<target_log> log)
        : posix_dir(path), log_(std::move(log)) {}

    rio_dir* OpenDir(const file_char_t* name) override {
        std::unique_ptr<rio_dir> plain(posix_dir::OpenDir(name));
        auto* local = dynamic_cast<posix_dir*>(plain.get());
        return local != nullptr ? new recording_target(local->NativePath(), log_) : nullptr;
    }
    posix_file* OpenAt(int folder, const char* name, int flags, int mode) override {
        std::unique_ptr<posix_file> plain(posix_dir::OpenAt(folder, name, flags, mode));
        return plain != nullptr ? new counting_file(::dup(plain->Descriptor()), log_) : nullptr;
    }
    void IOCTL(ioctl_argument& request) override {
        if (request.tag != sync_volume_ioctl::kTag) {
            posix_dir::IOCTL(request);
            return;
        }
        const bool query = static_cast<sync_volume_ioctl&>(request).query != 0;
        if (const unsigned answer = query ? log_->query_answer : log_->sync_answer; answer != 0) {
            SetError(LINE_TAG, answer);
            return;
        }
        if (!query) {
            if (log_->syncs++ == 0) {
                log_->final_names_at_first_sync = FinalNonFolders(log_->root);
            }
        }
        posix_dir::IOCTL(request);
    }

  private:
    class counting_file : public posix_file {
      public:
        counting_file(int descriptor, std::shared_ptr<target_log> log)
            : posix_file(descriptor), log_(std::move(log)) {}
        void Flush() override {
            ++log_->flushes;
            posix_file::Flush();
        }

      private:
        std::shared_ptr<target_log> log_;
    };

    std::shared_ptr<target_log> log_;
};

// Regular files of the tree, each inode once (hard links are not copied).
int DistinctFiles(const std::string& root) {
    std::set<ino_t> inodes;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        struct stat status;
        if (::lstat(entry.path().c_str(), &status) == 0 && S_ISREG(status.st_mode)) {
            inodes.insert(status.st_ino);
        }
    }
    return static_cast<int>(inodes.size());
}

// A few files, one of them in a read-only folder.
void MakeSmallTree(const std::string& root) {
    ASSERT_EQ(::mkdir(root.c_str(), 0755), 0);
    ASSERT_EQ(::mkdir((root + "/folder").c_str(), 0755), 0);
    for (const char* name : {"/one", "/two", "/folder/three"}) {
        const int fd = ::creat((root + name).c_str(), 0644);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::write(fd, name, 4), 4);
        ::close(fd);
    }
    ASSERT_EQ(::chmod((root + "/folder").c_str(), 0555), 0);
}

// Same paths, modes, contents and modification times.
void ExpectSameItems(const std::string& source, const std::string& target) {
    const auto want = test_fixture::Snapshot(source);
    const auto got = test_fixture::Snapshot(target);
    ASSERT_EQ(got.size(), want.size());
    for (const auto& [path, state] : want) {
        SCOPED_TRACE(path);
        ASSERT_EQ(got.count(path), 1u);
        EXPECT_EQ(got.at(path).mode, state.mode);
        EXPECT_EQ(got.at(path).contents_digest, state.contents_digest);
        EXPECT_EQ(got.at(path).mtime_ms, state.mtime_ms);
    }
}

TEST(CopyDurabilityTest, OneSyncBeforeAnyFinalNameOrAFlushPerFile) {
    test::TempDir scratch;
    // The whole fixture for the sync per run (hard links, read-only folders and
    // times all wait for it); a small tree for the flushes.
    const std::string fixture = scratch.Path() + "/fixture";
    ASSERT_EQ(::mkdir(fixture.c_str(), 0755), 0);
    test_fixture::MakeFixtureTree(fixture);
    const std::string small = scratch.Path() + "/small";
    MakeSmallTree(small);
    ASSERT_FALSE(testing::Test::HasFatalFailure());

    const struct {
        const char* what;
        const std::string& source;
        unsigned query_answer;
        file_durability durability;
        bool synced;  // else flushed file by file
    } cases[] = {
        {.what = "one sync per run",
         .source = fixture,
         .query_answer = 0,
         .durability = file_durability::caller_syncs,
         .synced = true},
        {.what = "a flush per file asked for",
         .source = small,
         .query_answer = 0,
         .durability = file_durability::flush_each_file,
         .synced = false},
        {.what = "a target that cannot sync its volume",
         .source = small,
         .query_answer = FILE_UNSUPPORTED,
         .durability = file_durability::caller_syncs,
         .synced = false},
    };
    int run = 0;
    for (const auto& test : cases) {
        SCOPED_TRACE(test.what);
        const std::string& source = test.source;
        const std::string target = scratch.Path() + "/target" + std::to_string(++run);
        ASSERT_EQ(::mkdir(target.c_str(), 0700), 0);
        auto log = std::make_shared<target_log>();
        log->root = target;
        log->query_answer = test.query_answer;
        posix_dir from(source);
        recording_target to(target, log);
        bool rename_pending = false;
        ASSERT_EQ(
            AdvancedCopyDirs(&from, &to, true, rename_pending, nullptr, test.durability).Code(),
            0u);
        if (&source == &fixture) {
            test_fixture::ExpectSameTree(source, target);
        } else {
            ExpectSameItems(source, target);
        }
        if (test.synced) {
            EXPECT_GE(log->syncs, 1);
            EXPECT_EQ(log->flushes, 0);
            EXPECT_TRUE(log->final_names_at_first_sync.empty())
                << log->final_names_at_first_sync.front();
        } else {
            EXPECT_EQ(log->syncs, 0);
            EXPECT_EQ(log->flushes, DistinctFiles(source));
        }
    }
}

TEST(CopyDurabilityTest, AFailedSyncLeavesNoFinalNameAndNoTemporaryItem) {
    test::TempDir scratch;
    const std::string source = scratch.Path() + "/source";
    const std::string target = scratch.Path() + "/target";
    MakeSmallTree(source);
    ASSERT_FALSE(testing::Test::HasFatalFailure());
    ASSERT_EQ(::mkdir(target.c_str(), 0700), 0);

    // The query at the start is answered; the sync itself fails.
    auto log = std::make_shared<target_log>();
    log->root = target;
    log->sync_answer = FILE_WRITE_ERROR;
    posix_dir from(source);
    recording_target to(target, log);
    bool rename_pending = false;
    EXPECT_EQ(AdvancedCopyDirs(&from, &to, true, rename_pending, nullptr).Code(), FILE_WRITE_ERROR);
    EXPECT_TRUE(FinalNonFolders(target).empty());
    for (const auto& entry : fs::recursive_directory_iterator(target)) {
        EXPECT_FALSE(IsTemporary(entry.path())) << entry.path();
    }
}

}  // namespace
