// The advanced copy: the fixture tree copied into an empty folder comes out as
// it was, with one byte count that only grows and reader threads reused; a
// cancellation (seen by either side) and a source that fails part-way leave
// no partial file and never replace an existing one; one folder object may be
// both sides; names from another tree's listing must be single components;
// drive folder names.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "file/advanced_copy.h"
#include "file/copy_reader_pool.h"
#include "file/dir_iterator.h"
#include "file/drive_name.h"
#include "file/identifier.h"
#include "file/unix/file_name_encoding.h"
#include "file/unix/posix_dir.h"
#include "tests/support/fixture_tree.h"
#include "tests/support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using test::TempDir;

std::u16string Wide(const std::string& native) {
    return std::u16string(FileNameFromNative(native.c_str()).get());
}

void WriteFile(const std::string& path, const std::string& contents) {
    std::ofstream(path, std::ios::binary) << contents;
}

std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Regular files and their contents under root, by relative path.
std::map<std::string, std::string> Files(const std::string& root) {
    std::map<std::string, std::string> files;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        if (entry.is_regular_file() && !entry.is_symlink()) {
            files[fs::relative(entry.path(), root).string()] = ReadFile(entry.path());
        }
    }
    return files;
}

// Records progress and names; cancels, when asked to, once enough bytes are
// through. Calls of one copy reach it one at a time, from either thread.
class recording_callback : public advanced_copy_callback {
  public:
    enum class cancel_on { never, reader_thread, restoring_thread };

    explicit recording_callback(cancel_on cancel = cancel_on::never, long long after = 0)
        : cancel_(cancel), after_(after), caller_(std::this_thread::get_id()) {}

    void SetProcessed(long long processed) override {
        // Progress comes from the caller's (restoring) thread only.
        EXPECT_EQ(std::this_thread::get_id(), caller_);
        reported.push_back(processed);
    }
    bool GetCanceled() const override {
        if (cancel_ == cancel_on::never || reported.empty() || reported.back() < after_) {
            return false;
        }
        const bool on_caller = std::this_thread::get_id() == caller_;
        return cancel_ == cancel_on::restoring_thread ? on_caller : !on_caller;
    }
    Responce OnError(ErrorState, const char16_t*) override { return RESPONCE_STOP; }
    void SetFileName(const file_char_t* path) override { names.push_back(path); }

    std::vector<long long> reported;
    std::vector<std::u16string> names;

  private:
    const cancel_on cancel_;
    const long long after_;
    const std::thread::id caller_;
};

TEST(AdvancedCopyTest, FixtureTreeCopiesIntoAnEmptyFolderAsItWas) {
    TempDir scratch;
    const std::string source = scratch.Path() + "/source";
    const std::string target = scratch.Path() + "/target";
    ASSERT_EQ(::mkdir(source.c_str(), 0755), 0);
    test_fixture::MakeFixtureTree(source);
    ASSERT_FALSE(testing::Test::HasFatalFailure());
    ASSERT_EQ(::mkdir(target.c_str(), 0700), 0);
    // Every non-folder item counts with its listed size.
    long long total = 0;
    std::size_t items = 1;  // the source itself
    for (const auto& entry : fs::recursive_directory_iterator(source)) {
        struct stat status;
        ASSERT_EQ(::lstat(entry.path().c_str(), &status), 0);
        total += S_ISDIR(status.st_mode) ? 0 : status.st_size;
        ++items;
    }

    posix_dir from(source);
    posix_dir to(target);
    recording_callback progress;
    bool rename_pending = false;
    const std::uint64_t threads = CopyReaderThreadsStarted();
    const file_error error = AdvancedCopyDirs(&from, &to, true, rename_pending, &progress);
    ASSERT_EQ(error.Code(), 0u);
    EXPECT_FALSE(rename_pending);

    test_fixture::ExpectSameTree(source, target);
    ASSERT_FALSE(progress.reported.empty());
    EXPECT_TRUE(std::is_sorted(progress.reported.begin(), progress.reported.end()));
    EXPECT_EQ(progress.reported.back(), total);
    EXPECT_EQ(progress.names.size(), items);
    EXPECT_NE(std::find(progress.names.begin(), progress.names.end(), Wide(source + "/small.txt")),
              progress.names.end());
    // One reader thread served every item, one after the other.
    EXPECT_LE(CopyReaderThreadsStarted() - threads, 1u);
}

// A local directory whose files fail to read after good bytes, and whose
// folders do the same. It has no parent, so a tree copy copies its items.
class failing_file : public posix_file {
  public:
    failing_file(int descriptor, unsigned good) : posix_file(descriptor), left_(good) {}

    using i_file::Read;
    void Read(void* buffer, unsigned size, unsigned& got) override {
        got = 0;
        if (Bad()) {
            return;
        }
        if (left_ == 0) {
            SetError(LINE_TAG, FILE_READ_ERROR);
            return;
        }
        posix_file::Read(buffer, std::min(size, left_), got);
        left_ -= got;
    }

  private:
    unsigned left_;
};

class failing_source : public posix_dir {
  public:
    failing_source(const std::string& path, unsigned good) : posix_dir(path), good_(good) {}

    rio_dir* OpenDir(const file_char_t* name) override {
        return std::u16string_view(name) == u".." ? nullptr : posix_dir::OpenDir(name);
    }

  protected:
    failing_source(std::shared_ptr<posix_dir_handle> folder, unsigned good)
        : posix_dir(std::move(folder)), good_(good) {}

    posix_file* OpenAt(int folder, const char* name, int flags, int mode) override {
        const int descriptor = ::openat(folder, name, flags | O_CLOEXEC, mode);
        if (descriptor < 0) {
            SetError(LINE_TAG, FILE_OPEN_ERROR);
            return nullptr;
        }
        return new failing_file(descriptor, good_);
    }
    posix_dir* MakeDir(std::shared_ptr<posix_dir_handle> folder) override {
        return new failing_source(std::move(folder), good_);
    }

  private:
    unsigned good_;
};

TEST(AdvancedCopyTest, SourceFailingPartWayLeavesTheExistingTarget) {
    TempDir scratch;
    const std::string source = scratch.Path() + "/source";
    const std::string target = scratch.Path() + "/target";
    const std::string small_source = scratch.Path() + "/small-source";
    ASSERT_EQ(::mkdir(source.c_str(), 0755), 0);
    ASSERT_EQ(::mkdir(small_source.c_str(), 0755), 0);
    ASSERT_EQ(::mkdir(target.c_str(), 0755), 0);
    WriteFile(source + "/data", std::string(1 << 20, 'n'));
    WriteFile(small_source + "/data", std::string(1000, 's'));
    const std::string good_old = "the good old contents";

    // A large item goes through the reader thread, a small one is copied on
    // the caller's thread.
    const struct {
        const char* what;
        const std::string& source;
        bool whole_tree;
        unsigned good_bytes;
        unsigned expected;
    } cases[] = {
        {.what = "one item, fails in the middle",
         .source = source,
         .whole_tree = false,
         .good_bytes = 100000,
         .expected = FILE_READ_ERROR},
        {.what = "one item, fails at once",
         .source = source,
         .whole_tree = false,
         .good_bytes = 0,
         .expected = FILE_READ_ERROR},
        {.what = "a tree, fails in the middle",
         .source = source,
         .whole_tree = true,
         .good_bytes = 100000,
         .expected = FILE_READ_ERROR},
        {.what = "a small item, fails in the middle",
         .source = small_source,
         .whole_tree = false,
         .good_bytes = 100,
         .expected = FILE_READ_ERROR},
    };
    for (const auto& failure : cases) {
        SCOPED_TRACE(failure.what);
        WriteFile(target + "/data", good_old);
        failing_source from(failure.source, failure.good_bytes);
        posix_dir to(target);
        bool rename_pending = false;
        file_error error;
        if (failure.whole_tree) {
            recording_callback progress;
            error = AdvancedCopyDirs(&from, &to, true, rename_pending, &progress);
        } else {
            std::unique_ptr<i_dir::iterator> item(from.GetIterator(u"data"));
            ASSERT_NE(item, nullptr);
            std::unique_ptr<file_identifier> id(item->GetIdentifier());
            error =
                AdvancedCopyFile(&from, id.get(), &to, u"data", true, rename_pending, nullptr, 0);
        }
        EXPECT_EQ(error.Code(), failure.expected);
        EXPECT_EQ(Files(target), (std::map<std::string, std::string>{{"data", good_old}}));
    }

    // A source item that cannot be found is reported as itself.
    posix_dir from(source);
    posix_dir to(target);
    const the_identifier missing(u"missing", "missing", 8);
    EXPECT_EQ(AdvancedCopyFile(&from, &missing, &to, u"copy", nullptr, 0).Code(), FILE_NOT_FOUND);
}

TEST(AdvancedCopyTest, CancellingMidCopyLeavesNoPartialFile) {
    TempDir scratch;
    const std::string source = scratch.Path() + "/source";
    ASSERT_EQ(::mkdir(source.c_str(), 0755), 0);
    ASSERT_EQ(::mkdir((source + "/folder").c_str(), 0755), 0);
    WriteFile(source + "/folder/big", std::string(8 << 20, 'b'));
    WriteFile(source + "/small", "small");
    const auto source_files = Files(source);

    // Whichever side sees the cancellation first.
    const struct {
        const char* what;
        recording_callback::cancel_on side;
    } cases[] = {
        {.what = "seen by the reader thread", .side = recording_callback::cancel_on::reader_thread},
        {.what = "seen by the restoring side",
         .side = recording_callback::cancel_on::restoring_thread}};
    int run = 0;
    for (const auto& cancel : cases) {
        SCOPED_TRACE(cancel.what);
        const std::string target = scratch.Path() + "/target" + std::to_string(++run);
        ASSERT_EQ(::mkdir(target.c_str(), 0755), 0);
        ASSERT_EQ(::mkdir((target + "/folder").c_str(), 0755), 0);
        WriteFile(target + "/folder/big", "the good old contents");
        posix_dir from(source);
        posix_dir to(target);
        recording_callback progress(cancel.side, 1 << 20);
        bool rename_pending = false;
        EXPECT_EQ(AdvancedCopyDirs(&from, &to, true, rename_pending, &progress).Code(),
                  FILE_CANCELED);
        ASSERT_FALSE(progress.reported.empty());
        EXPECT_LT(progress.reported.back(), 8 << 20);
        // Only whole copies or the earlier file are there, nothing half-made.
        for (const auto& [name, contents] : Files(target)) {
            SCOPED_TRACE(name);
            if (name == "folder/big") {
                EXPECT_EQ(contents, "the good old contents");
            } else {
                ASSERT_EQ(source_files.count(name), 1u);
                EXPECT_EQ(contents, source_files.at(name));
            }
        }
    }
}

// A folder swapped for a link to a folder outside while the copy runs (by a
// hook at the moment the copy announces an item, not by a race): on the
// source side after the folder was listed, on the target side after the copy
// made the folder and before it writes into it. The copy fails there and
// neither reads nor writes the folder outside.
TEST(AdvancedCopyTest, AFolderSwappedForALinkDuringTheCopyIsNeitherReadNorWritten) {
    struct hooked_callback : recording_callback {
        std::function<void(const std::u16string&)> hook;
        void SetFileName(const file_char_t* path) override {
            recording_callback::SetFileName(path);
            hook(path);
        }
    };
    const struct {
        const char* what;
        const char* announced;  // the item whose announcement swaps
        const char* side;       // "source" or "target": where sub is swapped
    } cases[] = {
        {.what = "backup side", .announced = "/source/sub", .side = "source"},
        {.what = "restore side", .announced = "/source/sub/a", .side = "target"},
    };
    for (const auto& swap : cases) {
        SCOPED_TRACE(swap.what);
        TempDir scratch;
        const std::string source = scratch.Path() + "/source";
        const std::string target = scratch.Path() + "/target";
        const std::string outside = scratch.Path() + "/outside";
        for (const std::string& folder : {source, source + "/sub", target, outside}) {
            ASSERT_EQ(::mkdir(folder.c_str(), 0755), 0);
        }
        WriteFile(source + "/sub/a", "container data");
        WriteFile(outside + "/secret", "host data");

        const std::u16string announced = Wide(scratch.Path() + swap.announced);
        const std::string swapped = scratch.Path() + "/" + swap.side + "/sub";
        hooked_callback progress;
        progress.hook = [&](const std::u16string& path) {
            if (path == announced) {
                ASSERT_EQ(::rename(swapped.c_str(), (swapped + ".old").c_str()), 0);
                ASSERT_EQ(::symlink(outside.c_str(), swapped.c_str()), 0);
            }
        };
        posix_dir from(source);
        posix_dir to(target);
        bool rename_pending = false;
        EXPECT_NE(AdvancedCopyDirs(&from, &to, true, rename_pending, &progress).Code(), 0u);
        EXPECT_EQ(Files(outside), (std::map<std::string, std::string>{{"secret", "host data"}}));
        for (const auto& [name, contents] : Files(target)) {
            EXPECT_NE(contents, "host data") << name;
        }
    }
}

TEST(AdvancedCopyTest, OneFolderObjectAsSourceAndTarget) {
    // Both threads of the copy would use the one object (and its error) at
    // once; a race detector sees it, the copy must come out right regardless.
    // A small file is copied on the caller's thread alone, a large one
    // through the reader thread.
    TempDir scratch;
    const std::string small(100, 's');
    const std::string large((1 << 19) + 5, 'l');
    WriteFile(scratch.Path() + "/small", small);
    WriteFile(scratch.Path() + "/large", large);
    posix_dir folder(scratch.Path());
    std::map<std::string, std::string> expected = {{"small", small}, {"large", large}};
    for (const std::string original : {"small", "large"}) {
        std::unique_ptr<i_dir::iterator> item(folder.GetIterator(Wide(original).c_str()));
        ASSERT_NE(item, nullptr);
        std::unique_ptr<file_identifier> id(item->GetIdentifier());
        for (const bool via_temp : {false, true}) {
            SCOPED_TRACE(original + (via_temp ? " via a temporary name" : ""));
            const std::string name = original + (via_temp ? "-via-temp" : "-direct");
            bool rename_pending = false;
            ASSERT_EQ(AdvancedCopyFile(&folder, id.get(), &folder, Wide(name).c_str(), via_temp,
                                       rename_pending, nullptr, 0)
                          .Code(),
                      0u);
            EXPECT_TRUE(folder.Good());
            expected[name] = expected[original];
        }
    }
    EXPECT_EQ(Files(scratch.Path()), expected);
}

TEST(AdvancedCopyTest, AFileLargerThanListedIsCopiedWhole) {
    // Listed as small, it is read on the caller's thread until it outgrows
    // what that path holds; then it goes through the pipe after all.
    TempDir scratch;
    const std::string source = scratch.Path() + "/source";
    const std::string target = scratch.Path() + "/target";
    ASSERT_EQ(::mkdir(source.c_str(), 0755), 0);
    ASSERT_EQ(::mkdir(target.c_str(), 0755), 0);
    const std::string contents((1 << 20) + 3, 'g');
    WriteFile(source + "/grown", contents);
    posix_dir from(source);
    posix_dir to(target);
    std::unique_ptr<i_dir::iterator> item(from.GetIterator(u"grown"));
    ASSERT_NE(item, nullptr);
    std::unique_ptr<file_identifier> id(item->GetIdentifier());
    advanced_copy_options listed_small;
    listed_small.listed_type = FILE_TYPE_REGULAR;
    listed_small.listed_size = 10;
    recording_callback progress;
    bool rename_pending = false;
    ASSERT_EQ(AdvancedCopyFile(&from, id.get(), &to, u"grown", true, rename_pending, &progress, 0,
                               listed_small)
                  .Code(),
              0u);
    EXPECT_EQ(Files(target), (std::map<std::string, std::string>{{"grown", contents}}));
    ASSERT_FALSE(progress.reported.empty());
    EXPECT_EQ(progress.reported.back(), static_cast<long long>(contents.size()));
}

// A directory that lists names of its own choosing (another tree's listing).
class listing_source : public posix_dir {
  public:
    struct item {
        std::u16string name;
        file_type type;
    };

    listing_source(const std::string& path, std::vector<item> items)
        : posix_dir(path), items_(std::move(items)) {}

    i_dir::iterator* GetIterator() override { return new listing(items_); }
    rio_dir* OpenDir(const file_char_t* name) override {
        return std::u16string_view(name) == u".." ? nullptr : posix_dir::OpenDir(name);
    }

  private:
    class listing : public i_dir::iterator {
      public:
        explicit listing(const std::vector<item>& items) : items_(items) {}
        void Next() override {
            if (++at_ == items_.size()) {
                SetError(LINE_TAG, FILE_EOF);
            }
        }
        file_identifier* GetIdentifier() override {
            return new the_identifier(items_[at_].name.c_str(), "x", 2);
        }
        const file_char_t* FileName() override { return items_[at_].name.c_str(); }
        file_off_t Size() override { return 0; }
        file_type FileType() override { return items_[at_].type; }

      private:
        const std::vector<item>& items_;
        std::size_t at_ = 0;
    };

    std::vector<item> items_;
};

TEST(AdvancedCopyTest, NamesFromAnotherTreeMustBeSingleComponents) {
    TempDir scratch;
    const std::string source = scratch.Path() + "/source";
    const std::string target = scratch.Path() + "/target";
    ASSERT_EQ(::mkdir(source.c_str(), 0755), 0);
    ASSERT_EQ(::mkdir(target.c_str(), 0755), 0);
    const std::vector<listing_source::item> hostile[] = {
        {{u"..", FILE_TYPE_DIRECTORY}}, {{u".", FILE_TYPE_DIRECTORY}},
        {{u"a/b", FILE_TYPE_REGULAR}},  {{u"../escaped", FILE_TYPE_REGULAR}},
        {{u"", FILE_TYPE_REGULAR}},
    };
    for (const auto& items : hostile) {
        SCOPED_TRACE(std::string(items.front().name.begin(), items.front().name.end()));
        listing_source from(source, items);
        posix_dir to(target);
        bool rename_pending = false;
        EXPECT_EQ(AdvancedCopyDirs(&from, &to, true, rename_pending, nullptr).Code(),
                  FILE_CREATE_ERROR);
        EXPECT_TRUE(fs::is_empty(target));
        EXPECT_EQ(std::distance(fs::directory_iterator(scratch.Path()), fs::directory_iterator()),
                  2);
    }
}

TEST(AdvancedCopyTest, DriveFolderNames) {
    const struct {
        const char16_t* name;
        const char16_t* display;
        const char16_t* fallback;
        const char16_t* expected;
    } cases[] = {
        {.name = u"C:",
         .display = u"System <disk>",
         .fallback = nullptr,
         .expected = u"System disk"},
        {.name = u"C", .display = u"C", .fallback = nullptr, .expected = u"Drive(C)"},
        {.name = u"D", .display = u"", .fallback = u"Data", .expected = u"Data(D)"},
        {.name = u"CD", .display = u"CD", .fallback = nullptr, .expected = u"CD"},
        {.name = u"E:", .display = u"E", .fallback = u"Back|up", .expected = u"Backup(E)"},
        {.name = u"", .display = nullptr, .fallback = nullptr, .expected = u"Drive"},
    };
    for (const auto& drive : cases) {
        const std::unique_ptr<file_char_t[]> made(
            CreateNameForDrive(nullptr, drive.name, drive.display, drive.fallback));
        EXPECT_EQ(std::u16string(made.get()), drive.expected) << std::string(
            drive.expected, drive.expected + std::char_traits<char16_t>::length(drive.expected));
    }
    std::u16string name = u"\ta?b\"*/:<>\\|c";
    FilterFileName(name);
    EXPECT_EQ(name, u"abc");
}

}  // namespace
