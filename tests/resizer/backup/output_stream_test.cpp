// The chunk output stream: the geometry of a new stream, how sectors become
// chunks, the refusals of writes it cannot take, the pipeline's order and its
// failures, all read back through the format's decoders and the reader.
#include "resizer/backup/output_stream.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <chrono>
#include <cstring>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "resizer/backup/chunk_layout.h"
#include "resizer/backup/image_list_writer.h"
#include "resizer/backup/image_reader.h"
#include "resizer/library/compression.h"
#include "resizer/library/reserror.h"
#include "fake_volume.h"
#include "tests/file/memory_file.h"

namespace {

using resizer::ChunkMapItem;
using resizer::DummyPreviousBackup;
using resizer::OutputStream;
using resizer::StreamWrapper;

// Drives the chunk output stream against an archive held in memory and checks the bytes it leaves
// there. A test describes a partition, wraps a memory file, sends numbered sectors through IoOp
// and ends with WriteMap, which fills in the positions of the map and the hashes. The results are
// then decoded straight from the shared bytes, or a list is appended and the whole archive is
// opened with the reader. The last test puts a hand-made earlier backup in place of the dummy one
// to see which chunks are carried over instead of written again.
std::string TextOf(const Common::Error& error) {
    std::u16string text;
    error.GetText(text);
    return std::string(text.begin(), text.end());
}

// Each 32-bit word holds sector number * 1000 + offset, so sector 21 has 21004 at offset 4.
// Offsets stay below 512, which keeps the words of neighbouring sectors distinct: a sector that
// lands in the wrong place or a swapped chunk shows up in a plain comparison.
std::string SectorsOf(std::uint64_t first, std::uint64_t count) {
    std::string out(count * 512, '\0');
    for (std::uint64_t s = 0; s < count; ++s) {
        for (unsigned i = 0; i < 512; i += 4) {
            std::uint32_t v = static_cast<std::uint32_t>((first + s) * 1000 + i);
            std::memcpy(&out[s * 512 + i], &v, 4);
        }
    }
    return out;
}

resizer::PartitionParameters Partition(std::uint32_t sectors, std::uint32_t blockSize) {
    resizer::PartitionParameters p;
    p.sector_size = 512;
    p.sector_count = sectors;
    p.image_sectors = sectors;
    p.block_size = blockSize;
    return p;
}

// A memory archive behind a wrapper.
struct Target {
    // Shared with the memory file, so a test can still read the archive after the stream has gone
    // or a write has failed.
    std::shared_ptr<std::string> bytes = std::make_shared<std::string>();
    file_test::memory_file* file = nullptr;
    std::unique_ptr<StreamWrapper> wrapper;

    // A smaller capacity makes the file refuse data once it is full, which is how the write
    // failure test gets its error.
    explicit Target(std::size_t capacity = file_test::memory_file::kMaxBytes) {
        file = new file_test::memory_file(file_test::memory_file::shared_bytes{bytes}, capacity);
        bool owned = false;
        wrapper = std::make_unique<StreamWrapper>(file, owned, 0);
    }
};

TEST(OutputStreamGeometryTest, BlocksAreHalvedUntilOneFitsAChunk) {
    struct Case {
        std::uint32_t fs_block = 0;
        std::uint32_t chunk_size = 0;
        std::uint64_t metadata = 0;
        bool sector_by_sector = false;
        std::uint32_t block_size = 0, chunk_blocks = 0, alignment = 0;
    };
    for (const Case c : {
             // 0x40000 bytes are 512 sectors, or 64 blocks of 8. A block of 1024 is halved once to
             // 512, and 768 becomes 384, of which one fits. 1025 is odd and cannot be halved
             // evenly, so it falls to single sectors. With 100 metadata sectors the alignment is
             // 512 - 100 = 412. The 64 MiB cap gives 131072 sectors, or 16384 blocks of 8. A chunk
             // size below one sector still yields one block of one sector.
             Case{.fs_block = 8, .chunk_size = 0x40000, .block_size = 8, .chunk_blocks = 64},
             Case{.fs_block = 1024, .chunk_size = 0x40000, .block_size = 512, .chunk_blocks = 1},
             Case{.fs_block = 1025, .chunk_size = 0x40000, .block_size = 1, .chunk_blocks = 512},
             Case{.fs_block = 768, .chunk_size = 0x40000, .block_size = 384, .chunk_blocks = 1},
             // The metadata area ends on a chunk boundary...
             Case{.fs_block = 8, .chunk_size = 0x40000, .metadata = 100, .block_size = 8,
                  .chunk_blocks = 64, .alignment = 412},
             // ...unless the partition goes sector by sector.
             Case{.fs_block = 8, .chunk_size = 0x40000, .metadata = 100,
                  .sector_by_sector = true, .block_size = 8, .chunk_blocks = 64},
             // A wish above the reader's cap of 64 MiB is cut to it.
             Case{.fs_block = 8, .chunk_size = 0xFFFFFFFF, .block_size = 8,
                  .chunk_blocks = 16384},
             Case{.fs_block = 8, .chunk_size = 100, .block_size = 1, .chunk_blocks = 1},
         }) {
        const DummyPreviousBackup previous(Partition(100000, c.fs_block), c.sector_by_sector,
                                           c.chunk_size, 2, c.metadata);
        const auto g = previous.Geometry();
        EXPECT_EQ(g.block_size, c.block_size) << c.fs_block << "/" << c.chunk_size;
        EXPECT_EQ(g.chunk_blocks, c.chunk_blocks) << c.fs_block << "/" << c.chunk_size;
        EXPECT_EQ(g.alignment, c.alignment) << c.fs_block << "/" << c.metadata;
        // The division rounds down and two spare chunks are added: 100000 / 512 + 2 = 197.
        EXPECT_EQ(g.max_chunks, 100000 / g.ChunkSectors() + 2);
    }
    // The fourth argument is the type of the new point: type 0 keeps no hashes, type 1 does.
    EXPECT_FALSE(DummyPreviousBackup(Partition(100, 8), false, 0x40000, 0, 0).KeepsHashes());
    EXPECT_TRUE(DummyPreviousBackup(Partition(100, 8), false, 0x40000, 1, 0).KeepsHashes());
}

TEST(OutputStreamGeometryTest, QueuesHoldTheBudgetInChunksPlusFour) {
    // The expected sizes fit a budget of 4 MiB: chunks of 256 KiB give 16 + 4 = 20, chunks of 4
    // MiB give 1 + 4 = 5, and chunks of 8 MiB round down to 0 + 4.
    for (const auto& [chunk, queue] : {std::pair{0x40000u, 20u}, std::pair{0x400000u, 5u},
                                       std::pair{0x800000u, 4u}}) {
        Target target;
        const DummyPreviousBackup previous(Partition(100000, 8), false, chunk, 0, 0);
        OutputStream stream(*target.wrapper, previous, 1, 2);
        EXPECT_EQ(stream.QueueSize(), queue) << chunk;
    }
}

// The stored chunks of a stream of 16-sector chunks (blocks of 4).
struct Stored {
    // Both vectors are indexed by chunk number; a chunk that takes no room has an entry of size 0
    // and empty content at the same index.
    std::vector<ChunkMapItem> entries;
    std::vector<resizer::ChunkContent> chunks;
};
// Finds the map through the positions that WriteMap filled in, decodes it and then cuts each chunk
// out of the archive by its entry. The shape must agree with the stream's: blocks per chunk, bytes
// per block, compression algorithm. Pass decode = false when entries point at places that hold no
// real chunk; then only the map is read.
Stored ReadStored(const std::string& bytes, const resizer::PartitionPositions& positions,
                  std::uint32_t sectors, resizer::ChunkShape shape, bool decode = true) {
    resizer::PartitionMap map;
    // The decoder gets the partition size and the archive length as limits for the entries, so the
    // given bytes must reach past every place the map names.
    resizer::MapBounds bounds{.stream_sectors = sectors, .data_end = bytes.size()};
    resizer::DecodePartitionMap(
        reinterpret_cast<const unsigned char*>(bytes.data() + positions.map.offset),
        positions.map.size, bounds, &map);
    Stored out;
    out.entries = map.entries;
    for (const auto& e : map.entries) {
        out.chunks.push_back(e.size == 0 || !decode ? resizer::ChunkContent{}
                                         : resizer::DecodeChunk(shape, bytes.substr(e.offset, e.size)));
    }
    return out;
}

TEST(OutputStreamTest, SkippedBlocksTakeNoRoomAndAMidBlockStartZeroFillsTheHead) {
    Target target;
    const DummyPreviousBackup previous(Partition(64, 4), false, 16 * 512, 0, 0);
    // Declared outside the inner scope because the archive is decoded after the stream has been
    // destroyed.
    resizer::PartitionPositions positions;
    {
        OutputStream stream(*target.wrapper, previous, 1, 2);
        // Chunks are 16 sectors, so sectors 0-3 and 8-11 are blocks 0 and 2 of chunk 0, while
        // sector 21 is offset 5 of chunk 1, inside its block 1.
        std::string a = SectorsOf(0, 4), b = SectorsOf(8, 4), c = SectorsOf(21, 3);
        ASSERT_EQ(stream.IoOp(Fdisk::DISK_OP_WRITE, 0, a.data(), 4).Code(), 0u);
        ASSERT_EQ(stream.IoOp(Fdisk::DISK_OP_WRITE, 8, b.data(), 4).Code(), 0u);
        // Chunk 1: sectors 21-23, the head of their block (20) is zeros.
        ASSERT_EQ(stream.IoOp(Fdisk::DISK_OP_WRITE, 21, c.data(), 3).Code(), 0u);
        stream.WriteMap(positions, resizer::Bitmap(), {});
    }
    const Stored stored = ReadStored(*target.bytes, positions, 64, {4, 4 * 512, 1});
    // The partition allows 64 / 16 + 2 = 6 chunks, yet the map has just two entries: it stops at
    // the last chunk written.
    ASSERT_EQ(stored.chunks.size(), 2u);
    // One bit per block, lowest first: blocks 0 and 2 give 0x01 + 0x04 = 0x05. Only those two
    // blocks are stored, back to back, with nothing for the gap between them.
    EXPECT_EQ(stored.chunks[0].bitmap, std::vector<unsigned char>{0x05});
    EXPECT_EQ(stored.chunks[0].blocks, SectorsOf(0, 4) + SectorsOf(8, 4));
    EXPECT_EQ(stored.chunks[1].bitmap, std::vector<unsigned char>{0x02});
    EXPECT_EQ(stored.chunks[1].blocks, std::string(512, '\0') + SectorsOf(21, 3));
    EXPECT_EQ(positions.hashes.size, 0u);  // a type-0 point keeps no hashes
}

TEST(OutputStreamTest, WritesItCannotTakeAreRefused) {
    struct Case {
        const char* name;
        std::vector<std::pair<Fdisk::DiskOp, std::uint64_t>> ops;  // one sector each
        const char* text;
    };
    // With 16-sector chunks, sectors 5 and 3 share chunk 0, so the second write goes backwards
    // inside an open chunk. In the next case sector 17 opens chunk 1 and thereby closes chunk 0,
    // so sector 6 is refused although it was never written. Sector 96 is the first one after the
    // six allowed chunks, 0 to 95.
    const Case cases[] = {
        {.name = "sector 5 then 3",
         .ops = {{Fdisk::DISK_OP_WRITE, 5}, {Fdisk::DISK_OP_WRITE, 3}},
         .text = "Internal error: attempt to overwrite sector in OutputStream"},
        {.name = "back into a closed chunk",
         .ops = {{Fdisk::DISK_OP_WRITE, 5}, {Fdisk::DISK_OP_WRITE, 17}, {Fdisk::DISK_OP_WRITE, 6}},
         .text = "Internal error: attempt to overwrite sector in OutputStream"},
        {.name = "read",
         .ops = {{Fdisk::DISK_OP_READ, 0}},
         .text = "Internal error: attempt to read from OutputStream"},
        {.name = "past the last chunk",
         .ops = {{Fdisk::DISK_OP_WRITE, 96}},  // 64 sectors: 4 + 2 chunks of 16
         .text = "Internal error: attempt to write outside OutputStream"},
    };
    for (const Case& c : cases) {
        Target target;
        const DummyPreviousBackup previous(Partition(64, 4), false, 16 * 512, 0, 0);
        OutputStream stream(*target.wrapper, previous, 1, 2);
        std::string sector = SectorsOf(0, 1);
        try {
            for (const auto& [op, first] : c.ops) {
                // The refusal has to arrive as an exception. A returned error is dropped here, and
                // the test then fails as accepted.
                stream.IoOp(op, first, sector.data(), 1).DiscardError();
            }
            ADD_FAILURE() << c.name << ": accepted";
        } catch (const Common::Error& error) {
            // All four refusals share one code, so the text is what tells them apart.
            EXPECT_EQ(error.Code(), 0x70001u) << c.name;
            EXPECT_EQ(TextOf(error), c.text) << c.name;
        }
    }
}

// Delays each compression by a random time so that chunks finish out of order.
class DelayedCompressor final : public resizer::Compressor {
  public:
    // Each instance owns its random generator, so the delays need no lock as long as one thread
    // uses one compressor.
    explicit DelayedCompressor(unsigned seed)
        : inner_(resizer::CreateCompressor(1)), random_(seed) {}
    unsigned Process(const void* input, unsigned inLength, void* out,
                     unsigned outCapacity) override {
        // Waits 0 to 2999 microseconds before compressing, enough for a later chunk on another
        // thread to overtake this one.
        std::this_thread::sleep_for(std::chrono::microseconds(random_() % 3000));
        return inner_->Process(input, inLength, out, outCapacity);
    }
    // Passed through unchanged, because the output comes from the inner compressor and a buffer
    // sized by any other bound might not fit it.
    unsigned MaxOutputSize(unsigned inLength) const override {
        return inner_->MaxOutputSize(inLength);
    }

  private:
    std::unique_ptr<resizer::Compressor> inner_;
    std::minstd_rand random_;
};

// Writes the list after the stream and opens the result with the reader.
std::unique_ptr<BackupImageReader> Finish(Target& target, resizer::PartitionParameters params,
                                          const resizer::PartitionPositions& positions) {
    // The positions must already be filled by WriteMap, since the list records where the map and
    // hashes lie. The point is added before its partition, which makes the point item 0 and the
    // partition item 1.
    resizer::ImageListWriter list;
    const unsigned char id[16] = {1};
    list.AddPointInTime(1000, 0, nullptr, 0, 2, id);
    list.AddPartition(params, {}, positions);
    list.SaveImageList(*target.wrapper);
    std::unique_ptr<BackupImageReader> reader;
    // EXPECT rather than ASSERT, because ASSERT returns without a value and cannot be used in a
    // function that returns one. Callers therefore check the reader for null themselves.
    EXPECT_EQ(BackupImageReader::Create(std::make_unique<file_test::memory_file>(*target.bytes),
                                        &reader)
                  .Code(),
              0u);
    return reader;
}

TEST(OutputStreamTest, ChunksWrittenOutOfOrderReadBackRight) {
    constexpr std::uint32_t kSectors = 16 * 40;
    Target target;
    auto params = Partition(kSectors, 4);
    // Type 2 makes the stream keep hashes, which the size check further down relies on.
    const DummyPreviousBackup previous(params, false, 16 * 512, 2, 0);
    const std::string image = SectorsOf(0, kSectors);
    resizer::PartitionPositions positions;
    {
        // Captured by reference in the factory, so it has to be declared before the stream and
        // outlive it. Counting it up gives each compressor its own series of delays.
        unsigned seed = 1;
        OutputStream stream(*target.wrapper, previous, 1, 4, [&seed](resizer::compression_algorithm) {
            return std::unique_ptr<resizer::Compressor>(new DelayedCompressor(seed++));
        });
        // Pieces of 8 sectors are half a chunk, so each of the 40 chunks is put together from two
        // writes.
        for (std::uint32_t s = 0; s < kSectors; s += 8) {
            std::string piece = image.substr(s * 512, 8 * 512);
            ASSERT_EQ(stream.IoOp(Fdisk::DISK_OP_WRITE, s, piece.data(), 8).Code(), 0u);
        }
        stream.WriteMap(positions, resizer::Bitmap(), {});
    }
    const Stored stored = ReadStored(*target.bytes, positions, kSectors, {4, 4 * 512, 1});
    // Entries are in chunk order and offsets in the order of writing, so an offset lower than its
    // predecessor's proves that a later chunk reached the file first. Without such a case the
    // read-back below would say nothing about reordering, hence the explicit check.
    bool reordered = false;
    for (std::size_t i = 1; i < stored.entries.size(); ++i) {
        reordered = reordered || stored.entries[i].offset < stored.entries[i - 1].offset;
    }
    EXPECT_TRUE(reordered) << "the delays did not reorder any chunk";
    // One hash of 16 bytes for each of the 40 stored chunks.
    EXPECT_EQ(positions.hashes.size, 16u * 40);

    auto reader = Finish(target, params, positions);
    ASSERT_NE(reader, nullptr);
    // Index 1, because the point in time itself takes index 0 of the list.
    auto device = reader->GetVirtualPartition(1);
    ASSERT_NE(device, nullptr);
    std::string back(image.size(), '\0');
    ASSERT_EQ(device->IoOp(Fdisk::DISK_OP_READ, 0, back.data(), kSectors).Code(), 0u);
    EXPECT_TRUE(back == image);
    EXPECT_EQ(reader->CheckArchive(nullptr, nullptr).Code(), 0u);
}

TEST(OutputStreamTest, UncompressedChunksCarryTheAdlerOfTheirBlocks) {
    Target target;
    auto params = Partition(32, 4);
    const DummyPreviousBackup previous(params, false, 16 * 512, 0, 0);
    resizer::PartitionPositions positions;
    const std::string image = SectorsOf(0, 32);
    {
        OutputStream stream(*target.wrapper, previous, 0, 2);
        std::string copy = image;
        // One call covers both chunks, so the stream has to split the buffer at sector 16 itself.
        ASSERT_EQ(stream.IoOp(Fdisk::DISK_OP_WRITE, 0, copy.data(), 32).Code(), 0u);
        stream.WriteMap(positions, resizer::Bitmap(), {});
    }
    const Stored stored = ReadStored(*target.bytes, positions, 32, {4, 4 * 512, 0});
    ASSERT_EQ(stored.entries.size(), 2u);
    for (std::size_t i = 0; i < 2; ++i) {
        const auto& e = stored.entries[i];
        // A stored chunk is its bitmap (1 byte for 4 blocks), the 8192 bytes of its blocks and a
        // 4-byte checksum, 8197 in all.
        ASSERT_EQ(e.size, 1u + 16 * 512 + 4);
        const std::string blocks = target.bytes->substr(e.offset + 1, 16 * 512);
        EXPECT_EQ(blocks, image.substr(i * 16 * 512, 16 * 512));
        // Calling adler32 with a null buffer returns zlib's starting value. The sum covers the
        // blocks alone, not the bitmap byte in front of them.
        const auto adler = static_cast<std::uint32_t>(
            adler32(adler32(0, nullptr, 0), reinterpret_cast<const Bytef*>(blocks.data()),
                    static_cast<uInt>(blocks.size())));
        std::uint32_t stored_adler = 0;
        // Copied with memcpy because the checksum sits at an arbitrary offset and need not be
        // aligned for a 32-bit read.
        std::memcpy(&stored_adler, target.bytes->data() + e.offset + 1 + 16 * 512, 4);
        EXPECT_EQ(stored_adler, adler);
    }
    auto reader = Finish(target, params, positions);
    ASSERT_NE(reader, nullptr);
    EXPECT_EQ(reader->CheckArchive(nullptr, nullptr).Code(), 0u);
}

TEST(OutputStreamTest, AWriteFailureSurfacesAtTheNextHandOverAndNothingIsWrittenAfter) {
    // Uncompressed chunks take 8197 bytes each, so at most two fit whole and the third runs into
    // the limit. The 64 chunks sent make the failure certain.
    constexpr std::size_t kCapacity = 20000;  // a few stored chunks
    Target target(kCapacity);
    const DummyPreviousBackup previous(Partition(16 * 64, 4), false, 16 * 512, 0, 0);
    const std::string image = SectorsOf(0, 16 * 64);
    try {
        // The stream lives inside the try block, so unwinding destroys it before the checks below
        // look at the archive.
        OutputStream stream(*target.wrapper, previous, 0, 2);
        for (std::uint32_t c = 0; c < 64; ++c) {
            std::string piece = image.substr(c * 16 * 512, 16 * 512);
            // IoOp does not return the failure as a value: it either succeeds or throws. The
            // exception may come from any of these calls or, at the latest, from WriteMap,
            // depending on when the failed write is noticed.
            ASSERT_EQ(stream.IoOp(Fdisk::DISK_OP_WRITE, c * 16, piece.data(), 16).Code(), 0u);
        }
        resizer::PartitionPositions positions;
        stream.WriteMap(positions, resizer::Bitmap(), {});
        ADD_FAILURE() << "no error";
    } catch (const Common::Error& error) {
        EXPECT_EQ(error.Code(), 0x70004u);
    }
    // The write that failed still filled the file up to its limit, so the size is exactly the
    // capacity.
    EXPECT_EQ(target.bytes->size(), kCapacity);
    // The wrapper keeps the failure: no later write gets through.
    EXPECT_EQ(resizer::Guard([&] { target.wrapper->Write("x", 1); }).Code(), 0x70004u);
}

}  // namespace

namespace {

// An earlier point's stream: chunks 0 and 1 stored at made-up places, with
// hashes 0xA0 and 0xA1.
class StoredBefore final : public resizer::PreviousBackup {
  public:
    explicit StoredBefore(resizer::StreamGeometry geometry) : geometry_(geometry) {}
    resizer::StreamGeometry Geometry() const override { return geometry_; }
    bool KeepsHashes() const override { return true; }
    std::vector<ChunkMapItem> GetChunkMap() const override {
        // One entry per possible chunk. Those left zero count as not stored, so only chunks 0 and
        // 1 can be carried over.
        std::vector<ChunkMapItem> map(geometry_.max_chunks);
        map[0] = {0, 100};
        map[1] = {100, 200};
        return map;
    }
    std::vector<unsigned char> GetChunkHash() const override {
        // 16 bytes per possible chunk, indexed like the map, with zeros where nothing is stored.
        // The product is computed as size_t rather than in 32 bits.
        std::vector<unsigned char> hashes(std::size_t{geometry_.max_chunks} * 16, 0);
        std::memset(&hashes[0], 0xA0, 16);
        std::memset(&hashes[16], 0xA1, 16);
        return hashes;
    }
    // This earlier backup has no incremental area, so both getters leave their argument untouched.
    void GetIncrementalHashBitmap(resizer::Bitmap&) const override {}
    void GetIncrementalHashValues(std::string&) const override {}

  private:
    resizer::StreamGeometry geometry_;
};

TEST(OutputStreamTest, UnchangedChunksAreKeptOnlyWhenTheBlockSizesAgree) {
    // Chunks of 4 blocks of 4 sectors; the file system's blocks 0-3 (chunk 0)
    // are used and unchanged, block 5 (chunk 1) is used and changed.
    resizer::StreamGeometry geometry{.sector_size = 512, .block_size = 4, .chunk_blocks = 4,
                                     .max_chunks = 4, .alignment = 0};
    for (const std::uint32_t fsBlock : {4u, 8u}) {
        SCOPED_TRACE(fsBlock);
        Target target;
        resizer_test::FakeVolume volume(64);
        // 16 bits cover the 64 sectors in blocks of 4. With file system blocks of 8 the same bits
        // stand for other sectors and no longer fit the stream's grid, so nothing may be kept.
        resizer::Bitmap used(16), unchanged(16);
        used.SetRange(0, 4);
        used.Set(5);
        unchanged.SetRange(0, 4);
        const StoredBefore previous(geometry);
        OutputStream stream(*target.wrapper, previous, 1, 2);
        // Has to run before the writes: it clears the blocks of kept chunks from the used bitmap,
        // and the caller then streams what remains.
        stream.ProcessPreservedBitmap(&volume, 0, used, unchanged, fsBlock);
        const bool kept = fsBlock == 4;
        EXPECT_EQ(used.Count(0, 4), kept ? 0u : 4u);  // kept blocks are not streamed
        EXPECT_TRUE(used[5]);
        EXPECT_EQ(volume.reads.size(), kept ? 1u : 0u);  // told the blocks are done
        if (kept) {
            // The kept chunk is reported to the volume as one request for its 16 sectors with data
            // = false, so the blocks are accounted for without being read.
            EXPECT_EQ(volume.reads[0], (resizer_test::FakeVolume::Read{.first = 0, .count = 16,
                                                                        .data = false}));
        }
        // Chunk 1 is written again; chunk 0 only when it was not kept.
        std::string sectors = SectorsOf(0, 32);
        if (!kept) {
            ASSERT_EQ(stream.IoOp(Fdisk::DISK_OP_WRITE, 0, sectors.data(), 16).Code(), 0u);
        }
        // Sector 20 is block 5, the second block of chunk 1. What the sectors contain does not
        // matter, since the chunks are not decoded.
        ASSERT_EQ(stream.IoOp(Fdisk::DISK_OP_WRITE, 20, sectors.data(), 4).Code(), 0u);
        resizer::PartitionPositions positions;
        stream.WriteMap(positions, resizer::Bitmap(), {});
        // The kept entry still points at the made-up place, bytes 0 to 99, so the archive is
        // padded to bring that range within the decoder's limit. No real chunk lies there, hence
        // decode = false.
        const Stored stored = ReadStored(*target.bytes + std::string(400, '\0'), positions, 64,
                                         {4, 4 * 512, 1}, false);
        ASSERT_GE(stored.entries.size(), 2u);
        EXPECT_EQ(stored.entries[0] == (ChunkMapItem{0, 100}), kept);
        EXPECT_NE(stored.entries[1], (ChunkMapItem{100, 200}));  // rewritten
        const std::string hashes = target.bytes->substr(positions.hashes.offset, positions.hashes.size);
        // Two chunks in the map give 2 * 16 bytes, whether chunk 0 was kept or written again. A
        // kept chunk brings its old hash along, a rewritten one gets a new hash.
        ASSERT_EQ(hashes.size(), 32u);
        EXPECT_EQ(hashes.substr(0, 16) == std::string(16, '\xA0'), kept);
    }
}

}  // namespace
