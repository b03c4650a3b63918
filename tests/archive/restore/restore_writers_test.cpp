/*
 * Checks reading a whole backup stream into chunks that already hold other data. Each case builds
 * the stream's chunks and the held ones with the same generator, reads the first through an
 * in-memory reader into the second, and compares the result with what the stream was built from.
 * Cases that must fail end at the returned flag, so nothing is asserted about the chunks or the
 * byte count after a refusal.
 */
#include "archive/restore/restore_writers.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "file/memory_backup_stream.h"

namespace {

memory_backup_chunks Chunks(const std::vector<std::size_t>& sizes) {
    memory_backup_chunks chunks;
    char kind = 'a';
    for (std::size_t size : sizes) {
        memory_backup_chunk chunk;
        chunk.kind = kind++;
        for (std::size_t at = 0; at < size; ++at) {
            // The chunk's size shifts the pattern, so chunks of different lengths usually start
            // differently: size 10 starts at '0' + 10, size 257 at '0' + 13, as 257 % 61 is 13.
            chunk.bytes.push_back(static_cast<char>('0' + (at * 7 + size) % 61));
        }
        chunks.push_back(std::move(chunk));
    }
    return chunks;
}

// Reading whole reuses the chunks it is given: whatever they held before, the
// result is exactly the stream's chunks, and a stream over the limit fails.
TEST(RestoreWritersReadWhole, ExactChunksIntoReusedRoom) {
    struct Case {
        const char* name;
        std::vector<std::size_t> stream;
        std::vector<std::size_t> held;  // what the reused chunks held before
        std::size_t limit;
        bool fits;
        std::size_t expected = 0;  // the data's size as the caller knows it
    };
    // The limit is inclusive and counts the bytes of all chunks together: 257 + 100000 fits in
    // 100257 and fails at 100256.
    const Case cases[] = {
        {.name = "nothing", .stream = {}, .held = {300}, .limit = 100, .fits = true},
        {.name = "empty and tiny chunks", .stream = {0, 1, 0}, .held = {}, .limit = 100, .fits = true},
        {.name = "shorter than the held room",
         .stream = {10, 256},
         .held = {5000, 9000, 3},
         .limit = 1000,
         .fits = true},
        {.name = "grows past the first room",
         .stream = {257, 100000},
         .held = {1},
         .limit = 100257,
         .fits = true},
        {.name = "one byte over the limit",
         .stream = {257, 100000},
         .held = {},
         .limit = 100256,
         .fits = false},
        {.name = "data of the size expected",
         .stream = {300, 50000, 20},
         .held = {8000},
         .limit = 60000,
         .fits = true,
         .expected = 50000},
        {.name = "more data than expected",
         .stream = {300, 50000},
         .held = {},
         .limit = 60000,
         .fits = true,
         .expected = 20000},
        {.name = "expected past the limit, data over it",
         .stream = {300, 70000},
         .held = {},
         .limit = 60000,
         .fits = false,
         .expected = 1 << 20},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        const memory_backup_chunks expected = Chunks(test.stream);
        memory_backup_reader stream(expected);
        memory_backup_chunks chunks = Chunks(test.held);
        for (memory_backup_chunk& chunk : chunks) {
            // Held chunks come from the same generator as the expected ones, so their bytes are
            // overwritten while their sizes stay; leftover content then shows up in the
            // comparison.
            chunk.bytes.assign(chunk.bytes.size(), 'X');
        }
        std::size_t bytes = 0;
        ASSERT_EQ(
            Archive::RestoreWriters::ReadWhole(stream, test.limit, chunks, bytes, test.expected),
            test.fits);
        if (!test.fits) {
            continue;
        }
        // Must stop the test on a mismatch, because the loop below indexes both lists by the same
        // position.
        ASSERT_EQ(chunks.size(), expected.size());
        std::size_t total = 0;
        for (std::size_t at = 0; at < chunks.size(); ++at) {
            EXPECT_EQ(chunks[at].kind, expected[at].kind);
            EXPECT_EQ(chunks[at].bytes, expected[at].bytes);
            total += expected[at].bytes.size();
        }
        EXPECT_EQ(bytes, total);
    }
}

}  // namespace
