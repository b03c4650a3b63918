// Cloning points in time: forged archives cloned into memory files and read
// back through the reader and its archive check.
#include "resizer/backup/clone.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "file/file_error.h"
#include "resizer/backup/chunk_map.h"
#include "resizer/backup/clone_input_stream.h"
#include "resizer/backup/image_format.h"
#include "resizer/backup/image_list_reader.h"
#include "resizer/backup/image_reader.h"
#include "resizer/backup/stream_wrapper.h"
#include "resizer/library/reserror.h"
#include "tests/file/memory_file.h"
#include "tests/support/image_forge.h"

// Named, not anonymous: the unity build joins this file with its neighbours.
namespace clone_cases {

using resizer::ChunkMapItem;
using resizer::ImageItem;

// Sector s of an image holds s and a tag in every byte pair; sectors in
// [zeroFrom, zeroTo] are zeros.
std::string Tagged(std::uint64_t sectors, char tag, std::uint64_t zeroFrom = ~0ull,
                   std::uint64_t zeroTo = 0) {
    std::string image(sectors * 512, '\0');
    for (std::uint64_t s = 0; s < sectors; ++s) {
        // Both ends are included. The defaults describe an empty range, since no sector number
        // reaches ~0.
        if (s >= zeroFrom && s <= zeroTo) {
            continue;
        }
        for (unsigned i = 0; i < 512; i += 2) {
            // Only the low byte of the number is kept, so sectors 256 apart look alike; images of
            // up to 256 sectors have no two equal ones. The tag keeps sector 0 from being all
            // zeros.
            image[s * 512 + i] = static_cast<char>(s & 0xFF);
            image[s * 512 + i + 1] = tag;
        }
    }
    return image;
}

// Blocks of 4 sectors and 8 blocks to a chunk give chunks of 32 sectors, or 16 KiB. The tests
// below pick their sector numbers by that grid. With reuse set, a chunk equal to one of an earlier
// point is referred to instead of stored again.
test_support::ForgedPartition Partition(const std::string& image, bool reuse) {
    test_support::ForgedPartition p;
    p.image = image;
    p.geometry.block_size = 4;
    p.geometry.chunk_blocks = 8;
    p.keep_hashes = true;
    p.reuse = reuse;
    return p;
}

// The reader owns a file made from the bytes, so it does not depend on the caller's string. A
// failure is recorded with EXPECT because ASSERT cannot be used in a function that returns a
// value.
std::unique_ptr<BackupImageReader> Open(const std::string& bytes) {
    std::unique_ptr<BackupImageReader> reader;
    const Common::Error error =
        BackupImageReader::Create(std::make_unique<file_test::memory_file>(bytes), &reader);
    EXPECT_EQ(error.Code(), 0u);
    return reader;
}

std::string ReadDevice(Fdisk::SimpleDisk* device) {
    if (device == nullptr) {
        // A text in place of the sectors makes the caller's comparison fail instead of crashing on
        // a null device.
        return "no device";
    }
    const std::uint64_t sectors = device->GetMaxAbsSector() + 1;
    // The filler makes sectors that the read left untouched stand out from zeros.
    std::string out(sectors * device->GetSectorSize(), '?');
    EXPECT_EQ(device->IoOp(Fdisk::DISK_OP_READ, 0, out.data(), sectors).Code(), 0u);
    return out;
}

// The loaded list of an archive in memory, with its file.
struct Listed {
    // The list keeps working on the file next to it, so file must be declared, and thereby built,
    // before list. A copy of this struct would have a list that still points to the other one's
    // file.
    explicit Listed(const std::string& bytes) : file(bytes), list(&file) { list.LoadImageList(); }
    file_test::memory_file file;
    resizer::ImageListReader list;
    const ImageItem& Item(unsigned i) const { return *list.GetByIndex(i); }
    // Reads the map afresh on each call, bounded by the partition's own sector count and by the
    // start of the list, where the image data ends.
    std::vector<ChunkMapItem> Entries(unsigned i) {
        resizer::PartitionMap map;
        resizer::ReadPartitionMap(&file, Item(i).positions.map,
                                  {Item(i).partition.image_sectors, list.ListArea().offset}, &map);
        return map.entries;
    }
    // The bytes as they are stored, still compressed, which lets tests compare areas without
    // decoding them.
    std::string Bytes(const ChunkMapItem& area) { return file.Bytes().substr(area.offset, area.size); }
};

// A target file that logs the size of each write.
class logging_file : public file_test::memory_file {
  public:
    using memory_file::memory_file;
    using o_file::Write;
    // The size is noted before the write is passed on, so a write that then fails is in the log as
    // well.
    void Write(const void* data, unsigned size, unsigned& put) override {
        writes.push_back(size);
        memory_file::Write(data, size, put);
    }
    std::vector<unsigned> writes;
};

// The bytes are those of the target after the call, whatever the outcome, so that tests can see
// what a failed clone leaves behind.
struct Cloned {
    Common::Error error;
    std::string bytes;
};

// Clones the given points, named by their index in the image list, from an archive in memory.
// Without a target of the caller's the result goes to an empty file of its own; one with bytes in
// it is continued at its end.
Cloned Clone(const std::string& source, std::vector<unsigned> points,
             volatile bool* cancel = nullptr, resizer::ProgressFunction progress = nullptr,
             file_test::memory_file* into = nullptr) {
    file_test::memory_file own;
    file_test::memory_file& target_file = into != nullptr ? *into : own;
    // The present size tells the target where the clone starts, so offsets in the new archive
    // count from the start of the file and not of the clone.
    resizer::FileCloneTarget target(&target_file, target_file.Bytes().size());
    auto reader = Open(source);
    Cloned out;
    out.error = reader->ClonePoints(&target, points.data(), static_cast<unsigned>(points.size()),
                                    cancel, progress);
    out.bytes = target_file.Bytes();
    return out;
}

// Counts the four magic bytes wherever they occur, in data as well as in trailers. It gives the
// number of trailers only for archives whose other bytes do not happen to contain them.
std::size_t CountTrailers(const std::string& bytes) {
    std::size_t found = 0;
    const std::uint32_t magic = resizer::format::kTrailerMagic;
    for (std::size_t at = bytes.find(reinterpret_cast<const char*>(&magic), 0, 4);
         at != std::string::npos; at = bytes.find(reinterpret_cast<const char*>(&magic), at + 1, 4)) {
        ++found;
    }
    return found;
}

// One point: a disk and a partition with hashes and an incremental area.
struct OnePoint {
    // The disk and partition images have initializers at their declarations, which run before this
    // body, so they are ready for use here.
    OnePoint() {
        forge.AddPoint(1700000000, -120, "only", 0);
        test_support::ForgedDisk d;
        d.image = disk;
        forge.AddDisk(d);
        test_support::ForgedPartition p = Partition(partition, false);
        // 0x05 has two bits set, and each needs 16 bytes of values: hence 32.
        p.incremental_bitmap = {0x05};
        p.incremental_values = std::string(32, 'h');
        forge.AddPartition(p);
        forge.List().SetDescription("only");
        bytes = forge.Finish();
    }
    test_support::ImageForge forge;
    std::string disk = Tagged(100, 'D');  // a disk device reads stored sectors only
    // The zero sectors 64 to 95 are exactly the third chunk of 32, counted from sector 0, so the
    // map has a hole for the clone to keep.
    std::string partition = Tagged(200, 'P', 64, 95);
    std::string bytes;
};

TEST(Clone, OnePointKeepsChunkOrderAndHashesWithNewOffsets) {
    OnePoint archive;
    // A target that already holds bytes of its own: every offset moves.
    file_test::memory_file target_file(std::string(1000, 'x'));
    const Cloned clone = Clone(archive.bytes, {0}, nullptr, nullptr, &target_file);
    ASSERT_EQ(clone.error.Code(), 0u);

    Listed source(archive.bytes);
    Listed placed(clone.bytes);
    // Item 0 is the point, 1 the disk and 2 the partition, in the order in which the archive was
    // built.
    ASSERT_EQ(placed.list.GetCount(), 3u);
    const std::vector<ChunkMapItem> old_entries = source.Entries(2);
    const std::vector<ChunkMapItem> new_entries = placed.Entries(2);
    ASSERT_EQ(new_entries.size(), old_entries.size());
    std::uint64_t previous = 0;
    for (std::size_t i = 0; i < old_entries.size(); ++i) {
        // Sizes match entry by entry, holes included, because chunks are moved as they are; only
        // their offsets may differ.
        ASSERT_EQ(new_entries[i].size, old_entries[i].size) << i;
        if (old_entries[i].size == 0) {
            continue;
        }
        // No chunk may lie in the 1000 bytes the target already had, and none before the chunk
        // that precedes it in the map.
        EXPECT_GE(new_entries[i].offset, std::max<std::uint64_t>(previous, 1000)) << i;
        previous = new_entries[i].offset;
        EXPECT_EQ(placed.Bytes(new_entries[i]), source.Bytes(old_entries[i])) << i;
    }
    // The hashes belong to chunk contents, which do not change, so the area is carried over byte
    // for byte. The map cannot be, since it holds the offsets.
    EXPECT_EQ(placed.Bytes(placed.Item(2).positions.hashes),
              source.Bytes(source.Item(2).positions.hashes));
    EXPECT_EQ(placed.Bytes(placed.Item(2).positions.incremental),
              source.Bytes(source.Item(2).positions.incremental));
    // The point keeps time, zone, description, type and id.
    EXPECT_EQ(placed.Item(0).time, 1700000000u);
    EXPECT_EQ(placed.Item(0).zone, -120);
    EXPECT_EQ(placed.Item(0).id, source.Item(0).id);
    EXPECT_EQ(placed.Item(0).description, std::optional<std::string>("only"));

    // The reader gives the same disk and partition back, and checks it.
    auto reader = Open(clone.bytes);
    // The device pointer is a temporary that lives until the end of the whole expression, long
    // enough for the read.
    EXPECT_EQ(ReadDevice(reader->GetVirtualDisk(1).get()), archive.disk);
    EXPECT_EQ(ReadDevice(reader->GetVirtualPartition(2).get()), archive.partition);
    EXPECT_EQ(reader->CheckArchive(nullptr, nullptr).Code(), 0u);
    EXPECT_EQ(CountTrailers(clone.bytes), 1u);
}

TEST(Clone, PartitionWithoutIncrementalAreaAndEmptyDisk) {
    test_support::ImageForge forge;
    forge.AddPoint(1, 0, "", 0);
    // A disk imaged with no sector: no map at all.
    resizer::HardDiskParameters disk;
    disk.last_sector = 99;
    disk.sector_size = 512;
    // Added to the list directly with an empty map area, past the forge's own disk writing, so
    // that the item has nothing stored for it.
    forge.List().AddHardDisk(disk, {});
    forge.AddPartition(Partition(Tagged(64, 'Q'), false));
    const std::string bytes = forge.Finish();

    const Cloned clone = Clone(bytes, {0});
    ASSERT_EQ(clone.error.Code(), 0u);
    Listed copy(clone.bytes);
    // An absent area has to stay offset 0 and size 0. If it were shifted like a real one, it would
    // seem to name a place in the file.
    EXPECT_EQ(copy.Item(1).disk_map, ChunkMapItem{});
    EXPECT_EQ(copy.Item(2).positions.incremental, ChunkMapItem{});
    EXPECT_EQ(ReadDevice(Open(clone.bytes)->GetVirtualPartition(2).get()), Tagged(64, 'Q'));
}

// Three points, each a partition that changes a little and reuses the
// unchanged chunks of the points before it.
struct Chain {
    Chain() {
        images = {Tagged(256, 'A'), Tagged(256, 'A'), Tagged(256, 'A')};
        // Sector 40 lies in the second chunk (32 to 63), so the second point stores that one and
        // takes the other seven from the first.
        std::memset(images[1].data() + 40 * 512, 'B', 512);
        images[2] = images[1];
        // Sectors 200 and 201 lie in the seventh chunk (192 to 223). The third image thus needs
        // six chunks of the first point, one of the second and one of its own.
        std::memset(images[2].data() + 200 * 512, 'C', 1024);
        const char* descriptions[] = {"first", "second", ""};
        for (unsigned p = 0; p < 3; ++p) {
            // Point p ends up at index 2p of the list and its partition at 2p + 1. The tests name
            // points by these even indexes.
            forge.AddPoint(1700000000 + p, 0, descriptions[p], p == 0 ? 0 : 2);
            forge.AddPartition(Partition(images[p], true));
        }
        bytes = forge.Finish();
    }
    test_support::ImageForge forge;
    std::vector<std::string> images;
    std::string bytes;
};

TEST(Clone, LastPointOfAChainCopiesExactlyItsChunks) {
    Chain chain;
    // Index 4 is the third point, the one whose chunks are spread over the whole archive.
    const Cloned clone = Clone(chain.bytes, {4});
    ASSERT_EQ(clone.error.Code(), 0u);

    Listed source(chain.bytes);
    Listed copy(clone.bytes);
    ASSERT_EQ(copy.list.GetCount(), 2u);
    // The referenced chunks lie in all three points; nothing else is copied.
    std::set<int> points_used;
    std::uint64_t referenced = 0;
    std::set<std::uint64_t> seen;
    for (const ChunkMapItem& e : source.Entries(5)) {
        // Several map entries may name the same stored chunk, but the clone should hold it once,
        // so sizes are summed per distinct offset.
        if (e.size != 0 && seen.insert(e.offset).second) {
            referenced += e.size;
            // A partition's own chunks are written before its map. An offset below the first map
            // therefore belongs to point 1, one below the second map to point 2, and the rest to
            // point 3.
            points_used.insert(e.offset < source.Item(1).positions.map.offset   ? 1
                               : e.offset < source.Item(3).positions.map.offset ? 2
                                                                                : 3);
        }
    }
    EXPECT_EQ(points_used.size(), 3u);
    const resizer::PartitionPositions& at = copy.Item(1).positions;
    // The target began empty, so the start of the list is the number of bytes before it. The sum
    // leaves no room for padding or for a chunk that nothing refers to.
    EXPECT_EQ(copy.list.ListArea().offset, referenced + at.map.size + at.hashes.size);
    EXPECT_EQ(ReadDevice(Open(clone.bytes)->GetVirtualPartition(1).get()), chain.images[2]);
    EXPECT_EQ(Open(clone.bytes)->CheckArchive(nullptr, nullptr).Code(), 0u);
}

TEST(Clone, PointsComeOutInListOrderWithATrailerEach) {
    Chain chain;
    // Given in reverse on purpose: the output has to follow the source's list, not the order of
    // the request.
    const Cloned clone = Clone(chain.bytes, {4, 0});
    ASSERT_EQ(clone.error.Code(), 0u);
    EXPECT_EQ(CountTrailers(clone.bytes), 2u);

    Listed source(chain.bytes);
    Listed copy(clone.bytes);
    ASSERT_EQ(copy.list.GetCount(), 4u);
    EXPECT_EQ(copy.Item(0).id, source.Item(0).id);
    EXPECT_EQ(copy.Item(2).id, source.Item(4).id);
    // The third point was made with 1700000000 + 2.
    EXPECT_EQ(copy.Item(2).time, 1700000002u);
    EXPECT_EQ(copy.Item(2).backup_type, 2u);
    EXPECT_EQ(copy.Item(0).description, std::optional<std::string>("first"));
    // The newest point had no description: it must not take the older
    // point's from the trailer.
    EXPECT_FALSE(copy.Item(2).description.has_value());

    auto reader = Open(clone.bytes);
    EXPECT_EQ(ReadDevice(reader->GetVirtualPartition(1).get()), chain.images[0]);
    EXPECT_EQ(ReadDevice(reader->GetVirtualPartition(3).get()), chain.images[2]);
    EXPECT_EQ(reader->CheckArchive(nullptr, nullptr).Code(), 0u);

    // The first trailer alone is an archive of point 1.
    const std::size_t first_end = clone.bytes.find(
        std::string(reinterpret_cast<const char*>(&resizer::format::kTrailerMagic), 4));
    // The magic ends the trailer, and first_end is where the magic starts, so 4 more bytes
    // complete it. A file cut there must load as an archive with one point and its partition.
    Listed early(clone.bytes.substr(0, first_end + 4));
    EXPECT_EQ(early.list.GetCount(), 2u);
}

// The callback receives only the two numbers and has no place for a context, so its calls are
// collected in a global. A test must clear it before cloning.
std::vector<std::pair<unsigned, unsigned>> g_cloneProgress;
void RecordProgress(unsigned done, unsigned total) {
    g_cloneProgress.emplace_back(done, total);
}

TEST(Clone, ARangeIsCopiedInFourMiBPieces) {
    // 9 MiB stored uncompressed in 1 MiB chunks back to back: one range.
    test_support::ImageForge forge;
    forge.AddPoint(1, 0, "", 0);
    test_support::ForgedPartition p;
    p.image = std::string(9u << 20, '\x5A');
    for (std::size_t i = 0; i < p.image.size(); i += 4096) {
        p.image[i] = static_cast<char>(i >> 12);  // chunks differ
    }
    // 8 * 256 = 2048 sectors, which is 1 MiB per chunk.
    p.geometry.block_size = 8;
    p.geometry.chunk_blocks = 256;
    p.geometry.algorithm = 0;
    forge.AddPartition(p);
    const std::string bytes = forge.Finish();
    Listed source(bytes);
    std::uint64_t stored = 0;
    for (const ChunkMapItem& e : source.Entries(1)) {
        stored += e.size;
    }
    // Each stored chunk has its bitmap and checksum besides the blocks, so the total exceeds the
    // raw 9 MiB. The last piece is therefore a little over 1 MiB.
    ASSERT_GT(stored, 9u << 20);

    logging_file target_file;
    g_cloneProgress.clear();
    const Cloned clone = Clone(bytes, {0}, nullptr, RecordProgress, &target_file);
    ASSERT_EQ(clone.error.Code(), 0u);
    // At least three, because the map, the list and the trailer are written after the chunk data.
    ASSERT_GE(target_file.writes.size(), 3u);
    EXPECT_EQ(target_file.writes[0], 4u << 20);
    EXPECT_EQ(target_file.writes[1], 4u << 20);
    EXPECT_EQ(target_file.writes[2], stored - (8u << 20));
    // Progress counts units of 512 bytes, rounded down: 8192 after the first piece, 16384 after
    // the second, and finally the total itself. The total is the same in every call.
    const std::vector<std::pair<unsigned, unsigned>> expected = {
        {(4u << 20) / 512, static_cast<unsigned>(stored / 512)},
        {(8u << 20) / 512, static_cast<unsigned>(stored / 512)},
        {static_cast<unsigned>(stored / 512), static_cast<unsigned>(stored / 512)}};
    EXPECT_EQ(g_cloneProgress, expected);
    EXPECT_EQ(ReadDevice(Open(clone.bytes)->GetVirtualPartition(1).get()), p.image);
}

TEST(CloneInputStream, MergesTouchingChunksIntoRanges) {
    struct Case {
        const char* name;
        std::vector<resizer::CloneChunkItem> chunks;
        std::vector<resizer::CloneChunkItem> ranges;
    };
    // Ranges merge when the next chunk starts at or before the end of the current one. 100 + 10 =
    // 110 joins a chunk at 110, but one at 111 stays apart, as the byte between is not wanted. A
    // chunk inside another must not pull the end back from 100 to 15.
    const Case cases[] = {
        {.name = "back to back", .chunks = {{100, 10}, {110, 5}}, .ranges = {{100, 15}}},
        {.name = "padding between", .chunks = {{100, 10}, {111, 5}}, .ranges = {{100, 10}, {111, 5}}},
        {.name = "shared chunk", .chunks = {{50, 10}, {50, 10}}, .ranges = {{50, 10}}},
        {.name = "out of order", .chunks = {{200, 1}, {0, 4}, {4, 4}}, .ranges = {{0, 8}, {200, 1}}},
        {.name = "inside another", .chunks = {{0, 100}, {10, 5}}, .ranges = {{0, 100}}},
        {.name = "empty ignored", .chunks = {{0, 0}, {7, 1}}, .ranges = {{7, 1}}},
    };
    for (const Case& c : cases) {
        // Collecting and merging never read the source, so no file is needed.
        resizer::CloneInputStream stream(nullptr, 1000);
        for (const auto& chunk : c.chunks) {
            stream.AddChunk(chunk.offset, chunk.size);
        }
        // Ranges exist only after this call; it must follow the last AddChunk.
        stream.SortChunks();
        ASSERT_EQ(stream.Size(), c.ranges.size()) << c.name;
        std::uint64_t total = 0;
        for (std::size_t i = 0; i < c.ranges.size(); ++i) {
            EXPECT_EQ(stream.Range(i).offset, c.ranges[i].offset) << c.name;
            EXPECT_EQ(stream.Range(i).size, c.ranges[i].size) << c.name;
            total += c.ranges[i].size;
        }
        // Counted after merging, so a chunk shared by two entries adds its bytes once: 10 and not
        // 20.
        EXPECT_EQ(stream.GetSizeChunksInBytes(), total) << c.name;
    }
}

TEST(CloneInputStream, RemapsOnlyCopiedChunksWithinTheirRange) {
    resizer::CloneInputStream stream(nullptr, 1000);
    stream.AddChunk(100, 10);
    stream.AddChunk(110, 10);
    stream.AddChunk(300, 5);
    // Leaves two ranges: 100 to 120, and 300 to 305.
    stream.SortChunks();
    // The result is the number of ranges that start at or before the offset, so it is one more
    // than the index of the range to look in. 0 means that there is none.
    EXPECT_EQ(stream.GetLastChunkIndexByOffset(99), 0u);
    EXPECT_EQ(stream.GetLastChunkIndexByOffset(100), 1u);
    EXPECT_EQ(stream.GetLastChunkIndexByOffset(300), 2u);
    // Places range 0 at new offset 7. An offset inside it keeps its distance from the start, so
    // 110 becomes 7 + (110 - 100) = 17.
    stream.GetItem(7, 0);
    EXPECT_EQ(stream.GetNewOffset(110, 10), 17u);
    // Gives the code of the thrown error, or 0 if the offset was mapped, so that each refusal fits
    // on one line.
    const auto code = [&](std::uint64_t offset, std::uint64_t size) {
        try {
            (void)stream.GetNewOffset(offset, size);
            return 0u;
        } catch (const Common::Error& e) {
            return e.Code();
        }
    };
    const unsigned corrupt = resizer::Error(resizer::ERR_CorruptImage).Code();
    EXPECT_EQ(code(50, 1), corrupt);    // before every range
    EXPECT_EQ(code(115, 10), corrupt);  // runs past its range
    EXPECT_EQ(code(300, 5), corrupt);   // range not copied yet
    EXPECT_EQ(code(200, 1), corrupt);   // in the gap: past the end of range 0
}

TEST(Clone, RefusesPointListsAndWritesNothing) {
    Chain chain;
    struct Case {
        const char* name;
        std::vector<unsigned> points;
    };
    // The chain has six items, so 6 is the first index past the end. It comes after a valid point
    // to show that the whole list is checked before the first byte is written.
    const Case cases[] = {
        {.name = "no point", .points = {}},
        {.name = "past the list", .points = {0, 6}},
        {.name = "a partition", .points = {1}},
    };
    const unsigned expected = resizer::Error(resizer::ERR_CorruptAttributeList).Code();
    for (const Case& c : cases) {
        const Cloned clone = Clone(chain.bytes, c.points);
        EXPECT_EQ(clone.error.Code(), expected) << c.name;
        EXPECT_TRUE(clone.bytes.empty()) << c.name;
    }
}

// Through a builder's output: the raw builder over the output wrapper and a
// list writer, as a builder hands it out; a failure cuts the wrapper's file.
TEST(Clone, ThroughABuilderOutput) {
    Chain chain;
    const Cloned whole = Clone(chain.bytes, {0, 2});
    ASSERT_EQ(whole.error.Code(), 0u);
    const std::size_t first_end =
        whole.bytes.find(std::string(reinterpret_cast<const char*>(&resizer::format::kTrailerMagic), 4)) + 4;
    // The first capacity leaves room for everything. The second ends 50 bytes into the second
    // point, after the first has been completed.
    for (const std::size_t capacity : {file_test::memory_file::kMaxBytes, first_end + 50}) {
        // The contents are shared with the test, because the wrapper takes over the file object
        // and the bytes still have to be examined afterwards.
        auto bytes = std::make_shared<std::string>();
        // Set by the wrapper's constructor once it has taken the file; until then the plain new
        // has no other owner.
        bool owned = false;
        resizer::StreamWrapper output(
            new file_test::memory_file(file_test::memory_file::shared_bytes(bytes), capacity), owned,
            0);
        ASSERT_TRUE(owned);
        resizer::ImageListWriter list;
        resizer::RawBuilder raw(output, list);
        const unsigned points[] = {0, 2};
        const Common::Error error = Open(chain.bytes)->ClonePoints(&raw, points, 2, nullptr, nullptr);
        if (capacity == first_end + 50) {
            EXPECT_NE(error.Code(), 0u);
            // Both ways of writing must give the same bytes up to the first trailer, which is why
            // the clone made through a plain file target serves as the model.
            EXPECT_TRUE(*bytes == whole.bytes.substr(0, first_end)) << bytes->size();
        } else {
            EXPECT_EQ(error.Code(), 0u);
            EXPECT_TRUE(*bytes == whole.bytes) << bytes->size();
        }
    }
}

volatile bool g_cloneCancel = false;
// Number of progress calls to let pass before cancelling. It is shared with the callback and has
// to be set again before each clone.
unsigned g_cancelAfter = 0;
void CancelLater(unsigned, unsigned) {
    // The test comes before the decrement, so 0 cancels on the first call and 1 on the second.
    // After that the unsigned counter wraps to its maximum and the callback stays quiet.
    if (g_cancelAfter-- == 0) {
        g_cloneCancel = true;
    }
}

TEST(Clone, FailureCutsTheTargetBackToItsLastTrailer) {
    Chain chain;
    // An undisturbed clone as the model: what a failure leaves must be an exact beginning of it.
    const Cloned whole = Clone(chain.bytes, {0, 2, 4});
    ASSERT_EQ(whole.error.Code(), 0u);
    const std::size_t first_end =
        whole.bytes.find(std::string(reinterpret_cast<const char*>(&resizer::format::kTrailerMagic), 4)) + 4;

    // A full medium during the second point.
    {
        // Room for the first point and 100 bytes more.
        file_test::memory_file target_file(std::string(), first_end + 100);
        const Cloned clone = Clone(chain.bytes, {0, 2, 4}, nullptr, nullptr, &target_file);
        EXPECT_EQ(clone.error.Code(), resizer::Error(resizer::ERR_DiskFull).Code())
           ;
        EXPECT_TRUE(clone.bytes == whole.bytes.substr(0, first_end)) << clone.bytes.size();
        // What remains is a complete archive and not just a matching piece of one.
        EXPECT_EQ(Open(clone.bytes)->CheckArchive(nullptr, nullptr).Code(), 0u);
    }
    // A cancel during the first point leaves nothing; one in a later point
    // leaves the points before it.
    for (unsigned after : {0u, 1u}) {
        // The flag is still set from the round before and would stop the next clone at once.
        g_cloneCancel = false;
        g_cancelAfter = after;
        // A point here has at most 128 KiB of chunk data, well below one copy piece. The first
        // point reports once, so the second call already belongs to the second point.
        const Cloned clone = Clone(chain.bytes, {0, 2, 4}, &g_cloneCancel, CancelLater);
        EXPECT_EQ(clone.error.Code(), resizer::Error(resizer::ERR_Canceled).Code());
        if (after == 0) {
            EXPECT_TRUE(clone.bytes.empty());
        } else {
            EXPECT_TRUE(clone.bytes == whole.bytes.substr(0, first_end)) << clone.bytes.size();
        }
    }
    // A failed read of the source: the read error with the file's cause.
    {
        auto owned = std::make_unique<file_test::memory_file>(chain.bytes);
        // Kept so that the file can be told to fail after the reader has taken ownership. It is
        // valid only as long as the reader lives.
        file_test::memory_file* source = owned.get();
        std::unique_ptr<BackupImageReader> reader;
        ASSERT_EQ(BackupImageReader::Create(std::move(owned), &reader).Code(), 0u);
        file_test::memory_file target_file;
        resizer::FileCloneTarget target(&target_file, 0);
        // Armed only after the archive is open, as opening reads from the same file and would use
        // up the failure.
        source->FailNext(FILE_READ_ERROR);
        const unsigned points[] = {0};
        const Common::Error error = reader->ClonePoints(&target, points, 1, nullptr, nullptr);
        EXPECT_EQ(error.Code(), resizer::Error(resizer::ERR_ReadError).Code());
        // The outer error says that reading failed; the file's own error must survive beneath it.
        EXPECT_EQ(error.Suberror().Code(), static_cast<unsigned>(FILE_READ_ERROR));
        EXPECT_TRUE(target_file.Bytes().empty());
    }
}

}  // namespace clone_cases
