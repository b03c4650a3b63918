// The previous backup of a partition imaged again: base choice, the loaded
// map and hashes, the pairing of grids and the hash test.
#include "resizer/backup/previous_backup.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "resizer/backup/image_list_reader.h"
#include "resizer/library/reserror.h"
#include "tests/file/memory_file.h"
#include "tests/support/image_forge.h"

// Named, not anonymous: the unity build joins this file with its neighbours.
namespace previous_backup_cases {

using resizer::ChunkMapItem;

// Checks how a partition that is imaged again finds and uses its earlier image. The first tests
// build image lists by hand to see which item is chosen as the base and which fields make two
// partitions the same. The others forge a small archive, load its map, hashes and incremental
// area, and compare its grid with that of a new image. The last one runs the whole sequence on a
// list: mark a base, load it, then take it once.
resizer::PartitionParameters Params(std::uint32_t first) {
    resizer::PartitionParameters p;
    p.sector_size = 512;
    p.first_sector = first;
    p.sector_count = 1000;
    p.image_sectors = 1000;
    p.block_size = 8;
    p.type = resizer::FS_EXT3;
    p.identifier[0] = 7;
    return p;
}

struct Image {
    // The default equals the partition the test looks for, so an empty {} is a matching image and
    // 64 makes it a different partition.
    std::uint32_t first = 63;  // the partition
    bool hashes = true;
    bool sector_by_sector = false;
};

// A list of points (each a vector of partition images) as the reader gives it.
struct ListCase {
    const char* name;
    std::vector<std::vector<Image>> points;
    // Type 0 uses no base, type 1 the image of the first point, types 2 and 3 the latest one.
    std::uint32_t type;  // of the new point
    bool sector_by_sector = false;
    // Points count as items too: with one partition per point the images are items 1, 3 and 5.
    int expected;  // list index, -1 for none
};

TEST(PreviousBackup, ChoosesTheBaseImage) {
    // In the last case the items are point 0, images 1 (first sector 64) and 2 (63), point 3,
    // images 4 (63) and 5 (64), so the latest match is 4. The sector-by-sector flag is only a
    // preference: the latest image with the same flag wins, and if there is none the first
    // candidate is used.
    const ListCase cases[] = {
        {.name = "full base keeps no hashes", .points = {{{.hashes = false}}}, .type = 2,
         .expected = -1},
        {.name = "incremental: the latest", .points = {{{}}, {{}}, {{}}}, .type = 2,
         .expected = 5},
        {.name = "type 3 as incremental", .points = {{{}}, {{}}}, .type = 3, .expected = 3},
        {.name = "differential: the first point's", .points = {{{}}, {{}}, {{}}}, .type = 1,
         .expected = 1},
        {.name = "a full new point uses none", .points = {{{}}, {{}}}, .type = 0, .expected = -1},
        {.name = "the latest with the same flag",
         .points = {{{}}, {{.sector_by_sector = true}}}, .type = 2, .expected = 1},
        {.name = "no same flag: the first candidate",
         .points = {{{.sector_by_sector = true}}, {{.sector_by_sector = true}}}, .type = 2,
         .expected = 1},
        {.name = "another partition", .points = {{{.first = 64}}}, .type = 2, .expected = -1},
        {.name = "two partitions per point", .points = {{{.first = 64}, {}}, {{}, {.first = 64}}},
         .type = 2, .expected = 4},
    };
    for (const ListCase& c : cases) {
        resizer::ImageList list;
        const unsigned char id[16] = {};
        for (const auto& point : c.points) {
            list.AddPointInTime(1, 0, nullptr, 0, 2, id);
            for (const Image& image : point) {
                resizer::ExtraPartitionParameters x;
                x.sector_by_sector = image.sector_by_sector;
                resizer::PartitionPositions at;
                at.map = {100, 10};
                // An empty hash area marks an image that kept no hashes, and such an image cannot
                // serve as a base.
                at.hashes = image.hashes ? ChunkMapItem{200, 16} : ChunkMapItem{};
                list.AddPartition(Params(image.first), x, at);
            }
        }
        resizer::ExtraPartitionParameters x;
        x.sector_by_sector = c.sector_by_sector;
        // An empty result means a full image; it is mapped to -1 below so that it can be compared
        // with the table.
        const std::optional<unsigned> chosen =
            resizer::ChoosePreviousBackup(list, Params(63), x, c.type);
        EXPECT_EQ(chosen ? static_cast<int>(*chosen) : -1, c.expected) << c.name;
    }
}

TEST(PreviousBackup, SamePartitionComparesGeometryAndIdentifiers) {
    const unsigned char id[16] = {};
    resizer::ImageList list;
    list.AddPointInTime(1, 0, nullptr, 0, 2, id);
    resizer::PartitionPositions at;
    at.hashes = {200, 16};
    // The reference points into the list, so the list has to stay alive and unchanged while the
    // cases run.
    const resizer::ImageItem& item = list.AddPartition(Params(63), {}, at);
    struct Case {
        const char* name;
        // Lambdas without captures convert to plain function pointers, so each case can carry its
        // own edit.
        void (*change)(resizer::PartitionParameters&, resizer::ExtraPartitionParameters&);
        bool same;
    };
    // Each case changes one field. values29 starts at tag 29, so index 1 is tag 30 and index 2 is
    // tag 31; only the latter takes part in the comparison.
    const Case cases[] = {
        {.name = "equal", .change = [](auto&, auto&) {}, .same = true},
        {.name = "sector count", .change = [](auto& p, auto&) { p.sector_count++; }, .same = false},
        {.name = "image sectors", .change = [](auto& p, auto&) { p.image_sectors++; }, .same = false},
        {.name = "block size", .change = [](auto& p, auto&) { p.block_size = 4; }, .same = false},
        {.name = "type", .change = [](auto& p, auto&) { p.type = resizer::FS_EXT2; }, .same = false},
        {.name = "identifier", .change = [](auto& p, auto&) { p.identifier[15] = 1; }, .same = false},
        {.name = "extra identifier", .change = [](auto&, auto& x) { x.identifier[0] = 1; },
         .same = false},
        {.name = "tag 31", .change = [](auto& p, auto&) { p.values29[2] = 9; }, .same = false},
        {.name = "tag 30 is not compared", .change = [](auto& p, auto&) { p.values29[1] = 9; },
         .same = true},
        {.name = "flag is not compared", .change = [](auto&, auto& x) { x.sector_by_sector = true; },
         .same = true},
    };
    for (const Case& c : cases) {
        // Fresh copies for each case, so that one edit does not carry over into the next.
        resizer::PartitionParameters p = Params(63);
        resizer::ExtraPartitionParameters x;
        c.change(p, x);
        EXPECT_EQ(resizer::SamePartition(item, p, x), c.same) << c.name;
    }
}

// A forged archive with one partition image kept with hashes and an
// incremental area; chunk 1 holds no used block.
struct Forged {
    // The 96 sectors form three chunks of 8 * 4 = 32 sectors. Zeroing sectors 32-63 empties the
    // middle one, so chunks 0 and 2 are stored and chunk 1 is not. The incremental bitmap 0x03 has
    // two bits set, matched by 32 bytes of values, 16 for each.
    Forged() {
        forge.AddPoint(1, 0, "", 0);
        test_support::ForgedPartition p;
        p.image = std::string(96 * 512, 'a');
        std::memset(p.image.data() + 32 * 512, 0, 32 * 512);
        p.geometry.block_size = 4;
        p.geometry.chunk_blocks = 8;
        p.keep_hashes = true;
        p.incremental_bitmap = {0x03};
        p.incremental_values = std::string(32, 'v');
        forge.AddPartition(p);
        bytes = forge.Finish();
        file = std::make_unique<file_test::memory_file>(bytes);
        list = std::make_unique<resizer::ImageListReader>(file.get());
        list->LoadImageList();
    }
    // Item 0 is the point, item 1 its only partition.
    const resizer::ImageItem& Item() const { return *list->GetByIndex(1); }
    test_support::ImageForge forge;
    std::string bytes;
    // Declared before the list reader that holds a pointer to it, so it is destroyed after the
    // reader.
    std::unique_ptr<file_test::memory_file> file;
    std::unique_ptr<resizer::ImageListReader> list;
};

TEST(PreviousBackup, LoadsMapHashesAndIncrementalArea) {
    Forged forged;
    // The start of the image list is passed as the end of the data area, since the list follows
    // the stored chunks and maps.
    resizer::ChunkMapAndHash previous(forged.file.get(), forged.Item(), forged.list->ListArea().offset);
    // 96 sectors in chunks of 32 sectors: 96 / 4 / 8 + 2 = 5 entries.
    EXPECT_EQ(previous.GetMaxChunkCount(), 5u);
    const std::vector<ChunkMapItem> map = previous.GetChunkMap();
    // Loading spreads the map over all five possible chunks: 0 and 2 have a size, the unused chunk
    // 1 and the spare ones at the end stay empty.
    ASSERT_EQ(map.size(), 5u);
    EXPECT_NE(map[0].size, 0u);
    EXPECT_EQ(map[1], ChunkMapItem{});
    EXPECT_NE(map[2].size, 0u);
    EXPECT_EQ(map[4], ChunkMapItem{});
    const std::vector<unsigned char> hashes = previous.GetChunkHash();
    ASSERT_EQ(hashes.size(), 5u * 16);
    // The archive holds hashes for stored chunks only, packed together, while the loaded table has
    // a slot for each chunk. Stored bytes 0-15 go to slot 0, bytes 16-31 to slot 2, and slot 1
    // stays zero.
    const std::string stored = forged.bytes.substr(forged.Item().positions.hashes.offset, 32);
    EXPECT_EQ(std::memcmp(hashes.data(), stored.data(), 16), 0);
    EXPECT_EQ(std::vector<unsigned char>(hashes.begin() + 16, hashes.begin() + 32),
              std::vector<unsigned char>(16, 0));
    EXPECT_EQ(std::memcmp(hashes.data() + 32, stored.data() + 16, 16), 0);
    resizer::Bitmap bitmap;
    previous.GetIncrementalHashBitmap(bitmap);
    // The bitmap comes as whole bytes, so one byte gives 8 bits, of which the lowest two are set.
    ASSERT_EQ(bitmap.HighBound(), 8u);
    EXPECT_EQ(bitmap.Count(0, 8), 2u);
    EXPECT_TRUE(bitmap[0] && bitmap[1]);
    std::string values;
    previous.GetIncrementalHashValues(values);
    EXPECT_EQ(values, std::string(32, 'v'));
    const resizer::StreamGeometry g = previous.Geometry();
    EXPECT_EQ(g.block_size, 4u);
    EXPECT_EQ(g.chunk_blocks, 8u);
    EXPECT_EQ(g.max_chunks, 5u);

    // A hash area that is not 16 bytes per stored chunk.
    resizer::ImageList other;
    resizer::PartitionPositions short_hashes = forged.Item().positions;
    // Leaves 16 bytes for two stored chunks, a mismatch that the constructor must reject as a
    // corrupt image.
    short_hashes.hashes.size -= 16;
    const resizer::ImageItem& damaged =
        other.AddPartition(forged.Item().partition, forged.Item().extra, short_hashes);
    const unsigned corrupt = resizer::Error(resizer::ERR_CorruptImage).Code();
    try {
        resizer::ChunkMapAndHash bad(forged.file.get(), damaged, forged.list->ListArea().offset);
        ADD_FAILURE() << "a short hash area was taken";
    } catch (const Common::Error& error) {
        EXPECT_EQ(error.Code(), corrupt);
    }
}

TEST(PreviousBackup, MatchesOnlyAGridTheNewImageContinues) {
    Forged forged;  // 512-byte sectors, blocks of 4 sectors, chunks of 32 sectors, alignment 0
    resizer::ChunkMapAndHash previous(forged.file.get(), forged.Item(), forged.list->ListArea().offset);
    struct Case {
        const char* name;
        std::uint32_t sector_size = 512;
        std::uint32_t block_size = 4;
        bool sector_by_sector = false;
        std::uint32_t algorithm = 1;
        std::uint64_t metadata = 0;
        bool matches;
    };
    // Larger blocks match when they are made of whole old blocks: 8 is twice 4, while 2 would
    // split one. Metadata must leave the chunk grid where it was: 64 sectors are two whole chunks,
    // 8 would shift it. Levels 1 and 11 both compress, so they can be mixed, but 0 cannot. Going
    // sector by sector lifts the block size rule, so 3 is accepted.
    const Case cases[] = {
        {.name = "same grid", .matches = true},
        {.name = "blocks twice as large", .block_size = 8, .matches = true},
        {.name = "blocks half as large", .block_size = 2, .matches = false},
        {.name = "another sector size", .sector_size = 4096, .matches = false},
        {.name = "uncompressed against compressed", .algorithm = 0, .matches = false},
        {.name = "another compression level", .algorithm = 11, .matches = true},
        {.name = "metadata off the chunk grid", .metadata = 8, .matches = false},
        {.name = "metadata of whole chunks", .metadata = 64, .matches = true},
        {.name = "sector by sector, unaligned map", .block_size = 3, .sector_by_sector = true,
         .matches = true},
    };
    for (const Case& c : cases) {
        // These parameters describe 1000 sectors while the forged image has 96, and matches are
        // still expected: Matches looks at the grid only, and whether it is the same partition is
        // decided elsewhere.
        resizer::PartitionParameters p = Params(0);
        p.sector_size = c.sector_size;
        p.block_size = c.block_size;
        resizer::ExtraPartitionParameters x;
        x.sector_by_sector = c.sector_by_sector;
        EXPECT_EQ(previous.Matches(p, x, c.algorithm, c.metadata), c.matches) << c.name;
    }
}

TEST(PreviousBackup, TheFirstNewImageTakesAMarkedBase) {
    Forged forged;
    resizer::ImageList& list = *forged.list;
    const resizer::ImageItem& base = forged.Item();
    const std::uint64_t data_end = forged.list->ListArea().offset;
    // Starts at a value no result has, so the checks for 0 prove that the call sets it even when
    // nothing is taken.
    unsigned index = 99;
    // Nothing marked: nothing loaded, nothing to take.
    resizer::LoadPreviousBackups(list, forged.file.get(), data_end);
    EXPECT_EQ(resizer::TakePreviousBackup(list, base.partition, base.extra, 1, 0, index), nullptr);
    EXPECT_EQ(index, 0u);

    // The forged image kept hashes; a mark alone is never taken.
    resizer::MarkPreviousBackup(list, base.partition, base.extra, 2);
    ASSERT_NE(base.additions, nullptr);
    EXPECT_EQ(resizer::TakePreviousBackup(list, base.partition, base.extra, 1, 0, index), nullptr);
    resizer::LoadPreviousBackups(list, forged.file.get(), data_end);
    // A grid the new image cannot continue leaves it for another.
    EXPECT_EQ(resizer::TakePreviousBackup(list, base.partition, base.extra, 0, 0, index), nullptr);
    // Taking moves the loaded backup out of the item to the caller and reports its list index. The
    // item's additions are then null, so the same base cannot be handed out twice.
    auto taken = resizer::TakePreviousBackup(list, base.partition, base.extra, 1, 0, index);
    ASSERT_NE(taken, nullptr);
    EXPECT_EQ(index, 1u);
    EXPECT_EQ(base.additions, nullptr);
    // A second partition matching the same image is imaged in full.
    EXPECT_EQ(resizer::TakePreviousBackup(list, base.partition, base.extra, 1, 0, index), nullptr);
    EXPECT_EQ(index, 0u);
}

}  // namespace previous_backup_cases
