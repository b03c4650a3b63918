/*
 * Exercises the random access image stream on files held in memory, from building and writing an
 * image to reading, restoring and damaging it. Writer owns a growing file with its storage, free
 * list and stream, and Reader opens a copy of the file's bytes read-only through the header area
 * that the writing side handed out. Written data reaches a Reader after a flush, so the tests
 * write, flush, copy the bytes and then compare with a model string. The generators at the top use
 * fixed seeds, which makes a failing run repeatable.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "file/ioctl_requests.h"
#include "resizer/backup/block_storage.h"
#include "resizer/backup/free_blocks_list.h"
#include "resizer/backup/random_access_stream.h"
#include "resizer/library/reserror.h"
#include "resizer/library/store_builder.h"
#include "resizer/library/store_reader.h"
#include "tests/file/memory_file.h"
#include "tests/resizer/backup/memory_disk.h"
#include "tests/support/image_forge.h"

// Named, not anonymous: the unity build joins this file with its neighbours.
namespace random_access_stream_cases {

using resizer::CHUNK_EOF;
using resizer::RandomAccessStream;

// Bytes per storage block, the unit in which the map's root offset and a chunk's block numbers
// count: block 3 starts at byte 12288. It must be the same when an image is written and when it is
// opened.
constexpr unsigned kStorageBlock = 4096;
constexpr unsigned kSector = 512;

// Fails the next writes with a chosen code, counting them down; answers the
// preload request when asked to, keeping the regions.
class flaky_file : public file_test::memory_file {
  public:
    using memory_file::memory_file;
    using o_file::Write;
    // Overriding one overload hides the base's others, hence the using-declaration above. A
    // failing call reports nothing written and leaves the file's bytes as they were, so a retry
    // starts from the same state.
    void Write(const void* data, unsigned size, unsigned& put) override {
        if (fail_writes != 0) {
            --fail_writes;
            put = 0;
            SetError(LINE_TAG, fail_code);
            return;
        }
        memory_file::Write(data, size, put);
    }
    // With preloads off, the request goes on to the base like other requests, which is how a file
    // without preloading is played. The tag is checked before the downcast because the argument
    // arrives as its base type.
    void IOCTL(ioctl_argument& request) override {
        if (preloads && request.tag == preload_region_ioctl::kTag) {
            auto& region = static_cast<preload_region_ioctl&>(request);
            regions.emplace_back(region.start, region.length);
            return;
        }
        memory_file::IOCTL(request);
    }
    // Number of coming writes that fail. It drops by one with each failure, so 2 means two
    // failures followed by success.
    int fail_writes = 0;
    // Error code for those failures; it stays set between tests' steps until assigned again.
    unsigned fail_code = FILE_WRITE_ERROR;
    bool preloads = false;
    // Start and length, in bytes, of each region announced while preloads is on, in the order of
    // arrival.
    std::vector<std::pair<std::int64_t, std::int64_t>> regions;
};

// The file system's block size is given in sectors, so 8 means blocks of 4096 bytes.
resizer::PartitionParameters Partition(std::uint32_t sectors, std::uint32_t fs_block) {
    resizer::PartitionParameters p;
    p.sector_size = kSector;
    p.sector_count = sectors;
    p.block_size = fs_block;
    return p;
}

// A writable image in a file of its own.
struct Writer {
    // The storage gets its block size before the free list is attached to it. The free list starts
    // at CHUNK_EOF, so there is no earlier list to load. Passing bytes lets a test add to an
    // existing image; the stream stays null until Create.
    explicit Writer(std::string bytes = {}) : file(std::move(bytes)) {
        storage.SetBlockSize(kStorageBlock);
        free.Initialize(&storage, CHUNK_EOF);
    }
    // The defaults give chunks of 65536 / 512 = 128 sectors, or 16 blocks of 8, and the chunk
    // numbers in the tests rest on this. The stream is made with last sector 0, and Initialize
    // sets the real one from the partition.
    void Create(std::uint32_t sectors, unsigned chunk_bytes = 64 * 1024, unsigned algorithm = 1) {
        stream = std::make_unique<RandomAccessStream>(&storage, &free, 0);
        stream->Initialize(Partition(sectors, 8), chunk_bytes, algorithm);
        // Built once, before any data is written, yet the tests open the image with it after later
        // flushes. It therefore has to lead to the map's place and not to a state of its contents.
        header = stream->BuildHeader();
    }
    // The data must be whole sectors, since the division drops a remainder. IoOp takes one
    // non-const buffer type for reads and writes, which is why the const is cast away.
    Common::Error Write(std::uint64_t sector, const std::string& data) {
        return stream->IoOp(Fdisk::DISK_OP_WRITE, sector, const_cast<char*>(data.data()),
                            data.size() / kSector);
    }
    Common::Error Flush() { return stream->IoOp(Fdisk::DISK_OP_FLUSH, 0, nullptr, 0); }

    // The order of the members matters: storage points to file, and the stream to storage and
    // free. Members are destroyed in reverse, so the stream goes before what it points to.
    flaky_file file;
    resizer::BlockStorage storage{&file};
    resizer::FreeBlocksList free;
    std::unique_ptr<RandomAccessStream> stream;
    resizer::ChunkMapItem header;
};

// The image's header store, as the reader finds it at the image's map area.
std::string HeaderStore(const std::string& bytes, const resizer::ChunkMapItem& area) {
    // The area starts with one length byte, and the store follows it. The cast to unsigned char
    // keeps lengths of 128 to 255 from turning negative, and 255 is the longest store this format
    // can hold.
    const auto n = static_cast<unsigned char>(bytes[area.offset]);
    return bytes.substr(area.offset + 1, n);
}

// Opens an image of the bytes read-only and reads all its sectors.
struct Reader {
    // The sector count becomes the last sector's number for OpenStream, so it must be at least 1.
    // Errors in the header or the block size are thrown from here, whereas errors in a chunk's
    // data show up in a later read.
    Reader(const std::string& bytes, const resizer::ChunkMapItem& area, std::uint32_t sectors)
        : file(bytes), store(HeaderStore(bytes, area)) {
        // Needed before OpenStream, which refuses a storage whose block size is out of range.
        storage.SetBlockSize(kStorageBlock);
        resizer::StoreReader reader(store.data(), static_cast<unsigned>(store.size()));
        stream = RandomAccessStream::OpenStream(&storage, &reader, sectors - 1);
        reader.Done();
    }
    // The buffer is filled with question marks first, so sectors the stream leaves untouched
    // differ from both zeros and the test data. Use it where success is expected; tests of failing
    // reads call IoOp themselves.
    std::string Read(std::uint64_t first, std::uint64_t count) {
        std::string out(count * kSector, '?');
        const Common::Error error = stream->IoOp(Fdisk::DISK_OP_READ, first, out.data(), count);
        EXPECT_EQ(error.Code(), 0u);
        return out;
    }
    flaky_file file;
    std::string store;
    // The cast picks the read interface of a file that can also write, so the storage is opened
    // for reading.
    resizer::BlockStorage storage{static_cast<ri_file*>(&file)};
    std::unique_ptr<RandomAccessStream> stream;
};

// Takes the low byte of each random number. Such data hardly compresses, so a chunk filled with it
// needs about its full size in storage.
std::string Noise(std::mt19937& random, std::size_t bytes) {
    std::string out(bytes, '\0');
    for (char& c : out) {
        c = static_cast<char>(random());
    }
    return out;
}

// Sectors with a little noise: they compress, but not to nothing.
std::string Text(std::mt19937& random, std::size_t sectors) {
    std::string out(sectors * kSector, 'a');
    // One byte in seven becomes a letter from 'a' to 'p', and the rest stay 'a'. Neither zeros nor
    // '#' occur, so the text can be told from empty blocks and from untouched disk.
    for (std::size_t i = 0; i < out.size(); i += 7) {
        out[i] = static_cast<char>('a' + random() % 16);
    }
    return out;
}

TEST(RandomAccessStream, InitializeChoosesBlocksAndChunks) {
    struct Case {
        std::uint32_t fs_block;
        unsigned chunk_bytes;
        unsigned block_size;
        unsigned chunk_blocks;
    };
    // 262144 bytes are 512 sectors, which makes 64 blocks of 8. With 12 sectors per file system
    // block and a chunk of 2 sectors, the block falls to one sector. A chunk of 100 bytes is less
    // than a sector and still gets one block.
    for (const Case c : {Case{.fs_block = 8, .chunk_bytes = 262144, .block_size = 8,
                              .chunk_blocks = 64},
                         Case{.fs_block = 12, .chunk_bytes = 1024, .block_size = 1,
                              .chunk_blocks = 2},
                         Case{.fs_block = 8, .chunk_bytes = 100, .block_size = 1,
                              .chunk_blocks = 1}}) {
        Writer w;
        RandomAccessStream stream(&w.storage, &w.free, 0);
        stream.Initialize(Partition(10000, c.fs_block), c.chunk_bytes, 1);
        EXPECT_EQ(stream.GetBlockSize(), c.block_size) << c.fs_block << " " << c.chunk_bytes;
        EXPECT_EQ(stream.GetChunkBlocks(), c.chunk_blocks);
        // The division gives the index of the last sector's chunk, and the count is that index
        // plus 2, one more than the chunks holding data. For the first case this is 9999 / 512 + 2
        // = 21.
        EXPECT_EQ(stream.GetChunkCount(), 9999 / (c.block_size * c.chunk_blocks) + 2);
        EXPECT_EQ(stream.GetMaxAbsSector(), 9999u);
    }
}

TEST(RandomAccessStream, RandomWritesReadBackAfterReopening) {
    constexpr std::uint32_t kSectors = 3000;  // 128 sectors per chunk
    std::mt19937 random(43);
    Writer w;
    w.Create(kSectors);
    // Starts as zeros because sectors that were not written read back as zeros.
    std::string model(std::size_t{kSectors} * kSector, '\0');
    for (int i = 0; i < 60; ++i) {
        const std::uint64_t first = random() % kSectors;
        // The count lies between 1 and the smaller of 300 and the sectors left, so a request stays
        // inside the image. With 128 sectors per chunk, the longer ones span several chunks.
        const std::uint64_t count = 1 + random() % std::min<std::uint64_t>(300, kSectors - first);
        // Every fifth write is noise, so stored chunks grow and shrink as they are rewritten.
        const std::string data = i % 5 == 0 ? Noise(random, count * kSector) : Text(random, count);
        ASSERT_EQ(w.Write(first, data).Code(), 0u);
        model.replace(first * kSector, data.size(), data);
        // Flushes after writes 20, 40 and 60. Later writes then hit chunks that are already stored
        // as well as chunks still in memory.
        if (i % 20 == 19) {
            ASSERT_EQ(w.Flush().Code(), 0u);
        }
    }
    // Chunk 3 full of noise, stored, then made small: its surplus blocks go
    // back to the free list and are used again.
    const std::string noise = Noise(random, 128 * kSector);
    ASSERT_EQ(w.Write(3 * 128, noise).Code(), 0u);
    // Stores the noise before it is overwritten. Without this flush the chunk would only change in
    // memory and there would be no surplus blocks to free.
    ASSERT_EQ(w.Flush().Code(), 0u);
    const unsigned big = w.stream->GetChunkSize(3);
    const std::string quiet(128 * kSector, 'q');
    ASSERT_EQ(w.Write(3 * 128, quiet).Code(), 0u);
    ASSERT_EQ(w.Flush().Code(), 0u);
    model.replace(3 * 128 * kSector, quiet.size(), quiet);
    // 64 KiB of one letter deflate to very little, while the noise needed about the full 64 KiB.
    EXPECT_LT(w.stream->GetChunkSize(3), big / 10);
    const std::size_t size_before = w.file.Bytes().size();
    const std::string more = Noise(random, 100 * kSector);
    ASSERT_EQ(w.Write(20 * 128, more).Code(), 0u);
    ASSERT_EQ(w.Flush().Code(), 0u);
    model.replace(20 * 128 * kSector, more.size(), more);
    // The new noise is 51200 bytes, more than twelve storage blocks. Growth of one block at most
    // shows that the space came from the free list and not from the end of the file.
    EXPECT_LE(w.file.Bytes().size(), size_before + kStorageBlock);

    // Read back in the writer itself, then through a read-only stream in
    // pieces that cross chunks and block runs.
    std::string again(model.size(), '?');
    ASSERT_EQ(w.stream->IoOp(Fdisk::DISK_OP_READ, 0, again.data(), kSectors).Code(), 0u);
    // Compared inside EXPECT_TRUE because EXPECT_EQ would print both strings of 1.5 million bytes
    // on a mismatch.
    EXPECT_TRUE(again == model);
    Reader r(w.file.Bytes(), w.header, kSectors);
    std::string read;
    for (std::uint64_t s = 0; s < kSectors;) {
        // Pieces of 1 to 200 sectors, cut at the image's end. The loop ends when s reaches
        // kSectors exactly.
        const std::uint64_t n = std::min<std::uint64_t>(1 + random() % 200, kSectors - s);
        read += r.Read(s, n);
        s += n;
    }
    EXPECT_TRUE(read == model);
}

TEST(RandomAccessStream, RequestBoundsAndEmptyChunks) {
    Writer w;
    w.Create(1000);
    // One sector into an unused block: the whole block is used, its other
    // sectors zeros; the chunk's other blocks and chunks stay empty.
    std::string one(kSector, 'x');
    // Sector 131 lies in chunk 1, which covers 128 to 255, and in its first block, 128 to 135.
    ASSERT_EQ(w.Write(131, one).Code(), 0u);
    ASSERT_EQ(w.Flush().Code(), 0u);
    EXPECT_EQ(w.stream->GetChunkSize(0), 0u);
    EXPECT_GT(w.stream->GetChunkSize(1), 0u);

    Reader r(w.file.Bytes(), w.header, 1000);
    EXPECT_EQ(r.Read(0, 128), std::string(128 * kSector, '\0'));
    EXPECT_EQ(r.Read(128, 3), std::string(3 * kSector, '\0'));
    EXPECT_EQ(r.Read(131, 1), one);
    // Runs from 132 to 331: the rest of the used block, the unused blocks of chunk 1 and part of
    // chunk 2, which isn't stored at all. The three sources of zeros must look alike.
    EXPECT_EQ(r.Read(132, 200), std::string(200 * kSector, '\0'));
    EXPECT_EQ(r.stream->GetChunkSize(0), 0u);

    // Two sectors, as large as the biggest count in the table, so the buffer fits even a request
    // that should be refused.
    char sector[2 * kSector];
    struct Case {
        Fdisk::DiskOp op;
        std::uint64_t first;
        std::uint64_t count;
        unsigned code;
        const char16_t* text;
    };
    // A count of zero succeeds even at sector 5000, so it is settled before the bounds. Sector 999
    // is the last of 1000. A start at 1000 is past the end by both measures and is reported as a
    // start error.
    for (const Case c :
         {Case{.op = Fdisk::DISK_OP_READ, .first = 5000, .count = 0, .code = 0, .text = u""},
          Case{.op = Fdisk::DISK_OP_READ, .first = 999, .count = 1, .code = 0, .text = u""},
          Case{.op = Fdisk::DISK_OP_READ, .first = 999, .count = 2, .code = 0x70001,
               .text = u"Internal error: end sector is outside input stream"},
          Case{.op = Fdisk::DISK_OP_READ, .first = 1000, .count = 1, .code = 0x70001,
               .text = u"Internal error: start sector is outside input stream"},
          Case{.op = Fdisk::DISK_OP_VERIFY, .first = 0, .count = 1, .code = 0x70001,
               .text = u"Internal error: invalid disk operation"},
          // A flush of a read-only stream has nothing to do.
          Case{.op = Fdisk::DISK_OP_FLUSH, .first = 0, .count = 0, .code = 0, .text = u""}}) {
        const Common::Error error = r.stream->IoOp(c.op, c.first, sector, c.count);
        EXPECT_EQ(error.Code(), c.code) << c.first << " " << c.count;
        if (c.code != 0) {
            std::u16string text;
            error.GetText(text);
            EXPECT_EQ(text, c.text);
        }
    }
}

TEST(RandomAccessStream, InheritedImageSharesBlocksAndLeavesTheBaseAlone) {
    constexpr std::uint32_t kSectors = 2000;
    std::mt19937 random(7);
    Writer w;
    w.Create(kSectors);
    const std::string base = Text(random, kSectors);
    ASSERT_EQ(w.Write(0, base).Code(), 0u);
    ASSERT_EQ(w.Flush().Code(), 0u);
    // A copy, because the old image is opened through it after the second one has been written to
    // the same file.
    const resizer::ChunkMapItem base_header = w.header;

    // The second image starts from the first, in the same file.
    const std::string base_store = HeaderStore(w.file.Bytes(), base_header);
    resizer::StoreReader header(base_store.data(), static_cast<unsigned>(base_store.size()));
    // Uses the same storage and free list as the first stream, so both take new blocks from one
    // source. The last sector is passed here since this stream is not set up with Initialize.
    RandomAccessStream next(&w.storage, &w.free, kSectors - 1);
    next.InheritImage(&header);
    header.Done();
    // The new image has a map root of its own. With a shared root, its changes would show up in
    // the base.
    EXPECT_NE(next.GetRootOffset(), w.stream->GetRootOffset());
    const std::string change = Noise(random, 300 * kSector);
    // Covers sectors 700 to 999, in chunks 5 to 7. Neither end falls on a block boundary: 700 is
    // inside block 696 to 703, so that block's first four sectors have to be carried over from the
    // base.
    ASSERT_EQ(next.IoOp(Fdisk::DISK_OP_WRITE, 700, const_cast<char*>(change.data()), 300).Code(),
              0u);
    const std::string tail(kSector, 't');
    // The last sector is in chunk 15, which covers 1920 to 2047 and so is cut short by the image's
    // end.
    ASSERT_EQ(next.IoOp(Fdisk::DISK_OP_WRITE, kSectors - 1, const_cast<char*>(tail.data()), 1)
                  .Code(),
              0u);
    ASSERT_EQ(next.IoOp(Fdisk::DISK_OP_FLUSH, 0, nullptr, 0).Code(), 0u);

    std::string changed = base;
    changed.replace(700 * kSector, change.size(), change);
    changed.replace((kSectors - 1) * kSector, kSector, tail);
    // Reading the base through its old header after the flush proves that the second image's
    // writes went to other blocks.
    Reader old(w.file.Bytes(), base_header, kSectors);
    EXPECT_TRUE(old.Read(0, kSectors) == base);
    Reader mine(w.file.Bytes(), next.HeaderArea(), kSectors);
    EXPECT_TRUE(mine.Read(0, kSectors) == changed);
}

TEST(RandomAccessStream, ConvertedSequentialImageReadsBackIdentically) {
    std::mt19937 random(11);
    test_support::ForgedPartition in;
    // The image is 700 + 300 + 200 = 1200 sectors, with compressible data, a run of zeros that
    // contains whole chunks, and noise. At 16 blocks of 8 sectors a chunk has 128.
    in.image = Text(random, 700) + std::string(300 * kSector, '\0') + Noise(random, 200 * kSector);
    in.geometry.block_size = 8;
    in.geometry.chunk_blocks = 16;
    test_support::ImageForge forge;
    const resizer::PartitionPositions positions = forge.AddPartition(in);
    std::string bytes = forge.Bytes();

    // Only the file, storage and free list of the writer are used here. Create is not called,
    // because the stream below takes its layout from the old header.
    Writer w(bytes);
    const std::string old_store = HeaderStore(w.file.Bytes(), positions.map);
    resizer::StoreReader header(old_store.data(), static_cast<unsigned>(old_store.size()));
    RandomAccessStream stream(&w.storage, &w.free, 1199);
    stream.ConvertFromOldFormat(&header, positions.map);
    header.Done();
    ASSERT_EQ(stream.IoOp(Fdisk::DISK_OP_FLUSH, 0, nullptr, 0).Code(), 0u);
    // Its chunks stay where they were.
    EXPECT_EQ(w.file.Bytes().substr(0, bytes.size()), bytes);
    Reader r(w.file.Bytes(), stream.HeaderArea(), 1200);
    EXPECT_TRUE(r.Read(0, 1200) == in.image);
    EXPECT_GT(r.stream->GetChunkSize(0), 0u);
}

TEST(RandomAccessStream, PreloadAnnouncesStoredBlocksAndAlwaysUnlocks) {
    Writer w;
    w.Create(1000);
    ASSERT_EQ(w.Write(0, std::string(kSector, 'a')).Code(), 0u);
    // Sector 300 is in chunk 2, so two separate chunks are stored, with nothing stored between
    // them.
    ASSERT_EQ(w.Write(300, std::string(kSector, 'b')).Code(), 0u);
    ASSERT_EQ(w.Flush().Code(), 0u);

    Reader quiet(w.file.Bytes(), w.header, 1000);
    // This file does not answer the request, and the map must still be unlocked afterwards.
    quiet.stream->PreloadRegion();
    EXPECT_FALSE(quiet.stream->MapLocked());

    Reader asked(w.file.Bytes(), w.header, 1000);
    // Has to be set before PreloadRegion, as the file looks at it when the request arrives.
    asked.file.preloads = true;
    asked.stream->PreloadRegion();
    EXPECT_FALSE(asked.stream->MapLocked());
    // One region for each stored chunk. Each chunk holds a single sector of one repeated letter,
    // which fits into one storage block, so the regions are one block long and start on a block
    // boundary.
    ASSERT_EQ(asked.file.regions.size(), 2u);
    for (const auto& [start, length] : asked.file.regions) {
        EXPECT_EQ(start % kStorageBlock, 0);
        EXPECT_EQ(length, kStorageBlock);
    }
}

TEST(RandomAccessStream, StoreFailuresReportAndDiscardTheChunk) {
    Writer w;
    w.Create(1000);
    const std::string kept(128 * kSector, 'k');
    ASSERT_EQ(w.Write(0, kept).Code(), 0u);
    // Stored before the failures begin, so the end of the test can show that they did not harm it.
    ASSERT_EQ(w.Flush().Code(), 0u);

    // A full medium: "Disk is full" with the file's error inside.
    ASSERT_EQ(w.Write(128, std::string(kSector, 'x')).Code(), 0u);
    // A single failure is enough here: a full disk is reported at once and not tried again.
    w.file.fail_writes = 1;
    w.file.fail_code = FILE_DISK_FULL;
    Common::Error error = w.Flush();
    EXPECT_EQ(error.Code(), 0x70015u);
    EXPECT_EQ(error.Suberror().Code(), unsigned{FILE_DISK_FULL});

    // Two failures are tried again; three are "Write error", and the chunk
    // is dropped, not half stored.
    ASSERT_EQ(w.Write(256, std::string(kSector, 'y')).Code(), 0u);
    w.file.fail_writes = 2;
    w.file.fail_code = FILE_WRITE_ERROR;
    // Two failures and a success on the third attempt. That this flush succeeds also shows that
    // the chunk dropped above is not kept waiting for another try.
    ASSERT_EQ(w.Flush().Code(), 0u);
    ASSERT_EQ(w.Write(384, std::string(kSector, 'z')).Code(), 0u);
    // Uses up all three attempts. The outer code changes to 0x70004, and the file's own code is
    // nested inside.
    w.file.fail_writes = 3;
    error = w.Flush();
    EXPECT_EQ(error.Code(), 0x70004u);
    EXPECT_EQ(error.Suberror().Code(), unsigned{FILE_WRITE_ERROR});

    Reader r(w.file.Bytes(), w.header, 1000);
    EXPECT_TRUE(r.Read(0, 128) == kept);
    // Chunks 1 and 3 failed and read as zeros, as if never written, while chunk 2 between them was
    // stored on its third attempt.
    EXPECT_EQ(r.Read(128, 1), std::string(kSector, '\0'));
    EXPECT_EQ(r.Read(256, 1), std::string(kSector, 'y'));
    EXPECT_EQ(r.Read(384, 1), std::string(kSector, '\0'));
    EXPECT_EQ(r.stream->GetChunkSize(3), 0u);
}

TEST(RandomAccessStream, DamagedHeadersAndChunksAreImageErrors) {
    Writer w;
    w.Create(1000);
    ASSERT_EQ(w.Write(0, std::string(128 * kSector, 'd')).Code(), 0u);
    ASSERT_EQ(w.Flush().Code(), 0u);
    const std::string bytes = w.file.Bytes();

    // Header values a stream cannot work with.
    struct Case {
        unsigned tag;
        unsigned value;
    };
    for (const Case c : {Case{.tag = 2, .value = 500}, Case{.tag = 3, .value = 0},
                         Case{.tag = 4, .value = 0}, Case{.tag = 4, .value = 1u << 20},
                         Case{.tag = 6, .value = 1}, Case{.tag = 6, .value = 0x7FFFFFFF},
                         Case{.tag = 20, .value = 0}, Case{.tag = 20, .value = 1000}}) {
        resizer::StoreBuilder store;
        // Only the entry with the case's tag takes the case's value. For tag 4 and value 0 the
        // store holds 4 as 0, while 2 stays 512 and the others keep the values listed here.
        for (const auto& [tag, value] : std::vector<std::pair<unsigned, unsigned>>{
                 {2, kSector}, {3, 8}, {4, 16}, {5, 0}, {6, 10}, {20, 17}, {140, 8}, {156, 0}}) {
            store.Add(tag, tag == c.tag ? c.value : value);
        }
        store.Add(155);
        std::string raw(store.GetSize(), '\0');
        store.Get(raw.data());
        file_test::memory_file file(bytes);
        resizer::BlockStorage storage(static_cast<ri_file*>(&file));
        storage.SetBlockSize(kStorageBlock);
        resizer::StoreReader reader(raw.data(), static_cast<unsigned>(raw.size()));
        try {
            // Bad header values are thrown, unlike the errors of IoOp, which are returned. The
            // line after this one runs only if the stream was opened after all.
            RandomAccessStream::OpenStream(&storage, &reader, 999);
            ADD_FAILURE() << c.tag << " " << c.value;
        } catch (const Common::Error& error) {
            EXPECT_EQ(error.Code(), 0x70020u) << c.tag << " " << c.value;
        }
    }

    // A storage block size outside 512 B .. 1 MiB or not a multiple of 4.
    for (const unsigned block : {4u, 8u, 510u, 4097u}) {
        file_test::memory_file file(bytes);
        resizer::BlockStorage storage(static_cast<ri_file*>(&file));
        storage.SetBlockSize(block);
        const std::string store = HeaderStore(bytes, w.header);
        resizer::StoreReader reader(store.data(), static_cast<unsigned>(store.size()));
        try {
            RandomAccessStream::OpenStream(&storage, &reader, 999);
            ADD_FAILURE() << block;
        } catch (const Common::Error& error) {
            EXPECT_EQ(error.Code(), 0x70020u) << block;
        }
    }

    // Damaged chunk bytes: a padding count beyond the chunk's blocks, or data
    // that does not inflate to the bitmap's blocks. (One leaf: the root's
    // word 0 is chunk 0's first block.)
    const std::size_t root = std::size_t{w.stream->GetRootOffset()} * kStorageBlock;
    resizer::dword block = 0;
    // Copied with memcpy because a byte string gives no promise about alignment for a four-byte
    // read.
    std::memcpy(&block, bytes.data() + root, 4);
    const std::size_t at = std::size_t{block} * kStorageBlock;
    for (const std::size_t offset : {at, at + 1, at + 20, at + 40}) {
        std::string damaged = bytes;
        // Flipping one bit guarantees a changed byte whatever stood there, which writing a fixed
        // value would not.
        damaged[offset] = static_cast<char>(damaged[offset] ^ 0x40);
        Reader r(damaged, w.header, 1000);
        std::string out(kSector, '\0');
        // Opening succeeds since the header is intact; the damage is found when the chunk is read,
        // even for one sector. Reader's own Read isn't used because it expects success.
        EXPECT_EQ(r.stream->IoOp(Fdisk::DISK_OP_READ, 0, out.data(), 1).Code(), 0x70020u)
            << offset - at;
    }
}

TEST(RandomAccessStream, ForgedArchiveHoldsEveryKindOfImage) {
    std::mt19937 random(5);
    test_support::ImageForge forge;
    forge.AddPoint(1000, 0, "first", 2);
    test_support::ForgedPartition sequential;
    sequential.image = Text(random, 400);
    forge.AddPartition(sequential);
    test_support::ForgedRandomAccess base;
    base.image = Text(random, 900);
    forge.AddRandomAccessPartition(base);
    // Starts as a full copy of the base, so the two images differ in sectors 100 to 149 only.
    test_support::ForgedRandomAccess next = base;
    next.image.replace(100 * kSector, 50 * kSector, Noise(random, 50 * kSector));
    // The base is named by its partition number. The sequential image is 1, the base 2, this one 3
    // and the converted copy of partition 1 becomes 4.
    next.base = 2;
    forge.AddRandomAccessPartition(next);
    forge.AddConvertedPartition(1);
    const std::string bytes = forge.Finish();

    const std::vector<std::pair<unsigned, const std::string*>> images = {
        {2, &base.image}, {3, &next.image}, {4, &sequential.image}};
    for (const auto& [index, image] : images) {
        const resizer::ImageItem* item = forge.List().GetByIndex(index);
        // Taken from the image itself because the lengths differ: 900 sectors for the two random
        // access images and 400 for the converted one.
        const auto sectors = static_cast<std::uint32_t>(image->size() / kSector);
        Reader r(bytes, item->positions.map, sectors);
        EXPECT_TRUE(r.Read(0, sectors) == *image) << index;
    }
    EXPECT_EQ(forge.List().GetByIndex(3)->extra.previous_index, 2u);
}

// The restore path: the stored chunks go onto a disk through the restore
// pipeline; empty chunks and unused blocks are not written.
TEST(RandomAccessStream, CopyToWritesTheStoredBlocks) {
    std::mt19937 random(21);
    Writer w;
    w.Create(1000);
    std::string image(1000 * kSector, '\0');
    const std::string data = Text(random, 40);
    image.replace(300 * kSector, data.size(), data);
    ASSERT_EQ(w.Write(300, data).Code(), 0u);
    ASSERT_EQ(w.Flush().Code(), 0u);

    Reader r(w.file.Bytes(), w.header, 1000);
    resizer_test::MemoryDisk disk(2000);
    // A fill that occurs neither in the text nor in zeroed sectors, so each sector the restore
    // left alone can be recognised.
    std::fill(disk.bytes.begin(), disk.bytes.end(), '#');
    // Stream sector 0 goes to disk sector 100, and the 1000 sectors end at disk sector 1099,
    // inside the disk of 2000.
    r.stream->CopyTo(&disk, 100, 1000, nullptr, nullptr);
    // Blocks of 8 sectors: 296..303 is the first used block, 336..343 the last.
    EXPECT_EQ(disk.bytes.substr(100 * kSector, 296 * kSector), std::string(296 * kSector, '#'));
    EXPECT_TRUE(disk.bytes.substr(400 * kSector, 40 * kSector) == data);
    // The data starts at stream sector 300, but its block starts at 296. The block is written
    // whole, so disk sectors 396 to 399 get zeros.
    EXPECT_EQ(disk.bytes.substr(396 * kSector, 4 * kSector), std::string(4 * kSector, '\0'));
    // The last block ends at stream sector 343, or disk sector 443. The check reaches to disk
    // sector 1443 and so covers the disk beyond the partition too.
    EXPECT_EQ(disk.bytes.substr(444 * kSector, 1000 * kSector),
              std::string(1000 * kSector, '#'));
}

}  // namespace random_access_stream_cases
