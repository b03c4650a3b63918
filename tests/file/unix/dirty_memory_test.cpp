// The system's dirty memory out of /proc/meminfo: both fields summed, in
// bytes; a text without either, or with a count that is no number or too
// long to be one, is refused rather than read as little dirty data.
#include <gtest/gtest.h>

#include <string>

#include "file/file_error.h"
#include "file/unix/dirty_memory.h"

namespace {

TEST(DirtyMemory, BothFieldsSummedOrTheTextRefused) {
    const struct Case {
        const char* name = "";
        const char* text = "";
        unsigned code = 0;
        long long bytes = 0;
    } cases[] = {
        {.name = "as the kernel writes it",
         .text = "MemTotal:       24576000 kB\nDirty:              1024 kB\n"
                 "Writeback:            8 kB\nAnonPages:  100 kB\n",
         .bytes = 1032 * 1024},
        {.name = "a field whose name starts another's is not taken for it",
         .text = "WritebackTmp:     999 kB\nDirtyX: 5 kB\nDirty: 1 kB\nWriteback: 2 kB\n",
         .bytes = 3 * 1024},
        {.name = "the last line without its end",
         .text = "Writeback: 0 kB\nDirty: 7",
         .bytes = 7 * 1024},
        {.name = "no Writeback", .text = "Dirty: 1 kB\n", .code = FILE_CORRUPTED},
        {.name = "no Dirty", .text = "Writeback: 1 kB\n", .code = FILE_CORRUPTED},
        {.name = "no count", .text = "Dirty: kB\nWriteback: 1 kB\n", .code = FILE_CORRUPTED},
        {.name = "a count too long to be one",
         .text = "Dirty: 99999999999999999999 kB\nWriteback: 1 kB\n",
         .code = FILE_CORRUPTED},
        {.name = "nothing", .text = "", .code = FILE_CORRUPTED},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        long long bytes = -1;
        const Common::Error error = ParseDirtyMemory(c.text, bytes);
        EXPECT_EQ(error.Code(), c.code);
        if (c.code == 0) {
            EXPECT_EQ(bytes, c.bytes);
        }
    }
}

TEST(DirtyMemory, ThisSystemTellsIt) {
    long long bytes = -1;
    ASSERT_EQ(ReadDirtyMemory(bytes).Code(), 0u);
    EXPECT_GE(bytes, 0);
}

}  // namespace
