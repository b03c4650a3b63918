// RestoreFile into the local tree from streams written out by hand: what each
// sequence of chunks creates, malformed streams, and the safety of the item
// while it is restored.
#include "file/restore_file.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <ostream>

#include <algorithm>
#include <ctime>
#include <filesystem>

#include "file/ioctl_requests.h"
#include "stream_support.h"
#include "unix/temp_tree.h"

namespace file_test {
namespace {

using chunk_list = std::vector<std::pair<char, std::string>>;

// Owner and group "not given": the tests do not depend on running as root.
const std::string kNoOwner = "ffffffff ffffffff";

// Builds the hex text of a kind 6 chunk: size, type, owner and group, mode, then whatever follows.
// The numbers are 32 bits, low byte first, so the fixed head takes 4 + 4 + 8 + 4 = 20 bytes,
// written as size "14000000". The size is passed in rather than computed, which lets the malformed
// cases state one that does not fit the bytes.
std::string Record(const std::string& size, const std::string& type, const std::string& mode,
                   const std::string& rest = "") {
    return size + type + kNoOwner + mode + rest;
}

// The size counts the whole record: 0x1c = 28 is the head of 20 bytes and four 16-bit units, which
// are 2, 'a', 'b' and a closing zero. The mode reads 0xa1ff, octal 0120777.
const std::string kLinkAb = Record("1c000000", "05000000", "ffa10000", "0200 6100 6200 0000");
// The mode bytes give 0x11a0, octal 010640: the FIFO type together with permissions 0640.
const std::string kFifo0640 = Record("14000000", "03000000", "a0110000");
// 0x41ed is octal 040755. The record type has 0x80 in its low byte, where the plain file below has
// 0.
const std::string kFolder0755 = Record("14000000", "80000000", "ed410000");
const std::string kFile0640 = Record("14000000", "00000000", "a0810000");

// Each test gets a new fixture and so its own tree. Restores within one test share that tree, and
// a later one meets what an earlier one left.
class RestoreFileTest : public ::testing::Test {
  protected:
    // Runs one restore with a new stream and a new directory object, and returns the error. The
    // parameters hold only a plain pointer to the reader, so the reader has to stay alive until
    // RestoreFile returns.
    file_error Restore(const chunk_list& chunks, const file_char_t* name = u"item",
                       unsigned flags = 0, backup_callback* callback = nullptr) {
        auto reader = HexStream(chunks);
        restore_file_params params;
        params.reader = reader.get();
        params.callback = callback;
        params.flags = flags;
        auto dir = tree_.Dir();
        return RestoreFile(dir.get(), name, params);
    }
    // lstat does not follow links, so a restored link counts as present even when its target does
    // not exist, as with the link to "ab".
    bool Exists(const std::string& name) const {
        struct stat status;
        return ::lstat((tree_ / name).c_str(), &status) == 0;
    }
    // Lists what lies directly in the tree, in no particular order. It serves to prove that
    // nothing was left behind, under the item's name or another one.
    std::vector<std::string> Names() const {
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(tree_.Path())) {
            names.push_back(entry.path().filename().string());
        }
        return names;
    }

    TempTree tree_;
};

// One stream and its outcome. The error and the item are stated separately because a failed
// restore may still leave something: a folder survives a file record that contradicts it, while a
// half-made file or link is removed.
struct sequence_case {
    const char* name;
    chunk_list chunks;
    unsigned expected;
    mode_t type = 0;                 // S_IFMT of what is left; 0: nothing
    mode_t permissions = 0;          // checked when something is left
    const char* contents = nullptr;  // of a file or a link target; null: not checked
};

// Test names, not bytes, in the listing.
void PrintTo(const sequence_case& test, std::ostream* out) {
    *out << test.name;
}

class ChunkSequenceTest : public RestoreFileTest,
                          public ::testing::WithParamInterface<sequence_case> {};

// Checks the error first, then what is in the tree. With type 0 the whole tree must be empty, not
// just free of "item".
TEST_P(ChunkSequenceTest, CreatesWhatTheChunksSay) {
    const sequence_case& test = GetParam();
    EXPECT_EQ(Restore(test.chunks).Code(), test.expected);
    if (test.type == 0) {
        EXPECT_TRUE(Names().empty());
        return;
    }
    // Stops here when the item is missing, since the checks below need its status.
    ASSERT_TRUE(Exists("item"));
    const struct stat status = tree_.LStat("item");
    EXPECT_EQ(status.st_mode & S_IFMT, test.type);
    // Permissions of a link are left out: systems differ in what they report for them, and Linux
    // shows 0777 whatever was asked for.
    if (test.type != S_IFLNK) {
        EXPECT_EQ(status.st_mode & 07777, test.permissions);
    }
    if (test.contents != nullptr && test.type == S_IFREG) {
        EXPECT_EQ(tree_.ReadFile("item"), test.contents);
    }
    // Reads the link's own text instead of opening it, because nothing called "ab" exists in the
    // tree.
    if (test.contents != nullptr && test.type == S_IFLNK) {
        EXPECT_EQ(std::filesystem::read_symlink(tree_ / "item").string(), test.contents);
    }
}

// Kind 1 carries attributes (0x10 is the folder bit), 4 data, 5 times and 6 a record. A chunk that
// ends too early gives FILE_EOF: ShortRecordBody claims 0x28 = 40 bytes but brings 24. One that is
// complete but makes no sense gives FILE_CORRUPTED. The largest link record is 20 + 2 + 2 * 65535
// + 2 = 131094 bytes, or 0x20016, and RecordOneByteLargerThanAnyLink states 0x20017.
// DeviceWithoutBothNumbers has 24 bytes, room for one number after the head.
INSTANTIATE_TEST_SUITE_P(
    Sequences, ChunkSequenceTest,
    ::testing::Values(
        sequence_case{.name = "NoChunksIsAnEmptyFile",
                      .chunks = {},
                      .expected = 0,
                      .type = S_IFREG,
                      .permissions = 0600,
                      .contents = ""},
        sequence_case{.name = "FileWithDataAndMode",
                      .chunks = {{1, "00000000"}, {4, "68656c6c6f"}, {6, kFile0640}},
                      .expected = 0,
                      .type = S_IFREG,
                      .permissions = 0640,
                      .contents = "hello"},
        sequence_case{.name = "FolderBitThenFolderRecord",
                      .chunks = {{1, "10000000"}, {6, kFolder0755}},
                      .expected = 0,
                      .type = S_IFDIR,
                      .permissions = 0755},
        sequence_case{.name = "FolderBitThenDataSkipsTheData",
                      .chunks = {{1, "10000000"}, {4, "616263"}},
                      .expected = 0,
                      .type = S_IFDIR,
                      .permissions = 0700},
        sequence_case{.name = "FifoFromItsHeadAlone",
                      .chunks = {{6, kFifo0640}},
                      .expected = 0,
                      .type = S_IFIFO,
                      .permissions = 0640},
        sequence_case{.name = "SymlinkThenDataSkipsTheData",
                      .chunks = {{6, kLinkAb}, {4, "7878"}},
                      .expected = 0,
                      .type = S_IFLNK,
                      .permissions = 0,
                      .contents = "ab"},
        sequence_case{.name = "UnknownKindsAreSkipped",
                      .chunks = {{0, "01"}, {7, "02"}, {4, "6869"}},
                      .expected = 0,
                      .type = S_IFREG,
                      .permissions = 0600,
                      .contents = "hi"},
        sequence_case{.name = "ModeNotGivenIsNeverApplied",
                      .chunks = {{6, Record("14000000", "00000000", "ffffffff")}},
                      .expected = 0,
                      .type = S_IFREG,
                      .permissions = 0600,
                      .contents = ""},
        // Malformed streams.
        sequence_case{.name = "FolderBitThenFileRecordKeepsTheFolder",
                      .chunks = {{1, "10000000"}, {6, kFile0640}},
                      .expected = FILE_CORRUPTED,
                      .type = S_IFDIR,
                      .permissions = 0700},
        sequence_case{.name = "FileThenFolderBitRemovesTheFile",
                      .chunks = {{4, "61"}, {1, "10000000"}},
                      .expected = FILE_CORRUPTED},
        sequence_case{.name = "LinkThenFifoRemovesTheLink",
                      .chunks = {{6, kLinkAb}, {6, kFifo0640}},
                      .expected = FILE_CORRUPTED},
        sequence_case{.name = "EncryptedDataFirst",
                      .chunks = {{3, "00"}},
                      .expected = FILE_UNSUPPORTED},
        sequence_case{.name = "HugeRecordSize",
                      .chunks = {{6, Record("ffffffff", "00000000", "a4810000")}},
                      .expected = FILE_CORRUPTED},
        sequence_case{.name = "RecordOneByteLargerThanAnyLink",
                      .chunks = {{6, Record("17000200", "05000000", "ffa10000")}},
                      .expected = FILE_CORRUPTED},
        sequence_case{.name = "LinkWithoutTerminator",
                      .chunks = {{6, Record("1a000000", "05000000", "ffa10000", "0200 6100 6200")}},
                      .expected = FILE_CORRUPTED},
        sequence_case{.name = "LinkWithoutTarget",
                      .chunks = {{6, Record("14000000", "05000000", "ffa10000")}},
                      .expected = FILE_CORRUPTED},
        sequence_case{.name = "DeviceWithoutBothNumbers",
                      .chunks = {{6, Record("18000000", "01000000", "a0210000", "01000000")}},
                      .expected = FILE_CORRUPTED},
        sequence_case{.name = "SpecialFolderType",
                      .chunks = {{6, Record("14000000", "8a000000", "ed410000")}},
                      .expected = FILE_CORRUPTED},
        sequence_case{.name = "UndefinedType",
                      .chunks = {{6, Record("14000000", "07000000", "a4810000")}},
                      .expected = FILE_CORRUPTED},
        sequence_case{.name = "ShortAttributes",
                      .chunks = {{1, "1000"}},
                      .expected = FILE_EOF},
        sequence_case{.name = "ShortTimes",
                      .chunks = {{5, "0102030405"}},
                      .expected = FILE_EOF},
        sequence_case{.name = "ShortRecordHead",
                      .chunks = {{6, "14000000 00000000"}},
                      .expected = FILE_EOF},
        sequence_case{.name = "ShortRecordBody",
                      .chunks = {{6, Record("28000000", "05000000", "ffa10000", "0200 6100")}},
                      .expected = FILE_EOF}),
    [](const ::testing::TestParamInfo<sequence_case>& info) { return info.param.name; });

// A name with a separator, an empty one or ".." could lead out of the directory or name nothing,
// so the restore has to refuse it before it creates anything. "." is accepted for a folder only.
TEST_F(RestoreFileTest, NamesMustNameOneItemOrTheDirectoryItself) {
    for (const char16_t* name : {u"", u"a/b", u"..", u"/tmp/x", u"../x"}) {
        EXPECT_EQ(Restore({{4, "61"}}, name).Code(), FILE_CREATE_ERROR);
    }
    EXPECT_TRUE(Names().empty());

    // "." restores a folder's attributes onto the directory itself.
    EXPECT_EQ(
        Restore({{1, "10000000"}, {6, Record("14000000", "80000000", "e8410000")}}, u".").Code(),
        0u);
    // The record's mode 0x41e8 is octal 040750, which differs from the 0755 of the other folder
    // records, so a match shows that this record reached the directory itself.
    struct stat root;
    ASSERT_EQ(::lstat(tree_.Path().c_str(), &root), 0);
    EXPECT_EQ(root.st_mode & 07777, 0750u);
    // ... and never a file in its place.
    EXPECT_NE(Restore({{4, "61"}}, u".").Code(), 0u);
    EXPECT_TRUE(std::filesystem::is_directory(tree_.Path()));

    // The directory is checked before the reader: with both missing, the error is
    // FILE_CREATE_ERROR and not FILE_READ_ERROR.
    restore_file_params no_reader;
    auto dir = tree_.Dir();
    EXPECT_EQ(RestoreFile(dir.get(), u"x", no_reader).Code(), FILE_READ_ERROR);
    EXPECT_EQ(RestoreFile(nullptr, u"x", no_reader).Code(), FILE_CREATE_ERROR);
}

// An item already in place is reused only if it is of the kind the stream describes. Otherwise the
// restore fails with FILE_ALREADY_EXIST and the old item must still be there afterwards.
TEST_F(RestoreFileTest, ExistingItemsOfAnotherKindAreNotTakenOver) {
    tree_.WriteFile("file", "keep");
    tree_.MakeDir("folder");
    tree_.MakeLink("link", "folder");
    ASSERT_EQ(::mkfifo((tree_ / "fifo").c_str(), 0600), 0);

    // A folder over a file, or over a link to a folder.
    EXPECT_EQ(Restore({{1, "10000000"}, {6, kFolder0755}}, u"file").Code(), FILE_ALREADY_EXIST);
    EXPECT_EQ(tree_.ReadFile("file"), "keep");
    EXPECT_EQ(Restore({{1, "10000000"}, {6, kFolder0755}}, u"link").Code(), FILE_ALREADY_EXIST);
    // lstat looks at the link itself, so this fails if the restore had put a real folder in its
    // place.
    EXPECT_TRUE(S_ISLNK(tree_.LStat("link").st_mode));
    EXPECT_EQ(tree_.LStat("folder").st_mode & 07777, 0755u);
    // File data into a FIFO (which would block) or any other non-file.
    EXPECT_EQ(Restore({{4, "61"}}, u"fifo").Code(), FILE_ALREADY_EXIST);
    EXPECT_TRUE(S_ISFIFO(tree_.LStat("fifo").st_mode));
    // An existing folder is the restored folder.
    EXPECT_EQ(Restore({{1, "10000000"}, {6, kFolder0755}}, u"folder").Code(), 0u);
}

// The permissions are sampled from inside the progress callback, the one moment when the test can
// look at a half-written file. Data that will end up restricted must not be readable by others in
// the meantime.
TEST_F(RestoreFileTest, FileStaysOwnerOnlyUntilItsModeIsApplied) {
    recording_callback callback;
    mode_t while_copying = 0;
    // Later reports overwrite earlier ones, so the value kept is that of the last report. The mode
    // record follows the data in the stream and has not been applied by then.
    callback.on_processed = [&](long long) { while_copying = tree_.LStat("item").st_mode & 07777; };
    std::string hex;
    // Two hex digits make one byte, so this is 0x8000 bytes of 'd', enough for two progress
    // reports.
    for (int i = 0; i < 2 * 0x4000; ++i) {
        hex += "64";
    }
    EXPECT_EQ(
        Restore({{4, hex}, {6, Record("14000000", "00000000", "a4810000")}}, u"item", 0, &callback)
            .Code(),
        0u);
    EXPECT_EQ(while_copying, 0600u);
    EXPECT_EQ(tree_.LStat("item").st_mode & 07777, 0644u);
    // Progress is reported as a running total after each 0x4000 bytes, not as the size of the
    // step.
    EXPECT_EQ(callback.processed, (std::vector<long long>{0x4000, 0x8000}));

    // The same over an existing file that everyone may read.
    ASSERT_EQ(::chmod((tree_ / "item").c_str(), 0666), 0);
    // Without this reset the 0600 left from the first restore would satisfy the check even if the
    // callback never ran again.
    while_copying = 0;
    EXPECT_EQ(
        Restore({{4, hex}, {6, Record("14000000", "00000000", "a4810000")}}, u"item", 0, &callback)
            .Code(),
        0u);
    // The existing file had 0666, so its permissions must be narrowed before the new data goes in,
    // not merely set at creation.
    EXPECT_EQ(while_copying, 0600u);
    EXPECT_EQ(tree_.LStat("item").st_mode & 07777, 0644u);
}

// A cancelled copy must not leave a truncated file that could pass for a complete one.
TEST_F(RestoreFileTest, CancelWhileCopyingLeavesNoFile) {
    recording_callback callback;
    // Cancels as soon as one report has arrived. The chunk holds 0x8000 bytes, so the copy stops
    // with some data written and some still to come.
    callback.cancel_when = [](const recording_callback& self) { return !self.processed.empty(); };
    const std::string hex(2 * 2 * 0x4000, '7');
    EXPECT_EQ(Restore({{4, hex}}, u"item", 0, &callback).Code(), FILE_CANCELED);
    EXPECT_TRUE(Names().empty());
}

// A kind 5 chunk holds modification, creation and, optionally, access time as 64-bit milliseconds.
// A value of 0, or a missing access time, means not known, and the item then keeps the time it got
// when it was created.
TEST_F(RestoreFileTest, TimesThatAreNotKnownKeepTheItemsOwn) {
    constexpr long long kTime = 1500000000250;  // 2017
    const long long now_ms = static_cast<long long>(std::time(nullptr)) * 1000;
    // One day back, 86,400,000 ms. A time the restore left alone lies well after this, while kTime
    // and 1970 lie far before it, so small clock differences do not matter.
    const long long recent = now_ms - 24LL * 3600 * 1000;

    // Modification and creation only: the access time is not 1970.
    ASSERT_EQ(Restore({{5, HexI64(kTime) + HexI64(0)}}, u"a").Code(), 0u);
    // The 250 ms at the end of kTime show that fractions of a second survive too.
    EXPECT_EQ(Milliseconds(tree_.LStat("a").st_mtim), kTime);
    EXPECT_GT(Milliseconds(tree_.LStat("a").st_atim), recent);

    // Access only: the modification time stays.
    ASSERT_EQ(Restore({{5, HexI64(0) + HexI64(0) + HexI64(kTime)}}, u"b").Code(), 0u);
    EXPECT_EQ(Milliseconds(tree_.LStat("b").st_atim), kTime);
    EXPECT_GT(Milliseconds(tree_.LStat("b").st_mtim), recent);

    // All three on a folder (set by name, not through an open file).
    ASSERT_EQ(
        Restore({{1, "10000000"}, {5, HexI64(kTime) + HexI64(0) + HexI64(kTime + 1)}}, u"c").Code(),
        0u);
    EXPECT_EQ(Milliseconds(tree_.LStat("c").st_mtim), kTime);
    // The access time is one millisecond later than the modification time, so swapping the two
    // would be noticed.
    EXPECT_EQ(Milliseconds(tree_.LStat("c").st_atim), kTime + 1);

    // No times at all with the flag.
    ASSERT_EQ(Restore({{5, HexI64(kTime) + HexI64(0)}}, u"d", restore_file_params::NO_TIMES).Code(),
              0u);
    EXPECT_GT(Milliseconds(tree_.LStat("d").st_mtim), recent);
}

// Changing the owner can clear the setuid bit, so the owner has to be set first and the mode after
// it. In the other order the file could end up with 0755.
TEST_F(RestoreFileTest, OwnerBeforeModeKeepsSetuid) {
    // Giving a file to an arbitrary user and group takes root; for other users the test is
    // skipped.
    if (::geteuid() != 0) {
        GTEST_SKIP() << "needs root";
    }
    // Owner 1234:5678, mode 0104755.
    ASSERT_EQ(Restore({{4, "61"}, {6, "14000000 00000000 d2040000 2e160000 ed890000"}}).Code(), 0u);
    const struct stat status = tree_.LStat("item");
    EXPECT_EQ(status.st_uid, 1234u);
    EXPECT_EQ(status.st_gid, 5678u);
    EXPECT_EQ(status.st_mode & 07777, 04755u);
}

// Long runs of zeros should take no space on disk, yet size and contents must be the same as if
// they had been written.
TEST_F(RestoreFileTest, ZeroBlocksBecomeHoles) {
    // 0x8000 zeros, "x", 0x8000 zeros.
    const std::string zeros(2 * 0x8000, '0');
    ASSERT_EQ(Restore({{4, zeros + "78" + zeros}}).Code(), 0u);
    const struct stat status = tree_.LStat("item");
    // 0x8000 + 1 + 0x8000. The stream ends in zeros, so a hole at the end must still count towards
    // the size although no data is written there.
    ASSERT_EQ(status.st_size, 0x10001);
    // st_blocks counts units of 512 bytes. A file with its zeros stored would need at least its
    // full 65537 bytes.
    EXPECT_LT(status.st_blocks * 512, 0x10001);
    const std::string contents = tree_.ReadFile("item");
    EXPECT_EQ(contents, std::string(0x8000, '\0') + "x" + std::string(0x8000, '\0'));
}

// Chunks longer than a piece are copied whole, their zero blocks still
// holes wherever they fall.
TEST_F(RestoreFileTest, LargeChunksKeepTheirBytesAndHolesAcrossPieces) {
    std::string text;
    // The pattern repeats after 23 bytes, which divides no power of two. A piece written 1 MiB off
    // is therefore shifted by 6 letters and cannot match by chance.
    for (int i = 0; i < (3 << 20) + 7; ++i) {
        text += static_cast<char>('a' + i % 23);
    }
    // In the second case the zeros start at byte 20000, which is not a multiple of 4096, so the
    // hole has to begin inside a block that also holds data. The first case has no zeros and is
    // checked for its bytes alone.
    const struct {
        const char* what;
        std::string bytes;
        bool sparse = false;
    } cases[] = {
        {.what = "data over three pieces", .bytes = text},
        {.what = "holes inside and at the end",
         .bytes = std::string(20000, 'd') + std::string(3 << 20, '\0') + std::string(100, 'e') +
                  std::string(2 << 20, '\0'),
         .sparse = true},
        {.what = "a hole first", .bytes = std::string((1 << 20) + 0x4000, '\0') + "x", .sparse = true},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.what);
        static const char kDigits[] = "0123456789abcdef";
        std::string hex;
        hex.reserve(2 * test.bytes.size());
        // Writes the high four bits first. The cast keeps a byte above 0x7f from becoming a
        // negative index where char is signed.
        for (const char c : test.bytes) {
            hex += kDigits[static_cast<unsigned char>(c) >> 4];
            hex += kDigits[static_cast<unsigned char>(c) & 15];
        }
        ::unlink((tree_ / "item").c_str());
        // The item of the case before is unlinked first, so blocks it had allocated cannot count
        // against the holes of this one.
        ASSERT_EQ(Restore({{4, hex}}).Code(), 0u);
        // Compared inside EXPECT_TRUE so that a mismatch does not print megabytes of contents.
        EXPECT_TRUE(tree_.ReadFile("item") == test.bytes);
        const struct stat status = tree_.LStat("item");
        ASSERT_EQ(static_cast<std::size_t>(status.st_size), test.bytes.size());
        if (test.sparse) {
            // Half the size leaves ample room for file system overhead: the second case is 5262980
            // bytes long but has only 20100 that are not zero.
            EXPECT_LT(static_cast<std::size_t>(status.st_blocks) * 512, test.bytes.size() / 2);
        }
    }
}

// A local directory that restores items itself.
class self_restoring_dir : public posix_dir {
  public:
    using posix_dir::posix_dir;

    // Reports success for the restore request without reading the stream or creating anything.
    // Other requests go on to the local directory.
    void IOCTL(ioctl_argument& request) override {
        if (request.tag == restore_file_ioctl::kTag) {
            ClearError();
        } else {
            posix_dir::IOCTL(request);
        }
    }
};

// Success together with an empty tree shows that RestoreFile offered the work to the directory
// first and did not restore the item again on its own.
TEST_F(RestoreFileTest, ADirectoryThatRestoresItselfGetsTheStream) {
    auto reader = HexStream({{4, "61"}});
    restore_file_params params;
    params.reader = reader.get();
    self_restoring_dir dir(tree_.Path());
    EXPECT_EQ(RestoreFile(&dir, u"item", params).Code(), 0u);
    EXPECT_TRUE(Names().empty());
}

// This overload restores under a temporary name and then moves the result over the final one, so
// the old item stays until the new one is complete.
TEST_F(RestoreFileTest, ViaTemporaryNameReplacesAndLeavesNoTemporaryItem) {
    tree_.WriteFile("item", "old contents");
    auto dir = tree_.Dir();
    bool pending = false;
    {
        auto reader = HexStream({{4, "6e6577"}});
        restore_file_params params;
        params.reader = reader.get();
        EXPECT_EQ(RestoreFile(dir.get(), u"item", params, true, pending).Code(), 0u);
    }
    // No move is left outstanding, and the old contents are already replaced when the call
    // returns.
    EXPECT_FALSE(pending);
    EXPECT_EQ(tree_.ReadFile("item"), "new");
    EXPECT_EQ(Names(), std::vector<std::string>{"item"});

    // The final move fails (a file cannot replace a folder with items): the
    // restored copy goes, the folder stays.
    tree_.MakeDir("folder");
    // The item inside is what makes the move fail, and it must come through unharmed.
    tree_.WriteFile("folder/inside", "i");
    {
        auto reader = HexStream({{4, "6e6577"}});
        restore_file_params params;
        params.reader = reader.get();
        EXPECT_NE(RestoreFile(dir.get(), u"folder", params, true, pending).Code(), 0u);
    }
    EXPECT_EQ(tree_.ReadFile("folder/inside"), "i");
    auto names = Names();
    std::sort(names.begin(), names.end());
    // A temporary copy left after the failed move would show up here as a third name.
    EXPECT_EQ(names, (std::vector<std::string>{"folder", "item"}));

    restore_file_params params;
    auto reader = HexStream({});
    params.reader = reader.get();
    // "." is refused here, although the overload without a temporary name accepts it for folders:
    // the directory itself cannot be replaced by a move.
    EXPECT_EQ(RestoreFile(dir.get(), u".", params, true, pending).Code(), FILE_CREATE_ERROR);
    EXPECT_EQ(RestoreFile(nullptr, u"x", params, false, pending).Code(), FILE_CREATE_ERROR);
}

// The buffer has room for 12 units and the closing zero, which the string below needs to find its
// end.
TEST(GenerateTempNameTest, TwelveUnitsOfLettersDigitsAndSuffix) {
    file_char_t name[13];
    GenerateTempName(name);
    const std::u16string text(name);
    ASSERT_EQ(text.size(), 12u);
    EXPECT_EQ(text.substr(8), u".TMP");
    for (std::size_t i = 0; i < 8; ++i) {
        // Digits and 'A' to 'V' make 32 possible characters, so eight of them allow 2^40 different
        // names.
        EXPECT_TRUE((text[i] >= u'0' && text[i] <= u'9') || (text[i] >= u'A' && text[i] <= u'V'));
    }
}

}  // namespace
}  // namespace file_test
