// The tests' memory file behaves as a local file where the engine can tell:
// seeks below 0 fail and keep the position, reads never leave the bytes, and
// a write or truncation beyond what it may hold comes up short or fails.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>

#include "file/file_error.h"
#include "tests/file/memory_file.h"

namespace {

using file_test::memory_file;

TEST(MemoryFileTest, SeeksBelowZeroFailAndReadsStayInsideTheBytes) {
    struct Case {
        const char* name;
        std::function<file_off_t(memory_file&)> seek;
        unsigned code;         // of the seek
        std::size_t position;  // afterwards
    };
    const Case cases[] = {
        {.name = "before the start",
         .seek = [](memory_file& f) { return f.Seek(-1); },
         .code = FILE_SEEK_ERROR,
         .position = 4},
        {.name = "back past the start",
         .seek = [](memory_file& f) { return f.SeekRel(-5); },
         .code = FILE_SEEK_ERROR,
         .position = 4},
        {.name = "from the end past the start",
         .seek = [](memory_file& f) { return f.SeekEnd(-12); },
         .code = FILE_SEEK_ERROR,
         .position = 4},
        {.name = "overflowing",
         .seek = [](memory_file& f) { return f.SeekRel(INT64_MAX); },
         .code = FILE_SEEK_ERROR,
         .position = 4},
        {.name = "past the end",
         .seek = [](memory_file& f) { return f.SeekEnd(100); },
         .code = 0,
         .position = 110},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        memory_file file("0123456789");
        file.Seek(4);
        const file_off_t at = c.seek(file);
        EXPECT_EQ(file.GetError().Code(), c.code);
        EXPECT_EQ(file.Position(), c.position);
        EXPECT_EQ(at, c.code == 0 ? static_cast<file_off_t>(c.position) : 0);
        // A read from where the file stands gives what lies there, nothing
        // from outside the bytes.
        char buffer[16] = {};
        unsigned got = 99;
        file.Read(buffer, sizeof buffer, got);
        EXPECT_EQ(std::string(buffer, got), c.position < 10 ? std::string("0123456789").substr(
                                                                   c.position)
                                                            : std::string());
    }
}

TEST(MemoryFileTest, GrowthBeyondWhatItHoldsFails) {
    memory_file file("abc");
    file.Seek(static_cast<file_off_t>(memory_file::kMaxBytes));
    unsigned put = 99;
    file.Write("x", 1, put);
    EXPECT_EQ(put, 0u) << "a write far past the end comes up short";
    EXPECT_EQ(file.Bytes(), "abc");
    file.Truncate(-1);
    EXPECT_EQ(file.GetError().Code(), FILE_WRITE_ERROR);
    file.Truncate(static_cast<file_off_t>(memory_file::kMaxBytes) + 1);
    EXPECT_EQ(file.GetError().Code(), FILE_WRITE_ERROR);
    EXPECT_EQ(file.Bytes(), "abc");
    // Past the end within bounds: the gap reads as zeros.
    file.Seek(5);
    file.Write("z", 1, put);
    EXPECT_EQ(file.Bytes(), std::string("abc\0\0z", 6));
}

}  // namespace
