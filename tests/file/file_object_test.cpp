// The sticky-error rules of file objects, the exact transfers, and how control
// requests are answered or declined.
#include "file/file_object.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "file/archive_requests.h"
#include "file/ioctl_requests.h"
#include "memory_file.h"

namespace {

using file_test::memory_file;

// One row of the table: steps run on a new file holding "abcd", then the error state and the
// contents are compared with the expected values. An expected_code of 0 means the file must still
// be good.
struct StickyCase {
    const char* name;
    std::function<void(memory_file&)> steps;
    unsigned expected_code;
    std::string expected_bytes;  // the file's contents afterwards
};

TEST(FileObjectTest, StickyErrorRules) {
    // The steps capture this buffer by reference, so it has to outlive the table. Its 16 bytes
    // cover the largest request made below, 10 bytes.
    char buffer[16] = {};
    const std::vector<StickyCase> cases = {
        {.name = "fresh object",
         .steps = [](memory_file&) {},
         .expected_code = 0,
         .expected_bytes = "abcd"},
        {.name = "exact read past the end leaves FILE_EOF",
         .steps = [&](memory_file& f) { f.Read(buffer, 10); },
         .expected_code = FILE_EOF,
         .expected_bytes = "abcd"},
        {.name = "exact read of 0 bytes",
         .steps = [&](memory_file& f) { f.Read(buffer, 0); },
         .expected_code = 0,
         .expected_bytes = "abcd"},
        {.name = "counted read at the end is not an error",
         .steps =
             [&](memory_file& f) {
                 // Starting from 99 proves that Read itself stores the 0; a count left untouched
                 // would fail the check.
                 unsigned got = 99;
                 f.Seek(4);
                 f.Read(buffer, 8, got);
                 EXPECT_EQ(got, 0u);
             },
         .expected_code = 0,
         .expected_bytes = "abcd"},
        {.name = "a bad file transfers nothing and keeps its error",
         .steps =
             [&](memory_file& f) {
                 // The injected read error makes the file bad, and every later transfer in this
                 // row must then do nothing. Both counted calls have to report 0 over their preset
                 // 99, and the exact write must not replace the first error with its own.
                 f.FailNext(FILE_READ_ERROR);
                 f.Read(buffer, 2);
                 unsigned put = 99;
                 f.Write("xy", 2, put);
                 EXPECT_EQ(put, 0u);
                 f.Write("xy", 2);  // exact: keeps the read's error, not FILE_DISK_FULL
                 unsigned got = 99;
                 f.Read(buffer, 2, got);
                 EXPECT_EQ(got, 0u);
             },
         .expected_code = FILE_READ_ERROR,
         .expected_bytes = "abcd"},
        {.name = "short exact write leaves FILE_DISK_FULL",
         .steps =
             [](memory_file& f) {
                 // The file has room for 6 bytes. From position 4 only "ef" of the four bytes
                 // fits, so the contents become "abcdef" and the missing two bytes turn into
                 // FILE_DISK_FULL. What did fit stays written.
                 f.Seek(4);
                 f.Write("efgh", 4);
             },
         .expected_code = FILE_DISK_FULL,
         .expected_bytes = "abcdef"},
        {.name = "unknown request on a good file",
         .steps =
             [](memory_file& f) {
                 ioctl_argument request(MakeIoctlTag('Z', 'Z', 'Z', 'Z'));
                 f.IOCTL(request);
             },
         .expected_code = FILE_UNSUPPORTED,
         .expected_bytes = "abcd"},
        {.name = "unknown request on a bad file keeps its error",
         .steps =
             [&](memory_file& f) {
                 // The error has to exist before the request is sent. FILE_UNSUPPORTED is recorded
                 // on a good file only, so here the read error must survive.
                 f.FailNext(FILE_READ_ERROR);
                 f.Read(buffer, 1);
                 ioctl_argument request(MakeIoctlTag('Z', 'Z', 'Z', 'Z'));
                 f.IOCTL(request);
             },
         .expected_code = FILE_READ_ERROR,
         .expected_bytes = "abcd"},
        {.name = "lock defaults on a good file",
         .steps = [](memory_file& f) { f.LockShared(0, 1, false); },
         .expected_code = FILE_UNSUPPORTED,
         .expected_bytes = "abcd"},
        {.name = "lock defaults keep an earlier error",
         .steps =
             [&](memory_file& f) {
                 f.FailNext(FILE_WRITE_ERROR);
                 f.Write("x", 1);
                 // Both calls would leave FILE_UNSUPPORTED on a good file; on this one neither may
                 // overwrite the write error.
                 f.LockExclusive(0, 1, true);
                 f.Unlock(0, 1);
             },
         .expected_code = FILE_WRITE_ERROR,
         .expected_bytes = "abcd"},
    };
    for (const StickyCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Each row gets its own file, four bytes long with a capacity of 6, so no error or
        // position carries over from the row before.
        memory_file file("abcd", 6);
        c.steps(file);
        // Bad, Good and Empty are asked before GetError, because GetError clears the state they
        // report. Empty is narrower than Bad: it holds for FILE_EOF alone, so a disk-full file is
        // bad but not empty.
        EXPECT_EQ(file.Bad(), c.expected_code != 0);
        EXPECT_EQ(file.Good(), c.expected_code == 0);
        EXPECT_EQ(file.Empty(), c.expected_code == FILE_EOF);
        EXPECT_EQ(file.Bytes(), c.expected_bytes);
        // GetError returns the error once and re-arms the object.
        EXPECT_EQ(file.GetError().Code(), c.expected_code);
        EXPECT_TRUE(file.Good());
        EXPECT_EQ(file.GetError().Code(), 0u);
    }
}

TEST(FileObjectTest, ErrorsCarryTheRaisingPlace) {
    memory_file file("ab");
    char buffer[4];
    // Asking for 4 bytes of a 2-byte file raises FILE_EOF inside the library. The error's line tag
    // must therefore name the library source, not this test; find is used because the path may
    // have a prefix.
    file.Read(buffer, 4);
    const file_error error = file.GetError();
    EXPECT_EQ(error.Code(), FILE_EOF);
    EXPECT_NE(error.GetLineTag().line, 0u);
    EXPECT_NE(std::string(error.GetLineTag().file).find("file/file.cpp"), std::string::npos);
}

TEST(FileObjectTest, DefaultSizeKeepsThePosition) {
    memory_file file("0123456789");
    // Position 3 lies neither at the start nor at the end, so a Size that moved the position to
    // measure the file and did not restore it would be noticed.
    file.Seek(3);
    EXPECT_EQ(file.Size(), 10);
    EXPECT_EQ(file.Position(), 3u);
    file.Rewind();
    EXPECT_EQ(file.Position(), 0u);
}

// A file reached through each of its interfaces has one error.
TEST(FileObjectTest, OneErrorThroughEveryInterface) {
    memory_file file("ab");
    // The three references view the same object through different base classes. The error is
    // raised through input, seen through output and cleared through object, which works only if
    // the bases share one error state.
    o_file& output = file;
    i_file& input = file;
    file_object& object = static_cast<ri_file&>(file);
    char buffer[4];
    input.Read(buffer, 4);
    EXPECT_TRUE(output.Empty());
    EXPECT_EQ(object.GetError().Code(), FILE_EOF);
    EXPECT_TRUE(file.Good());
}

TEST(IoctlTest, TagsAreTheirLettersLittleEndian) {
    // The first letter goes into the lowest byte: N is 0x4E, C 0x43, D 0x44 and R 0x52, which
    // gives 0x5244434E. Being static assertions, these lines stop the build when a tag changes.
    static_assert(MakeIoctlTag('N', 'C', 'D', 'R') == 0x5244434E);
    static_assert(backup_file_ioctl::kTag == 0x50554B42);
    static_assert(restore_file_ioctl::kTag == 0x52545352);
    static_assert(pend_rename_ioctl::kTag == 0x4E524450);
    static_assert(set_time_ioctl::kTag == 0x454D5453);
    static_assert(set_file_time_ioctl::kTag == 0x4D544653);
    static_assert(get_unix_flags_ioctl::kTag == 0x4C465547);
    static_assert(set_unix_flags_ioctl::kTag == 0x4C465553);
    static_assert(get_ri_file_ioctl::kTag == 0x46495247);
    static_assert(get_raw_extended_attributes_ioctl::kTag == 0x41455247);
    static_assert(get_raw_security_ioctl::kTag == 0x51535247);
    static_assert(set_raw_security_ioctl::kTag == 0x51535253);
    static_assert(compress_ioctl::kTag == 0x52504D43);
    static_assert(crypt_ioctl::kTag == 0x54505243);
    static_assert(get_alloc_map_ioctl::kTag == 0x4D434C41);
    static_assert(get_system_path_ioctl::kTag == 0x50595347);
    static_assert(unix_ioctl_request::kTag == 0x434F4955);
    static_assert(nocache_dir_ioctl::kTag == 0x5244434E);
    static_assert(write_padding_ioctl::kTag == 0x44415057);
    static_assert(get_volume_bounds_ioctl::kTag == 0x4E425647);
    static_assert(get_volume_count_ioctl::kTag == 0x4E435647);
    static_assert(preload_region_ioctl::kTag == 0x444C5250);
    static_assert(dismount_fs_ioctl::kTag == 0x544E4D44);
    static_assert(set_split_ioctl::kTag == 0x544C5053);
    static_assert(set_write_lock_ioctl::kTag == 0x4B4C5753);
    static_assert(get_file_time_ioctl::kTag == 0x4D544647);
    static_assert(set_password_ioctl::kTag == 0x44575053);
    static_assert(Archive::get_archiver_id::kTag == 0x44495241);
    static_assert(Archive::get_masks::kTag == 0x534D5447);

    // Copies the tag as it lies in memory. The letters read in order, S T M E, only on a
    // little-endian machine.
    const set_time_ioctl request;
    unsigned char bytes[4];
    std::memcpy(bytes, &request.tag, 4);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(bytes), 4), "STME");
}

TEST(IoctlTest, UnansweredRequestKeepsItsPresets) {
    memory_file file;
    get_unix_flags_ioctl flags;
    set_split_ioctl split;
    Archive::get_masks masks;
    for (ioctl_argument* request : std::vector<ioctl_argument*>{&flags, &split, &masks}) {
        // GetError after each request re-arms the file, so each of the three meets a good file and
        // earns its own FILE_UNSUPPORTED.
        file.IOCTL(*request);
        EXPECT_EQ(file.GetError().Code(), FILE_UNSUPPORTED);
    }
    // A caller that ignores the error reads these values, so a declined request must leave the
    // fields exactly as the constructor set them, here all bits set and the largest signed 64-bit
    // number.
    EXPECT_EQ(flags.flags, 0xFFFFFFFFu);
    EXPECT_EQ(split.volume_size, 0x7FFFFFFFFFFFFFFF);
    EXPECT_EQ(split.silent_media_allowed, 0);
    EXPECT_EQ(masks.include, 1);
    EXPECT_TRUE(file.Good());
}

}  // namespace
