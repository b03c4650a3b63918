// Image streams over forged archives: partitions read back sector by sector
// and copied onto a disk, disks read and restored, and the mutex-guarded
// stream the reader hands out.
#include "resizer/backup/image_stream.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "file/file_error.h"
#include "file/ioctl_requests.h"
#include "resizer/backup/block_storage.h"
#include "resizer/backup/chunk_layout.h"
#include "resizer/backup/disk_input_stream.h"
#include "resizer/backup/image_format.h"
#include "resizer/backup/image_list_reader.h"
#include "resizer/backup/safe_image_stream.h"
#include "resizer/backup/sequential_stream.h"
#include "resizer/library/reserror.h"
#include "resizer/library/store_builder.h"
#include "tests/file/memory_file.h"
#include "tests/resizer/backup/memory_disk.h"
#include "tests/support/image_forge.h"

namespace {

using resizer_test::MemoryDisk;

// Sector s of a test image: its number in every byte pair, so that a sector
// read from the wrong place shows; sectors listed in zero read as zeros.
std::string MakeImage(std::uint64_t sectors, const std::vector<std::pair<unsigned, unsigned>>& zero = {}) {
    // Both ends of a zero range are included, so {64, 127} clears 64 sectors. Skipped sectors keep
    // the '\0' the string was filled with.
    std::string image(sectors * 512, '\0');
    for (std::uint64_t s = 0; s < sectors; ++s) {
        bool skip = false;
        for (const auto& [from, to] : zero) {
            skip = skip || (s >= from && s <= to);
        }
        if (skip) {
            continue;
        }
        for (unsigned i = 0; i < 512; i += 2) {
            // The low byte comes first, then the high byte plus one. Sector 300 becomes the pair
            // 44, 2. Without the plus one, sector 0 would be all zeros and look like a sector that
            // was left out.
            image[s * 512 + i] = static_cast<char>(s & 0xFF);
            image[s * 512 + i + 1] = static_cast<char>(1 + (s >> 8));
        }
    }
    return image;
}

// A forged archive and the images it was made of.
struct StreamArchive {
    StreamArchive() = default;
    // Called once, after everything has been added to the forge; Item, DataEnd and Stream depend
    // on what it sets. The order matters: the file is made from the forged bytes, and the list and
    // the storage are then opened on that file. A failed ASSERT leaves this function only, not its
    // caller, with storage still null.
    void Finish() {
        bytes = forge.Finish();
        file = std::make_unique<file_test::memory_file>(bytes);
        ASSERT_EQ(resizer::ImageListReader::Open(file.get(), &list).Code(), 0u);
        storage = std::make_unique<resizer::BlockStorage>(static_cast<ri_file*>(file.get()));
    }
    // The offset where the list area begins, passed to the streams as the limit of the data.
    std::uint64_t DataEnd() const { return list->ListArea().offset; }
    // Index 0 is the point that is added first, so the first partition or disk is at 1 and its
    // image at index - 1. There is no check for a missing index.
    const resizer::ImageItem& Item(unsigned index) const { return *list->GetByIndex(index); }
    // Each call opens a new stream, but all of them share the one storage and its file.
    std::unique_ptr<resizer::ImageStream> Stream(unsigned index) const {
        const resizer::ImageItem& item = Item(index);
        return resizer::ImageStream::OpenStream(storage.get(), item.positions.map,
                                                item.partition.image_sectors, DataEnd());
    }

    test_support::ImageForge forge;
    std::string bytes;
    // Declared before list and storage, which hold its raw pointer. Members are destroyed in
    // reverse order, so the file outlives both.
    std::unique_ptr<file_test::memory_file> file;
    std::unique_ptr<resizer::ImageListReader> list;
    std::unique_ptr<resizer::BlockStorage> storage;
};

std::string Read(Fdisk::SimpleDisk& disk, std::uint64_t first, std::uint64_t count) {
    // Filled with '?' so that bytes a read fails to write cannot pass for the zeros of an unstored
    // sector.
    std::string out(count * 512, '?');
    const Common::Error error = disk.IoOp(Fdisk::DISK_OP_READ, first, out.data(), count);
    EXPECT_EQ(error.Code(), 0u) << first << "+" << count;
    return out;
}

// Narrows the text one UTF-16 unit at a time, which is enough for the ASCII messages compared
// here.
std::string ErrorText(const Common::Error& error) {
    std::u16string text;
    error.GetText(text);
    return std::string(text.begin(), text.end());
}

// Three partitions in one archive:
//  0: 3 chunks of 64 sectors, chunk 1 all zeros (not stored);
//  1: alignment 10, 64-sector chunks, 150 sectors;
//  2: block size 4, block 0 zeros and block 1 stored.
class PartitionStream : public testing::Test {
  protected:
    void SetUp() override {
        // The point takes list index 0, which is why the tests below address the partitions as 1
        // to 3.
        archive.forge.AddPoint(1700000000, 0, "point", 0);
        // One description is reused for all three partitions: a field set for one stays in force
        // for the next until it is changed. The 8 blocks per chunk hold for all of them.
        test_support::ForgedPartition p;
        p.geometry.block_size = 8;
        p.geometry.chunk_blocks = 8;
        // A chunk is 8 blocks of 8 sectors, so 64 to 127 is exactly chunk 1 and nothing of it
        // needs storing.
        images.push_back(MakeImage(192, {{64, 127}}));
        p.image = images.back();
        archive.forge.AddPartition(p);

        // The image starts 10 sectors into chunk 0, which leaves 64 - 10 = 54 sectors there.
        // Sectors 0-53 are in chunk 0, 54-117 in chunk 1 and 118-149 in chunk 2.
        p.geometry.alignment = 10;
        images.push_back(MakeImage(150));
        p.image = images.back();
        archive.forge.AddPartition(p);

        // Has to be reset, or the third partition would inherit the shift of the second.
        p.geometry.alignment = 0;
        p.geometry.block_size = 4;
        // With 4-sector blocks a chunk covers 32 sectors, so all 16 sectors share one chunk and
        // the zeros 0-3 are exactly its block 0. This tests a gap inside a chunk, where the first
        // partition has a whole chunk missing.
        images.push_back(MakeImage(16, {{0, 3}}));
        p.image = images.back();
        archive.forge.AddPartition(p);
        archive.Finish();
    }

    StreamArchive archive;
    std::vector<std::string> images;
};

TEST_F(PartitionStream, ReadsEveryRangeAsTheImageHoldsIt) {
    struct Case {
        unsigned item;  // list index
        std::uint64_t first;
        std::uint64_t count;
    };
    const Case cases[] = {
        {.item = 1, .first = 0, .count = 192},   // all, the unstored chunk as zeros
        {.item = 1, .first = 60, .count = 10},   // into and out of the unstored chunk
        {.item = 1, .first = 100, .count = 1},
        {.item = 2, .first = 0, .count = 150},   // alignment 10
        {.item = 2, .first = 0, .count = 1},     // sector 10 of chunk 0
        {.item = 2, .first = 53, .count = 2},    // across the chunk boundary at 54
        {.item = 2, .first = 149, .count = 1},
        {.item = 3, .first = 5, .count = 3},     // part of a stored block after an unstored one
        {.item = 3, .first = 0, .count = 16},
    };
    for (const Case& c : cases) {
        // A new stream for each case, so that no case depends on a chunk an earlier one has
        // loaded.
        auto stream = archive.Stream(c.item);
        const std::string& image = images[c.item - 1];
        EXPECT_EQ(Read(*stream, c.first, c.count), image.substr(c.first * 512, c.count * 512))
            << c.item << ": " << c.first << "+" << c.count;
    }
    // 192 sectors in chunks of 64 make 3 chunks. An unstored chunk still counts but reports size
    // 0, and the highest sector is 192 - 1.
    auto stream = archive.Stream(1);
    EXPECT_EQ(stream->GetChunkCount(), 3u);
    EXPECT_NE(stream->GetChunkSize(0), 0u);
    EXPECT_EQ(stream->GetChunkSize(1), 0u);
    EXPECT_EQ(stream->GetMaxAbsSector(), 191u);
    EXPECT_EQ(stream->GetSectorSize(), 512u);
}

// The same bad range is tried twice: the bare stream throws the error, while SafeImageStream
// returns it with the same text.
TEST_F(PartitionStream, RangesOutsideTheStreamAreRefused) {
    struct Case {
        std::uint64_t first;
        std::uint64_t count;
        const char* text;
    };
    const Case cases[] = {
        {.first = 149, .count = 2, .text = "Internal error: end sector is outside input stream"},
        {.first = 150, .count = 1, .text = "Internal error: start sector is outside input stream"},
        // A count that would wrap first + count - 1 back into the stream.
        {.first = 1, .count = ~std::uint64_t{0}, .text = "Internal error: end sector is outside input stream"},
    };
    for (const Case& c : cases) {
        auto stream = archive.Stream(2);
        // Room for two sectors only. The case with the huge count therefore also relies on the
        // range being refused before anything is copied.
        char buffer[1024];
        try {
            const Common::Error ignored = stream->IoOp(Fdisk::DISK_OP_READ, c.first, buffer, c.count);
            ignored.DiscardError();
            // Reached when IoOp returns at all, whatever it returns: only a throw counts as a
            // refusal here.
            ADD_FAILURE() << "no exception for " << c.first;
        } catch (const Common::Error& error) {
            EXPECT_EQ(error.Code(), resizer::kInternalErrorCode);
            EXPECT_EQ(ErrorText(error), c.text);
        }
        // Declared before the guarded stream that refers to it, so that it is destroyed after it.
        Mutex mutex;
        resizer::SafeImageStream safe(archive.Stream(2), mutex);
        const Common::Error error = safe.IoOp(Fdisk::DISK_OP_READ, c.first, buffer, c.count);
        EXPECT_EQ(ErrorText(error), c.text);
    }
    Mutex mutex;
    resizer::SafeImageStream safe(archive.Stream(2), mutex);
    char sector[512] = {};
    // The guarded stream is read-only. A write comes back as an error even though sector 0 exists.
    EXPECT_EQ(safe.IoOp(Fdisk::DISK_OP_WRITE, 0, sector, 1).Code(), resizer::kInternalErrorCode);
    EXPECT_EQ(safe.GetMaxAbsSector(), 149u);
}

TEST_F(PartitionStream, AFailedReadIsAReadErrorAndTheNextReadTriesAgain) {
    auto stream = archive.Stream(1);
    // Armed after the stream is open. Opening reads the map from the same file and would otherwise
    // use up the failure.
    archive.file->FailNext(FILE_READ_ERROR);
    char buffer[512];
    try {
        const Common::Error ignored = stream->IoOp(Fdisk::DISK_OP_READ, 0, buffer, 1);
        ignored.DiscardError();
        ADD_FAILURE() << "the failed read passed";
    } catch (const Common::Error& error) {
        // The thrown error is the general read error, and the file's own error is kept beneath it
        // as the suberror.
        EXPECT_EQ(error.Code(), 0x70003u);
        EXPECT_EQ(error.Suberror().Code(), unsigned{FILE_READ_ERROR});
    }
    // The same sector through the same stream: the failed chunk must not be remembered as loaded,
    // or this read would return wrong bytes.
    EXPECT_EQ(Read(*stream, 0, 1), images[0].substr(0, 512));
}

TEST_F(PartitionStream, CopyToWritesTheStoredBlocks) {
    for (unsigned item = 1; item <= 3; ++item) {
        auto stream = archive.Stream(item);
        const std::string& image = images[item - 1];
        const std::uint64_t sectors = image.size() / 512;
        // Exactly large enough for the image at offset 20, so a write past the image's end would
        // also leave the disk.
        MemoryDisk disk(sectors + 20);
        // CopyTo reports trouble by throwing. Guard turns that into a returned error whose code
        // can be compared, with 0 for success.
        ASSERT_EQ(resizer::Guard([&] { stream->CopyTo(&disk, 20, sectors, nullptr, nullptr); }).Code(), 0u);
        EXPECT_EQ(disk.bytes.substr(20 * 512), image) << item;
        // The sectors in front of the target offset must stay untouched, which shows that stream
        // sector 0 lands on disk sector 20.
        EXPECT_EQ(disk.bytes.substr(0, 20 * 512), std::string(20 * 512, '\0')) << item;
    }
}

// A file that answers 'PRLD' as told: accepted, unsupported after some, or
// failing.
class PreloadFile : public file_test::memory_file {
  public:
    using memory_file::memory_file;
    // Only the preload request is handled here; any other goes to the base class. The tag has to
    // be checked before the cast, since static_cast does not verify the type.
    void IOCTL(ioctl_argument& request) override {
        if (request.tag != preload_region_ioctl::kTag) {
            memory_file::IOCTL(request);
            return;
        }
        auto& preload = static_cast<preload_region_ioctl&>(request);
        seen.emplace_back(preload.start, preload.length);
        // The request is recorded before it is judged, so a refused one is counted too. With
        // accept = 2, requests 1 and 2 pass and the third is the first to get the error, leaving
        // three in seen.
        if (seen.size() > accept) {
            SetError(LINE_TAG, answer);
        }
    }
    std::vector<std::pair<std::int64_t, std::int64_t>> seen;
    std::size_t accept = 1000;
    unsigned answer = FILE_UNSUPPORTED;
};

TEST(ImageStreamPreload, AnnouncesEachStoredChunkUntilRefused) {
    StreamArchive archive;
    archive.forge.AddPoint(1700000000, 0, "point", 0);
    test_support::ForgedPartition p;
    p.geometry.block_size = 1;
    p.geometry.chunk_blocks = 8;
    // Chunks are 8 blocks of 1 sector, so the two zero ranges are exactly chunks 1 and 5.
    p.image = MakeImage(64, {{8, 15}, {40, 47}});  // 8 chunks, 6 stored
    archive.forge.AddPartition(p);
    archive.Finish();
    const resizer::ImageItem& item = archive.Item(1);
    struct Case {
        std::size_t accept;
        unsigned answer;
        std::size_t seen;
        unsigned code;
    };
    // Preloading is only a hint: an unsupported answer ends the announcements quietly, but a real
    // read error is passed on as 0x70003. Either way no request follows the refused one, hence 3
    // seen for 2 accepted.
    const Case cases[] = {
        {.accept = 1000, .answer = 0, .seen = 6, .code = 0},
        {.accept = 2, .answer = FILE_UNSUPPORTED, .seen = 3, .code = 0},
        {.accept = 2, .answer = FILE_READ_ERROR, .seen = 3, .code = 0x70003},
    };
    for (const Case& c : cases) {
        PreloadFile file(archive.bytes);
        file.accept = c.accept;
        file.answer = c.answer;
        resizer::PartitionMap map;
        resizer::ReadPartitionMap(&file, item.positions.map, resizer::MapBounds{64, archive.DataEnd()},
                                  &map);
        // Copied first, because the map is moved into the stream on the next line and its entries
        // can't be relied on afterwards.
        const std::vector<resizer::ChunkMapItem> entries = map.entries;
        resizer::SequentialImageStream stream(&file, std::move(map), 64);
        EXPECT_EQ(resizer::Guard([&] { stream.PreloadRegion(); }).Code(), c.code);
        ASSERT_EQ(file.seen.size(), c.seen);
        std::size_t at = 0;
        for (const auto& entry : entries) {
            // Entries of size 0 are unstored chunks and must not have been announced. The bound on
            // at ends the comparison where a refusal cut the announcements short.
            if (entry.size != 0 && at < file.seen.size()) {
                EXPECT_EQ(file.seen[at].first, static_cast<std::int64_t>(entry.offset));
                EXPECT_EQ(file.seen[at].second, entry.size);
                ++at;
            }
        }
    }
}

TEST(ImageStreamOpen, ARandomAccessMapIsRefused) {
    // The sizes match those of a partition that other tests open successfully; kMapRandomAccess is
    // what sets this map apart.
    resizer::StoreBuilder store;
    store.Add(resizer::format::kMapSectorSize, 512u);
    store.Add(resizer::format::kMapBlockSize, 8u);
    store.Add(resizer::format::kMapChunkBlocks, 8u);
    store.Add(resizer::format::kMapRandomAccess);
    // The area starts with one byte giving the store's length, followed by the store itself, so
    // the store has to stay below 256 bytes.
    std::string area(1, static_cast<char>(store.GetSize()));
    area.resize(1 + store.GetSize());
    store.Get(area.data() + 1);
    area += "rest of the header";
    file_test::memory_file file(area);
    resizer::BlockStorage storage(static_cast<ri_file*>(&file));
    const Common::Error error = resizer::Guard([&] {
        resizer::ImageStream::OpenStream(&storage, {0, static_cast<std::uint32_t>(area.size())},
                                         64, area.size());
    });
    EXPECT_EQ(error.Code(), 0x7001Fu);
}

// Two partitions of one archive read at once from two threads through their
// guarded streams: each sees its own bytes.
TEST_F(PartitionStream, TwoThreadsReadTwoPartitionsOfOneFile) {
    // One mutex for both streams, because they read through the same storage and file. A mutex
    // each would not keep the two threads apart.
    Mutex mutex;
    resizer::SafeImageStream first(archive.Stream(1), mutex);
    resizer::SafeImageStream second(archive.Stream(2), mutex);
    // Each thread reports through its own flag, which the main thread reads only after the joins.
    auto reader = [](resizer::SafeImageStream& stream, const std::string& image, bool* ok) {
        const std::uint64_t sectors = image.size() / 512;
        std::string sector(512, '\0');
        *ok = true;
        for (unsigned round = 0; round < 20; ++round) {
            // Each round starts one sector later and steps by 7, so seven rounds touch every
            // sector once. The 20 rounds go through all the starts twice and through 0 to 5 a
            // third time, jumping back to the front of the image each round.
            for (std::uint64_t s = round % 7; s < sectors; s += 7) {
                if (stream.IoOp(Fdisk::DISK_OP_READ, s, sector.data(), 1).Code() != 0 ||
                    sector != image.substr(s * 512, 512)) {
                    *ok = false;
                }
            }
        }
    };
    bool ok1 = false;
    bool ok2 = false;
    // std::thread copies its arguments, so the stream and the image are wrapped to be passed by
    // reference.
    std::thread t1(reader, std::ref(first), std::cref(images[0]), &ok1);
    std::thread t2(reader, std::ref(second), std::cref(images[1]), &ok2);
    t1.join();
    t2.join();
    EXPECT_TRUE(ok1);
    EXPECT_TRUE(ok2);
}

// A disk that stored sectors 0-99 and 200-299 (the rest are zeros, which a
// disk image leaves out), in chunks of 16 records.
class DiskStream : public testing::Test {
  protected:
    void SetUp() override {
        archive.forge.AddPoint(1700000000, 0, "point", 0);
        test_support::ForgedDisk d;
        image = MakeImage(300, {{100, 199}});
        d.image = image;
        // Chunks count stored records, not disk sectors. The 200 records fill 12 chunks and half
        // of a 13th. Chunk 6 spans the gap with sectors 96-99 and 200-211, and the last chunk
        // holds 292-299.
        d.sectors_per_chunk = 16;
        archive.forge.AddDisk(d);
        archive.Finish();
    }
    // The disk's map is located through the list item, and each call builds a new stream on the
    // shared file.
    std::unique_ptr<resizer::DiskInputStream> Stream() {
        const resizer::ImageItem& item = archive.Item(1);
        return std::make_unique<resizer::DiskInputStream>(archive.file.get(), item.disk_map,
                                                          item.disk.geometry,
                                                          item.disk.last_sector, archive.DataEnd());
    }

    StreamArchive archive;
    std::string image;
};

TEST_F(DiskStream, ReadsStoredSectorsOnly) {
    auto stream = Stream();
    EXPECT_EQ(stream->GetMaxAbsSector(), 299u);
    EXPECT_EQ(Read(*stream, 95, 5), image.substr(95 * 512, 5 * 512));  // across two chunks
    EXPECT_EQ(Read(*stream, 0, 100), image.substr(0, 100 * 512));
    EXPECT_EQ(Read(*stream, 250, 50), image.substr(250 * 512));
    std::string buffer(300 * 512, '\0');
    struct Case {
        std::uint64_t first;
        std::uint64_t count;
    };
    // A sector that was not stored is an error here, not zeros as in a partition stream, and it is
    // returned rather than thrown. Reading 99+2 fails because its second sector lies in the gap.
    // In the last case first + count - 1 wraps round to 3, a stored sector, so a plain check of
    // the end would let it through.
    for (const Case c : {Case{150, 1}, Case{99, 2}, Case{199, 1}, Case{299, 2}, Case{300, 1},
                         Case{5, ~std::uint64_t{0}}}) {
        EXPECT_EQ(stream->IoOp(Fdisk::DISK_OP_READ, c.first, buffer.data(), c.count).Code(),
                  0x70003u)
            << c.first << "+" << c.count;
    }
    EXPECT_EQ(stream->IoOp(Fdisk::DISK_OP_WRITE, 0, buffer.data(), 1).Code(),
              resizer::kInternalErrorCode);
}

// The progress callback is a plain function without a context argument, so its calls are collected
// in a global. A test has to clear it before copying.
std::vector<std::pair<unsigned, unsigned>> g_diskProgress;
void DiskProgress(unsigned done, unsigned total) { g_diskProgress.emplace_back(done, total); }

TEST_F(DiskStream, CopyToRestoresEveryStoredSector) {
    auto stream = Stream();
    MemoryDisk disk(300);
    g_diskProgress.clear();
    ASSERT_EQ(resizer::Guard([&] { stream->CopyTo(&disk, 200, nullptr, &DiskProgress); }).Code(), 0u);
    // The whole disk is compared, so the gap 100-199 must still read as zeros after the restore.
    EXPECT_EQ(disk.bytes, image);
    ASSERT_FALSE(g_diskProgress.empty());
    // The callback has to report once before any sector is done and once when all are; the total
    // is the 200 given to CopyTo.
    EXPECT_EQ(g_diskProgress.front(), std::make_pair(0u, 200u));
    EXPECT_EQ(g_diskProgress.back(), std::make_pair(200u, 200u));
    // No single write may exceed the 16 records of a chunk.
    for (const MemoryDisk::Write& w : disk.writes) {
        EXPECT_LE(w.count, 16u);
    }
}

TEST_F(DiskStream, CopyToStopsAtCancelFailureOrShortTarget) {
    struct Case {
        const char* name;
        std::uint64_t sectors;
        bool cancel = false;
        bool failWrites = false;
        unsigned code;
        std::size_t maxWrites;
    };
    const Case cases[] = {
        {.name = "cancelled", .sectors = 300, .cancel = true, .code = 0x70022, .maxWrites = 1},
        {.name = "target fails", .sectors = 300, .failWrites = true, .code = 0x70004,
         .maxWrites = 0},
        // Refused before the chunk holding sector 299 is written.
        {.name = "target one sector short", .sectors = 299, .code = 0x70020, .maxWrites = 13},
    };
    for (const Case& c : cases) {
        auto stream = Stream();
        MemoryDisk disk(c.sectors);
        disk.failWrites = c.failWrites;
        // The pointer is passed in every case and the flag is false in two of them, so CopyTo has
        // to read the flag and not merely notice that there is one.
        volatile bool cancel = c.cancel;
        const Common::Error error =
            resizer::Guard([&] { stream->CopyTo(&disk, 200, &cancel, nullptr); });
        EXPECT_EQ(error.Code(), c.code) << c.name;
        // The 13 writes of the short target are the 12 chunks before the last one, with chunk 6
        // written in two pieces because its records lie on both sides of the gap.
        EXPECT_LE(disk.writes.size(), c.maxWrites) << c.name;
        for (const MemoryDisk::Write& w : disk.writes) {
            EXPECT_LE(w.first + w.count, 292u) << c.name;  // the last chunk starts at 292
        }
    }
}

}  // namespace

namespace {

// Disk chunks as the forge would never write them: the map and chunks built
// by hand in a file of their own (no list needed by the stream).
TEST(DiskStreamDamage, RecordsOutOfOrderOrPlaceAreRefused) {
    // Fills each record with a letter derived from its sector number; the order and any repeats of
    // the list are kept as given.
    auto records = [](std::vector<std::uint32_t> sectors) {
        std::vector<resizer::SectorRecord> out;
        for (const std::uint32_t s : sectors) {
            out.push_back({s, std::string(512, static_cast<char>('a' + s % 26))});
        }
        return out;
    };
    struct Case {
        const char* name;
        std::vector<std::vector<std::uint32_t>> chunks;
        std::vector<std::uint32_t> firsts;  // the entries' first sectors
        unsigned code;                      // reading all, or restoring
    };
    // The sound case shows that a map built this way is accepted, so the other errors come from
    // the sector numbers. In "chunks overlap" each chunk ascends and matches its entry, and only
    // comparing 5, the end of one chunk, with 4, the start of the next, reveals it. In "past the
    // disk" sector 9 exceeds the last sector, 7.
    const Case cases[] = {
        {.name = "sound", .chunks = {{0, 1}, {4, 5}}, .firsts = {0, 4}, .code = 0},
        {.name = "records descend", .chunks = {{0, 3, 2}}, .firsts = {0}, .code = 0x70020},
        {.name = "a record twice", .chunks = {{0, 1, 1}}, .firsts = {0}, .code = 0x70020},
        {.name = "first record is not the entry's", .chunks = {{1, 2}}, .firsts = {0},
         .code = 0x70020},
        {.name = "chunks overlap", .chunks = {{0, 5}, {4, 6}}, .firsts = {0, 4}, .code = 0x70020},
        {.name = "entries descend", .chunks = {{4, 5}, {0, 1}}, .firsts = {4, 0}, .code = 0x70020},
        {.name = "past the disk", .chunks = {{0, 9}}, .firsts = {0}, .code = 0x70020},
    };
    for (const Case& c : cases) {
        std::string bytes;
        resizer::DiskMap map;
        map.sector_size = 512;
        map.sectors_per_chunk = 4;
        map.algorithm = 1;
        for (std::size_t i = 0; i < c.chunks.size(); ++i) {
            const std::string chunk = resizer::EncodeDiskChunk(1, records(c.chunks[i]));
            // The chunk's offset is the size of the file so far, so the entry must be made before
            // the chunk is appended.
            map.entries.push_back({{bytes.size(), static_cast<std::uint32_t>(chunk.size())},
                                   c.firsts[i]});
            bytes += chunk;
        }
        const std::string area = resizer::EncodeDiskMap(map);
        // The same rule for the map, which goes behind all the chunks: its offset is taken before
        // it is appended.
        const resizer::ChunkMapItem at{bytes.size(), static_cast<std::uint32_t>(area.size())};
        bytes += area;
        file_test::memory_file file(bytes);
        MemoryDisk target(8);
        // The constructor is guarded together with the copy, so a damaged map or chunk may be
        // refused in either step.
        const Common::Error error = resizer::Guard([&] {
            // There is no list area in this file, so the end of the data is the end of the file.
            resizer::DiskInputStream stream(&file, at, {}, 7, bytes.size());
            stream.CopyTo(&target, 8, nullptr, nullptr);
        });
        EXPECT_EQ(error.Code(), c.code) << c.name;
    }
}

}  // namespace
