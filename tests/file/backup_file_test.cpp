// BackupFile on the local tree: the exact bytes of each chunk (they are stored
// in archives), the block split of file data with its progress, cancellation,
// and a directory that backs items up itself.
#include "file/backup_file.h"

#include <sys/sysmacros.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <ostream>
#include <utility>

#include "file/dir_iterator.h"
#include "file/identifier.h"
#include "file/ioctl_requests.h"
#include "file/unix/file_name_encoding.h"
#include "stream_support.h"
#include "tests/support/event_capture.h"
#include "unix/temp_tree.h"

namespace file_test {
namespace {

// Fixed times of every fixture item. The access time lies in the future, so
// that reading the item (relatime) leaves it as it is.
constexpr long long kModified = 1700000000123;  // 7b68e5cf8b010000
constexpr long long kAccessed = 4102444800123;  // 7bd8c32cbb030000
const char* const kTimesHex = "7b68e5cf8b010000 0000000000000000 7bd8c32cbb030000";

std::string Pattern(std::size_t size) {
    std::string bytes(size, '\0');
    for (std::size_t i = 0; i < size; ++i) {
        bytes[i] = static_cast<char>(i * 7 + 3);
    }
    return bytes;
}

// Owner 1234:5678 when root can give it; otherwise whatever the item got.
// Returns the two fields as hexadecimal text.
std::string OwnItem(const TempTree& tree, const std::string& name) {
    const std::string path = tree / name;
    if (::geteuid() == 0) {
        EXPECT_EQ(::lchown(path.c_str(), 1234, 5678), 0);
        return "d2040000 2e160000";
    }
    const struct stat status = tree.LStat(name);
    return HexU32(status.st_uid) + HexU32(status.st_gid);
}

class BackupFileTest : public ::testing::Test {
  protected:
    // The item of the fixture's tree, or of in when given.
    file_error Backup(const std::u16string& name, recording_writer& writer,
                      backup_callback* callback = nullptr, i_dir* in = nullptr) {
        std::unique_ptr<i_dir> own(in == nullptr ? tree_.Dir().release() : nullptr);
        i_dir* dir = in != nullptr ? in : own.get();
        std::unique_ptr<i_dir::iterator> item(dir->GetIterator(name.c_str()));
        EXPECT_NE(item, nullptr);
        std::unique_ptr<file_identifier> id(item != nullptr ? item->GetIdentifier() : nullptr);
        backup_file_params params;
        params.writer = &writer;
        params.callback = callback;
        return BackupFile(dir, id.get(), params);
    }

    TempTree tree_;
};

struct golden_case {
    const char* name;
    bool needs_root;
    // Makes the item; returns the hexadecimal owner and group fields.
    std::function<std::string(TempTree&)> make;
    // Expected chunks with "{owner}" in place of the owner and group fields.
    std::vector<std::pair<char, std::string>> chunks;
};

// Test names, not bytes, in the listing.
void PrintTo(const golden_case& test, std::ostream* out) {
    *out << test.name;
}

std::string Expand(std::string text, const std::string& owner) {
    const std::string token = "{owner}";
    for (std::size_t at; (at = text.find(token)) != std::string::npos;) {
        text.replace(at, token.size(), owner);
    }
    return text;
}

class GoldenBytesTest : public BackupFileTest, public ::testing::WithParamInterface<golden_case> {};

TEST_P(GoldenBytesTest, ChunksAreExactlyTheFormat) {
    const golden_case& test = GetParam();
    if (test.needs_root && ::geteuid() != 0) {
        GTEST_SKIP() << "needs root";
    }
    const std::string owner = test.make(tree_);
    SetTimes(tree_ / "item", kAccessed, kModified);
    ASSERT_FALSE(HasFatalFailure());

    recording_writer writer;
    ASSERT_EQ(Backup(u"item", writer).Code(), 0u);
    ASSERT_EQ(writer.chunks.size(), test.chunks.size());
    for (std::size_t i = 0; i < test.chunks.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(writer.chunks[i].kind, test.chunks[i].first);
        EXPECT_EQ(writer.chunks[i].bytes, Hex(Expand(test.chunks[i].second, owner)));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Items, GoldenBytesTest,
    ::testing::Values(
        golden_case{.name = "Folder",
                    .needs_root = false,
                    .make =
                        [](TempTree& tree) {
                            tree.MakeDir("item", 0755);
                            return OwnItem(tree, "item");
                        },
                    .chunks = {{1, "10000000"},
                               {5, kTimesHex},
                               // size 20, type 128, owner, group, mode 040755
                               {6, "14000000 80000000 {owner} ed410000"}}},
        golden_case{.name = "Symlink",
                    .needs_root = false,
                    .make =
                        [](TempTree& tree) {
                            tree.MakeLink("item", "ab");
                            return OwnItem(tree, "item");
                        },
                    .chunks = {{1, "00000000"},
                               {5, kTimesHex},
                               // size 28, type 5, owner, group, mode 0120777, n = 2, "ab", 0
                               {6, "1c000000 05000000 {owner} ffa10000 0200 6100 6200 0000"}}},
        golden_case{.name = "CharacterDevice",
                    .needs_root = true,
                    .make =
                        [](TempTree& tree) {
                            EXPECT_EQ(
                                ::mknod((tree / "item").c_str(), S_IFCHR | 0640, makedev(1, 3)), 0);
                            EXPECT_EQ(::chmod((tree / "item").c_str(), 0640), 0);
                            return OwnItem(tree, "item");
                        },
                    .chunks = {{1, "00000000"},
                               {5, kTimesHex},
                               // size 28, type 1, owner, group, mode 020640, major 1, minor 3
                               {6, "1c000000 01000000 {owner} a0210000 01000000 03000000"}}},
        golden_case{.name = "EmptyFile",
                    .needs_root = false,
                    .make =
                        [](TempTree& tree) {
                            tree.WriteFile("item", "", 0600);
                            return OwnItem(tree, "item");
                        },
                    .chunks = {{1, "00000000"},
                               {4, ""},
                               {5, kTimesHex},
                               // size 20, type 0, owner, group, mode 0100600
                               {6, "14000000 00000000 {owner} 80810000"}}}),
    [](const ::testing::TestParamInfo<golden_case>& info) { return info.param.name; });

TEST_F(BackupFileTest, FileDataInBlocksOfTheChunkSink) {
    const std::string data = Pattern(0x4001);
    tree_.WriteFile("item", data, 0644);
    const std::string owner = OwnItem(tree_, "item");
    SetTimes(tree_ / "item", kAccessed, kModified);

    recording_writer writer;
    recording_callback callback;
    ASSERT_EQ(Backup(u"item", writer, &callback).Code(), 0u);
    ASSERT_EQ(writer.chunks.size(), 4u);
    EXPECT_EQ(writer.chunks[0].kind, 1);
    EXPECT_EQ(writer.chunks[0].bytes, Hex("00000000"));
    EXPECT_EQ(writer.chunks[1].kind, 4);
    EXPECT_EQ(writer.chunks[1].bytes, data);
    EXPECT_EQ(writer.chunks[1].blocks, (std::vector<unsigned>{0x4000, 1}));
    EXPECT_EQ(callback.processed, (std::vector<long long>{0x4000, 0x4001}));
    EXPECT_EQ(writer.chunks[2].kind, 5);
    EXPECT_EQ(writer.chunks[2].bytes, Hex(kTimesHex));
    EXPECT_EQ(writer.chunks[3].kind, 6);
    // size 20, type 0, owner, group, mode 0100644
    EXPECT_EQ(writer.chunks[3].bytes, Hex("14000000 00000000" + owner + "a4810000"));
}

TEST_F(BackupFileTest, CancelWhileTheLastBlockIsReadWritesNoFurtherChunk) {
    tree_.WriteFile("item", Pattern(0x4001));
    recording_writer writer;
    recording_callback callback;
    callback.cancel_when = [](const recording_callback& self) { return !self.processed.empty(); };
    EXPECT_EQ(Backup(u"item", writer, &callback).Code(), FILE_CANCELED);
    ASSERT_EQ(writer.chunks.size(), 2u);
    EXPECT_EQ(writer.chunks[1].blocks, (std::vector<unsigned>{0x4000}));
}

TEST_F(BackupFileTest, TheDirectoryItselfAlwaysCarriesTheFolderBit) {
    recording_writer writer;
    backup_file_params params;
    params.writer = &writer;
    auto dir = tree_.Dir();
    ASSERT_EQ(BackupFile(dir.get(), nullptr, params).Code(), 0u);
    ASSERT_FALSE(writer.chunks.empty());
    EXPECT_EQ(writer.chunks[0].bytes, Hex("10000000"));
    EXPECT_EQ(writer.chunks.back().kind, 6);
}

// A local directory that answers BKUP with a chosen code.
class self_backing_dir : public posix_dir {
  public:
    self_backing_dir(const std::string& path, unsigned answer) : posix_dir(path), answer_(answer) {}

    void IOCTL(ioctl_argument& request) override {
        if (request.tag != backup_file_ioctl::kTag) {
            posix_dir::IOCTL(request);
        } else if (answer_ == 0) {
            ClearError();
        } else {
            SetError(LINE_TAG, answer_);
        }
    }

  private:
    unsigned answer_;
};

TEST_F(BackupFileTest, ArgumentsAndTheDirectorysOwnAnswer) {
    tree_.WriteFile("item", "x");
    recording_writer writer;
    backup_file_params params;
    EXPECT_EQ(BackupFile(nullptr, nullptr, params).Code(), FILE_OPEN_ERROR);
    auto plain = tree_.Dir();
    EXPECT_EQ(BackupFile(plain.get(), nullptr, params).Code(), FILE_WRITE_ERROR);

    params.writer = &writer;
    for (const unsigned answer : {0u, unsigned{FILE_READ_ERROR}}) {
        self_backing_dir dir(tree_.Path(), answer);
        EXPECT_EQ(BackupFile(&dir, nullptr, params).Code(), answer);
        EXPECT_TRUE(writer.chunks.empty());
    }
    the_identifier missing(u"missing", "missing", 8);
    EXPECT_EQ(BackupFile(plain.get(), &missing, params).Code(), FILE_NOT_FOUND);
}

// A local directory whose files, once opened, are made by the subclass over
// a duplicate of the real file's descriptor.
class reopening_dir : public posix_dir {
  public:
    using posix_dir::posix_dir;

    using posix_dir::OpenI;
    posix_file* OpenI(i_dir::iterator* item, bool share) override {
        std::unique_ptr<posix_file> real(posix_dir::OpenI(item, share));
        if (real == nullptr) {
            return nullptr;
        }
        return Reopen(::dup(real->Descriptor()));
    }

  protected:
    virtual posix_file* Reopen(int descriptor) = 0;
};

// A local directory whose files change on disk at the first read of an open
// file, as if another process wrote them while they are backed up. Its files
// may also refuse to tell their own state, as a file of a tree that cannot
// does: the item is then looked up again by name.
class changing_dir : public reopening_dir {
  public:
    changing_dir(const std::string& path, std::function<void()> change, bool tells_state)
        : reopening_dir(path), change_(std::move(change)), tells_state_(tells_state) {}

  protected:
    posix_file* Reopen(int descriptor) override {
        return new changing_file(descriptor, change_, tells_state_);
    }

  private:
    class changing_file : public posix_file {
      public:
        changing_file(int descriptor, std::function<void()> change, bool tells_state)
            : posix_file(descriptor), change_(std::move(change)), tells_state_(tells_state) {}

        using posix_file::Read;
        void Read(void* buffer, unsigned size, unsigned& got) override {
            if (change_) {
                std::exchange(change_, nullptr)();
            }
            posix_file::Read(buffer, size, got);
        }

        void IOCTL(ioctl_argument& request) override {
            if (request.tag == get_open_file_state_ioctl::kTag && !tells_state_) {
                SetError(LINE_TAG, FILE_UNSUPPORTED);
                return;
            }
            posix_file::IOCTL(request);
        }

      private:
        std::function<void()> change_;
        bool tells_state_;
    };

    std::function<void()> change_;
    bool tells_state_;
};

TEST_F(BackupFileTest, AFileThatChangesWhileItIsReadIsReported) {
    const std::string data = Pattern(0x6000);
    const std::string path = tree_ / "item";
    // reported: with the open file's own state; by_name: with the item looked
    // up again, for a file that cannot tell. A file renamed over the name is
    // another file: the one read did not change.
    const struct {
        const char* what;
        std::function<void()> change;
        bool reported;
        bool by_name;
    } cases[] = {
        {.what = "untouched", .change = [] {}, .reported = false, .by_name = false},
        {.what = "grows",
         .change = [&] { std::ofstream(path, std::ios::app | std::ios::binary) << "more"; },
         .reported = true,
         .by_name = true},
        {.what = "shrinks",
         .change = [&] { ASSERT_EQ(::truncate(path.c_str(), 10), 0); },
         .reported = true,
         .by_name = true},
        {.what = "rewritten in place, same size",
         .change = [&] { SetTimes(path, kAccessed, kModified + 5000); },
         .reported = true,
         .by_name = true},
        {.what = "replaced under its name",
         .change =
             [&] {
                 tree_.WriteFile("other", "new");
                 ASSERT_EQ(::rename((tree_ / "other").c_str(), path.c_str()), 0);
             },
         .reported = false,
         .by_name = true},
    };
    for (const auto& test : cases) {
        for (const bool tells_state : {true, false}) {
            SCOPED_TRACE(test.what);
            SCOPED_TRACE(tells_state ? "open file's state" : "looked up by name");
            const bool reported = tells_state ? test.reported : test.by_name;
            tree_.WriteFile("item", data);
            SetTimes(path, kAccessed, kModified);
            changing_dir dir(tree_.Path(), test.change, tells_state);
            recording_writer writer;
            test::EventCapture events;
            ASSERT_EQ(Backup(u"item", writer, nullptr, &dir).Code(), 0u);

            // The stream is whole either way: attributes, data, times, record.
            std::vector<char> kinds;
            for (const auto& chunk : writer.chunks) {
                kinds.push_back(chunk.kind);
            }
            EXPECT_EQ(kinds, (std::vector<char>{1, 4, 5, 6}));
            const std::vector<test::SeenEvent> seen = events.Events();
            if (!reported) {
                EXPECT_TRUE(seen.empty());
                continue;
            }
            ASSERT_EQ(seen.size(), 1u);
            EXPECT_EQ(seen[0].level, Common::EventWarning);
            EXPECT_EQ(seen[0].module, kFileEventModule);
            EXPECT_EQ(seen[0].code, FILE_EVENT_CHANGED_WHILE_READ);
            const std::u16string wide_path(FileNameFromNative(path.c_str()).get());
            EXPECT_NE(seen[0].text.find(wide_path), std::u16string::npos);
        }
    }
}

// A local directory whose files come back short at every multiple of step
// bytes (0: never), as a file of extents or of a reader with pieces of its
// own does, and that counts the reads.
class short_reading_dir : public reopening_dir {
  public:
    short_reading_dir(const std::string& path, unsigned step) : reopening_dir(path), step_(step) {}

    int reads = 0;

  protected:
    posix_file* Reopen(int descriptor) override { return new short_file(descriptor, step_, reads); }

  private:
    class short_file : public posix_file {
      public:
        short_file(int descriptor, unsigned step, int& reads)
            : posix_file(descriptor), step_(step), reads_(reads) {}

        using posix_file::Read;
        void Read(void* buffer, unsigned size, unsigned& got) override {
            ++reads_;
            if (step_ != 0) {
                size = std::min<unsigned>(size, step_ - position_ % step_);
            }
            posix_file::Read(buffer, size, got);
            position_ += got;
        }

      private:
        unsigned step_;
        int& reads_;
        unsigned long long position_ = 0;
    };

    unsigned step_;
};

// File data is read a large piece at a time, and still cut into the blocks
// that reads of one block each give: full blocks, a block cut short where a
// read comes back short, the last one shorter.
TEST_F(BackupFileTest, FileDataReadInPiecesKeepsTheBlocksOfBlockSizedReads) {
    const struct {
        const char* what;
        unsigned size = 0;
        unsigned step = 0;  // the file comes back short at its multiples
        int most_reads = 0;
    } cases[] = {
        {.what = "one block and a byte", .size = 0x4001, .most_reads = 1},
        {.what = "whole blocks", .size = 0x10000, .most_reads = 1},
        {.what = "three pieces and a rest", .size = (3u << 20) + 5, .most_reads = 4},
        {.what = "short every 10000 bytes", .size = 100000, .step = 10000, .most_reads = 11},
        {.what = "short every 40000 bytes", .size = 70000, .step = 40000, .most_reads = 2},
        {.what = "short past a piece", .size = (2u << 20) + 100, .step = (1u << 20) + 4096,
         .most_reads = 3},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.what);
        const std::string data = Pattern(test.size);
        tree_.WriteFile("item", data);
        // The blocks of reads of one block each.
        std::vector<unsigned> blocks;
        for (unsigned at = 0; at < test.size;) {
            unsigned length = std::min(0x4000u, test.size - at);
            if (test.step != 0) {
                length = std::min(length, test.step - at % test.step);
            }
            blocks.push_back(length);
            at += length;
        }
        short_reading_dir dir(tree_.Path(), test.step);
        recording_writer writer;
        ASSERT_EQ(Backup(u"item", writer, nullptr, &dir).Code(), 0u);
        ASSERT_GE(writer.chunks.size(), 2u);
        EXPECT_EQ(writer.chunks[1].kind, 4);
        EXPECT_EQ(writer.chunks[1].bytes, data);
        EXPECT_EQ(writer.chunks[1].blocks, blocks);
        EXPECT_LE(dir.reads, test.most_reads);
    }
}

}  // namespace
}  // namespace file_test
