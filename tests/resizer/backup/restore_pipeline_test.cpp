/*
 * Runs stored chunks from memory through CopyChunks onto a disk in memory and checks which sectors
 * were written, with what data, progress and errors. MakeChunk encodes chunks whose sectors carry
 * a letter derived from their stream position, and the tests compute the same letter for the
 * target sector they look at. Copy starts each run: it clears the shared progress list and returns
 * the run's error as a value, so the list describes the latest run only.
 */
#include "resizer/backup/restore_pipeline.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "file/file_error.h"
#include "resizer/backup/chunk_layout.h"
#include "resizer/library/reserror.h"
#include "tests/resizer/backup/memory_disk.h"

namespace {

using resizer_test::MemoryDisk;

// Progress calls of the last run (the callback takes no context).
std::vector<std::pair<unsigned, unsigned>> g_progress;
void RecordProgress(unsigned done, unsigned total) { g_progress.emplace_back(done, total); }

// Stored chunks in memory, read in ascending chunk number.
class Chunks : public resizer::StoredChunks {
  public:
    // The map iterates by ascending key, which gives the order without sorting.
    std::vector<unsigned> ReadOrder() const override {
        std::vector<unsigned> order;
        for (const auto& [index, bytes] : stored) {
            order.push_back(index);
        }
        return order;
    }
    // The stored size is that of the encoded chunk, not of the sectors in it. A chunk number that
    // is not in the map makes at() throw.
    std::uint32_t StoredSize(unsigned chunk) const override {
        return static_cast<std::uint32_t>(stored.at(chunk).size());
    }
    // Copies the whole stored chunk, so the buffer must have room for StoredSize bytes.
    void ReadStored(unsigned chunk, void* buffer) override {
        const std::string& bytes = stored.at(chunk);
        std::memcpy(buffer, bytes.data(), bytes.size());
    }
    std::map<unsigned, std::string> stored;
};

// The sector's fill byte: its stream sector number, so misplaced data shows.
char Fill(std::uint64_t streamSector) { return static_cast<char>('a' + streamSector % 26); }

// Chunk index of geometry g with the given blocks used, each sector filled
// with Fill of its stream sector.
std::string MakeChunk(const resizer::ChunkGeometry& g, unsigned index,
                      const std::vector<unsigned>& blocks) {
    resizer::ChunkContent content;
    content.bitmap.assign(g.BitmapBytes(), 0);
    for (const unsigned b : blocks) {
        // Bit b % 8 of byte b / 8, lowest bit first, so blocks 0, 1 and 5 make the byte 0x23.
        // Block numbers must be below chunk_blocks, or the index leaves the bitmap.
        content.bitmap[b / 8] |= static_cast<unsigned char>(1u << (b % 8));
    }
    // Walks the bitmap and not the argument, so the data comes in ascending block order and once
    // per block, even if the caller lists blocks unordered or twice. Unused blocks add no data.
    for (unsigned b = 0; b < g.chunk_blocks; ++b) {
        if ((content.bitmap[b / 8] >> (b % 8) & 1) == 0) {
            continue;
        }
        for (unsigned s = 0; s < g.block_size; ++s) {
            // With 8 blocks of 4 sectors, the first sector of block 2 in chunk 1 is 32 + 8 = 40.
            const std::uint64_t sector = index * g.ChunkSectors() + b * g.block_size + s;
            content.blocks.append(g.sector_size, Fill(sector));
        }
    }
    return resizer::EncodeChunk({g.chunk_blocks, static_cast<std::uint32_t>(g.BlockBytes()),
                                 g.algorithm},
                                content);
}

resizer::ChunkGeometry Geometry(unsigned blocks, unsigned blockSize, unsigned alignment = 0) {
    return {.chunk_blocks = blocks, .block_size = blockSize, .sector_size = 512, .algorithm = 1,
            .alignment = alignment};
}

Common::Error Copy(const resizer::ChunkGeometry& g, Chunks& chunks, MemoryDisk& disk,
                   std::uint64_t first, std::uint64_t count, volatile bool* cancel = nullptr) {
    g_progress.clear();
    // The failures come out of CopyChunks as exceptions, and Guard hands them back as an error the
    // tests can compare. Code 0 means success.
    return resizer::Guard([&] { resizer::CopyChunks(g, chunks, &disk, first, count, cancel, &RecordProgress); });
}

TEST(RestorePipeline, NoStoredChunkDoesNothing) {
    Chunks chunks;
    MemoryDisk disk(64);
    EXPECT_EQ(Copy(Geometry(8, 8), chunks, disk, 0, 64).Code(), 0u);
    // Not even a first call with zero done is made when there is nothing to copy.
    EXPECT_TRUE(g_progress.empty());
    EXPECT_TRUE(disk.writes.empty());
}

TEST(RestorePipeline, WritesRunsOfUsedBlocksOnly) {
    const auto g = Geometry(8, 4);
    Chunks chunks;
    chunks.stored[0] = MakeChunk(g, 0, {0, 1, 5});
    MemoryDisk disk(32);
    ASSERT_EQ(Copy(g, chunks, disk, 0, 32).Code(), 0u);
    // Blocks 0 and 1 are neighbours and become one write of 8 sectors; block 5 starts at sector 20
    // and gets its own.
    EXPECT_EQ(disk.writes, (std::vector<MemoryDisk::Write>{{0, 8}, {20, 4}}));
    for (std::uint64_t s = 0; s < 32; ++s) {
        const bool used = s < 8 || (s >= 20 && s < 24);
        EXPECT_EQ(disk.bytes[s * 512], used ? Fill(s) : '\0') << s;
    }
}

// Alignment 63: chunk sector 63 is partition sector 0, the first target
// sector; a count of 100 ends the partition at chunk sector 162.
TEST(RestorePipeline, AlignmentAndCountClipBothEnds) {
    const auto g = Geometry(32, 8, 63);
    Chunks chunks;
    std::vector<unsigned> all;
    for (unsigned b = 0; b < 32; ++b) {
        all.push_back(b);
    }
    chunks.stored[0] = MakeChunk(g, 0, all);
    MemoryDisk disk(1200);
    ASSERT_EQ(Copy(g, chunks, disk, 1000, 100).Code(), 0u);
    // Both ends cut through a block: chunk sector 63 is the last one of block 7, and 162 is the
    // third of block 20. The result is still a single write of exactly 100 sectors.
    EXPECT_EQ(disk.writes, (std::vector<MemoryDisk::Write>{{1000, 100}}));
    EXPECT_EQ(disk.bytes[1000 * 512], Fill(63));
    // Looks at the last byte of the last sector, so a write that stops early within it would show.
    EXPECT_EQ(disk.bytes[1099 * 512 + 511], Fill(162));
    EXPECT_EQ(disk.bytes[999 * 512], '\0');
    EXPECT_EQ(disk.bytes[1100 * 512], '\0');
}

TEST(RestorePipeline, ProgressCountsWholeChunks) {
    const auto g = Geometry(64, 8);
    Chunks chunks;
    for (unsigned c = 0; c < 10; ++c) {
        // Two used blocks out of 64, so a count of sectors really written would give far smaller
        // progress than the test expects.
        chunks.stored[c] = MakeChunk(g, c, {c, 63});
    }
    MemoryDisk disk(5120);
    ASSERT_EQ(Copy(g, chunks, disk, 0, 5120).Code(), 0u);
    // One call at the start and one after each of the ten chunks: 0, 512, 1024 and so on to 5120,
    // each with 5120 as the total.
    ASSERT_EQ(g_progress.size(), 11u);
    for (unsigned i = 0; i <= 10; ++i) {
        EXPECT_EQ(g_progress[i], std::make_pair(i * 512, 5120u));
    }
    for (unsigned c = 0; c < 10; ++c) {
        // Block c of chunk c. For chunk 3 this is 1536 + 24 = 1560.
        const std::uint64_t sector = c * 512 + c * 8;
        EXPECT_EQ(disk.bytes[sector * 512], Fill(sector));
    }
}

TEST(RestorePipeline, FailuresStopTheRun) {
    const auto g = Geometry(8, 4);
    // Eight blocks need one bitmap byte at the front, so the cases below can cut or replace that
    // byte apart from the data behind it. The added 20000 bytes exceed even the 16384 bytes of a
    // full chunk.
    const std::string good = MakeChunk(g, 0, {2});
    struct Case {
        const char* name;
        std::string stored;
        bool failWrites = false;
        bool cancel = false;
        unsigned code;
        unsigned cause = 0;
    };
    const Case cases[] = {
        {.name = "exactly the bitmap", .stored = good.substr(0, 1), .code = 0x70020},
        {.name = "no used block", .stored = std::string(1, '\0') + good.substr(1), .code = 0x70020},
        {.name = "cut data", .stored = good.substr(0, good.size() - 3), .code = 0x70020},
        {.name = "larger than any chunk", .stored = good + std::string(20000, 'x'),
         .code = 0x70020},
        {.name = "target fails", .stored = good, .failWrites = true, .code = 0x70004,
         .cause = FILE_WRITE_ERROR},
        {.name = "cancelled", .stored = good, .cancel = true, .code = 0x70022},
    };
    for (const Case& c : cases) {
        Chunks chunks;
        for (unsigned i = 0; i < 40; ++i) {
            // Only chunk 0 is bad, and 39 good ones follow. The error of the first must come out
            // of the run even though there is more work queued behind it.
            chunks.stored[i] = i == 0 ? c.stored : MakeChunk(g, i, {2});
        }
        MemoryDisk disk(40 * 32);
        disk.failWrites = c.failWrites;
        // Set before the run starts, so the result does not depend on timing.
        volatile bool cancel = c.cancel;
        const Common::Error error = Copy(g, chunks, disk, 0, 40 * 32, &cancel);
        EXPECT_EQ(error.Code(), c.code) << c.name;
        // Where the case names no cause, this demands that no error is nested inside.
        EXPECT_EQ(error.Suberror().Code(), c.cause) << c.name;
    }
}

}  // namespace
