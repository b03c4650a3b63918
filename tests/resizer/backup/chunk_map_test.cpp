/*
 * Checks the binary layouts of backup image maps and chunks from both sides: encoders are compared
 * with known bytes, and decoders are fed encoded, hand-made and damaged areas. A partition map
 * area is built up as header length, header, then transposed 12-byte entries, and several tests
 * take that layout apart or assemble it themselves. Decoders throw on bad input, so calls go
 * through Guard, which turns the throw into an error whose code can be compared. The later tests
 * build whole images in memory, read them back through the list reader and compare them with the
 * source sectors.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "resizer/backup/chunk_layout.h"
#include "resizer/backup/chunk_map.h"
#include "resizer/backup/image_list_reader.h"
#include "resizer/library/compression.h"
#include "resizer/library/reserror.h"
#include "resizer/library/store_builder.h"
#include "tests/file/memory_file.h"
#include "tests/support/image_forge.h"

namespace {

using resizer::ChunkMapItem;
using resizer::MapBounds;
using resizer::MapGeometry;

// First the sectors of the stream, then the bytes of image data. Both are far above what the small
// maps here need, so a refusal under these bounds comes from the map itself.
constexpr MapBounds kRoomy{1u << 20, 1u << 30};

Common::Error DecodePartition(const std::string& area, const MapBounds& bounds,
                              resizer::PartitionMap* out) {
    return resizer::Guard([&] {
        resizer::DecodePartitionMap(reinterpret_cast<const unsigned char*>(area.data()),
                                    static_cast<std::uint32_t>(area.size()), bounds, out);
    });
}

// Transpond turns b rows of a bytes into a rows of b bytes, in place. With a = 12 and b = 7, byte
// 5 of row 2 moves from 2 * 12 + 5 = 29 to 5 * 7 + 2 = 37.
TEST(ChunkMap, TranspondMatchesTheIndexRule) {
    // The shapes with a side of 1 must come out unchanged; the others cover wide, tall and large
    // tables.
    for (const auto& [a, b] : {std::pair{12u, 1u}, {12u, 7u}, {16u, 5u}, {3u, 11u}, {1u, 9u},
                               {12u, 1000u}}) {
        std::vector<unsigned char> data(a * b);
        for (std::size_t n = 0; n < data.size(); ++n) {
            // 7 is odd, so the pattern repeats only after 256 bytes and a byte moved to a nearby
            // wrong place is noticed.
            data[n] = static_cast<unsigned char>(n * 7 + 3);
        }
        const std::vector<unsigned char> original = data;
        resizer::Transpond(data.data(), a, b);
        for (unsigned j = 0; j < b; ++j) {
            for (unsigned i = 0; i < a; ++i) {
                ASSERT_EQ(data[i * b + j], original[j * a + i]) << a << "x" << b;
            }
        }
        // Swapping the two sides gives the inverse, which is how a reader gets the entries back.
        resizer::Transpond(data.data(), b, a);
        EXPECT_EQ(data, original) << a << "x" << b;
    }
}

TEST(ChunkMap, EntriesAreDeltaCodedAndTransposed) {
    // Uncompressed, so that the entry bytes can be read from the area.
    MapGeometry g;
    g.algorithm = 0;
    // An offset is coded as its distance from the end of the entry before. 0 and 100 continue
    // exactly where the last one ended, so both give 0. 40 lies 110 before the end at 150, and a
    // step back is coded as 2 * 110 + 1 = 221.
    const std::vector<ChunkMapItem> entries = {{0, 100}, {100, 50}, {40, 10}};
    const std::string area = resizer::EncodePartitionMap(g, entries);
    // The first byte is the header's length. The entries follow the header, and the last 4 bytes
    // of an uncompressed area are not entry data. Three entries of 8 code bytes and 4 size bytes
    // make 36.
    const unsigned h = static_cast<unsigned char>(area[0]);
    std::vector<unsigned char> stored(area.begin() + 1 + h, area.end() - 4);
    ASSERT_EQ(stored.size(), 36u);
    resizer::Transpond(stored.data(), 3, 12);
    std::uint64_t codes[3];
    for (unsigned j = 0; j < 3; ++j) {
        // Entries are 12 bytes apart, so the 8-byte codes are not all aligned and have to be
        // copied out.
        std::memcpy(&codes[j], &stored[j * 12], 8);
    }
    EXPECT_EQ(codes[0], 0u);
    EXPECT_EQ(codes[1], 0u);
    EXPECT_EQ(codes[2], 221u);

    resizer::PartitionMap map;
    ASSERT_EQ(DecodePartition(area, kRoomy, &map).Code(), 0u);
    EXPECT_EQ(map.entries, entries);
}

TEST(ChunkMap, PartitionAndDiskMapsRoundTrip) {
    // Gaps (size 0 in the middle) stay; trailing empty entries are cut.
    const std::vector<ChunkMapItem> entries = {{500, 70}, {0, 0}, {570, 1}, {7, 30},
                                               {0, 0},    {900, 12}, {0, 0}, {0, 0}};
    for (const std::uint32_t algorithm : {0u, 1u, 6u}) {
        MapGeometry g;
        // Four different values, so that two header fields stored in each other's place would fail
        // the checks below.
        g.sector_size = 4096;
        g.block_size = 2;
        g.chunk_blocks = 9;
        g.alignment = 5;
        g.algorithm = algorithm;
        resizer::PartitionMap map;
        // Eight entries go in and six come back. The holes read as 500 + 70 = 570 and 7 + 30 = 37.
        ASSERT_EQ(DecodePartition(resizer::EncodePartitionMap(g, entries), kRoomy, &map).Code(), 0u);
        // A chunk not stored reads with the previous end as its offset.
        EXPECT_EQ(map.entries, (std::vector<ChunkMapItem>{
                                   {500, 70}, {570, 0}, {570, 1}, {7, 30}, {37, 0}, {900, 12}}));
        EXPECT_EQ(map.geometry.sector_size, 4096u);
        EXPECT_EQ(map.geometry.block_size, 2u);
        EXPECT_EQ(map.geometry.chunk_blocks, 9u);
        EXPECT_EQ(map.geometry.alignment, 5u);
        // The map does not keep the exact algorithm: 1 and 6 both read back as 2, and only 0 stays
        // itself.
        EXPECT_EQ(map.geometry.algorithm, algorithm == 0 ? 0u : 2u);
    }

    resizer::DiskMap disk;
    disk.sector_size = 512;
    disk.sectors_per_chunk = 16;
    disk.algorithm = 1;
    // The stored areas leave a gap from 320 to 400, and the last ends at 490, within the 1000 data
    // bytes given to the decoder.
    disk.entries = {{{0, 300}, 0}, {{300, 20}, 16}, {{400, 90}, 77}};
    const std::string area = resizer::EncodeDiskMap(disk);
    resizer::DiskMap back;
    ASSERT_EQ(resizer::Guard([&] {
                  resizer::DecodeDiskMap(reinterpret_cast<const unsigned char*>(area.data()),
                                         static_cast<std::uint32_t>(area.size()), {2000, 1000},
                                         &back);
              }).Code(),
              0u);
    EXPECT_EQ(back.entries, disk.entries);
    EXPECT_EQ(back.sectors_per_chunk, 16u);
}

// The area has no length field for its bitmap. Splitting relies on 16 value bytes for each set
// bit: bitmap bytes are taken until their number plus 16 per bit seen equals the area's size.
TEST(ChunkMap, IncrementalAreaSplitsBack) {
    std::vector<unsigned char> bitmap(4, 0);
    bitmap[0] = 1;
    const std::string value(16, 'v');
    const std::string area = resizer::EncodeIncrementalArea(bitmap, value);
    EXPECT_EQ(area, std::string("\x01", 1) + value);
    std::vector<unsigned char> bits;
    std::string values;
    ASSERT_EQ(resizer::Guard([&] { resizer::SplitIncrementalArea(area, &bits, &values); }).Code(), 0u);
    EXPECT_EQ(bits, std::vector<unsigned char>{1});
    EXPECT_EQ(values, value);

    // Zero bytes at the end are dropped, but the leading one must stay, since a bit's position
    // gives its meaning. The split takes 0x00 (1 + 0 bytes), then 0x81 with two bits (2 + 32),
    // which is the whole 34.
    bitmap = {0x00, 0x81, 0x00, 0x00};
    const std::string two = resizer::EncodeIncrementalArea(bitmap, std::string(32, 'w'));
    EXPECT_EQ(two.size(), 2u + 32u);
    ASSERT_EQ(resizer::Guard([&] { resizer::SplitIncrementalArea(two, &bits, &values); }).Code(), 0u);
    EXPECT_EQ(bits, (std::vector<unsigned char>{0x00, 0x81}));
    // Without a set bit nothing is left to store, not even a bitmap byte.
    EXPECT_TRUE(resizer::EncodeIncrementalArea({0, 0}, "").empty());

    // One value byte short or over: the walk passes the area's size.
    for (const std::string& bad : {area.substr(0, 16), area + "x", std::string("\xFF", 1)}) {
        // Cut to 16 bytes, the area is below the 1 + 16 its first byte asks for. With the extra x
        // the walk goes on to a 'v' (0x76, five bits) and asks for 2 + 96 of 18 bytes. The lone
        // 0xFF asks for 129.
        EXPECT_EQ(resizer::Guard([&] { resizer::SplitIncrementalArea(bad, &bits, &values); }).Code(),
                  0x70020u);
    }
}

// A map area with a header written by hand and entries compressed as given.
std::string HandMap(const std::function<void(resizer::StoreBuilder&)>& header,
                    std::vector<unsigned char> entries, std::uint32_t count_for_transpose) {
    resizer::StoreBuilder store;
    header(store);
    // The length has a single byte, so a header built here must stay below 256 bytes.
    std::string out(1, static_cast<char>(store.GetSize()));
    out.resize(1 + store.GetSize());
    store.Get(out.data() + 1);
    // Transposing needs exactly 12 bytes per counted entry. Cases with a broken entry size pass 0
    // to keep the call within the buffer.
    if (count_for_transpose != 0) {
        resizer::Transpond(entries.data(), 12, count_for_transpose);
    }
    const auto deflater = resizer::CreateCompressor(1);
    // The buffer starts at the compressor's upper limit and is then cut to the size Process
    // returns.
    std::string packed(deflater->MaxOutputSize(static_cast<unsigned>(entries.size())), '\0');
    packed.resize(deflater->Process(entries.data(), static_cast<unsigned>(entries.size()),
                                    packed.data(), static_cast<unsigned>(packed.size())));
    return out + packed;
}

// Each case spoils one property of a map that is otherwise plausible, so a failure names the check
// that is gone.
TEST(ChunkMap, DamagedMapsAreRefusedBeforeAnythingIsSized) {
    auto header = [](std::uint32_t sector, std::uint32_t block, std::uint32_t chunk,
                     std::uint32_t count) {
        // Captured by copy, because the returned function runs after the parameters are gone.
        return [=](resizer::StoreBuilder& s) {
            s.Add(2, sector);
            s.Add(3, block);
            s.Add(4, chunk);
            s.Add(6, count);
        };
    };
    auto entry = [](std::uint64_t code, std::uint32_t size) {
        std::vector<unsigned char> e(12);
        std::memcpy(e.data(), &code, 8);
        std::memcpy(e.data() + 8, &size, 4);
        return e;
    };
    // Code 0 means "right after the previous entry", so these two cover bytes 0 to 10 and 10 to
    // 20.
    const std::vector<unsigned char> two = [&] {
        auto a = entry(0, 10);
        auto b = entry(0, 10);
        a.insert(a.end(), b.begin(), b.end());
        return a;
    }();
    MapGeometry g;
    const std::string good = resizer::EncodePartitionMap(g, {{0, 10}, {10, 10}});
    struct Case {
        const char* name;
        std::string area;
        MapBounds bounds = kRoomy;
    };
    // The chunk case works out as 4096 * 1024 * 32 = 128 MiB. The oversized sector is paired with
    // one-sector blocks and one-block chunks, so that the chunk limit is not what refuses it.
    const Case cases[] = {
        {"header length 0", std::string(1, '\0') + good.substr(1)},
        {"header fills the area", good.substr(0, 1 + static_cast<unsigned char>(good[0]))},
        {"one entry byte more", HandMap(header(512, 8, 32, 2), [&] {
             auto e = two;
             // 25 bytes for a count of 2, which needs 24.
             e.push_back(0);
             return e;
         }(), 0)},
        {"one entry byte less", HandMap(header(512, 8, 32, 2),
                                        std::vector<unsigned char>(two.begin(), two.end() - 1), 0)},
        {"sector size not a power of two", HandMap(header(520, 8, 32, 2), two, 2)},
        {"sector size too large", HandMap(header(128 * 1024, 1, 1, 2), two, 2)},
        {"block size 0", HandMap(header(512, 0, 32, 2), two, 2)},
        {"chunk blocks 0", HandMap(header(512, 8, 0, 2), two, 2)},
        {"chunk over 64 MiB", HandMap(header(4096, 1024, 32, 2), two, 2)},
        {"count beyond the stream's sectors", HandMap(header(512, 8, 32, 3), [&] {
             // A chunk has 8 * 32 = 256 sectors. A stream of 255 touches at most two of them even
             // on a shifted grid, so three entries are too many.
             auto e = two;
             auto c = entry(0, 10);
             e.insert(e.end(), c.begin(), c.end());
             return e;
         }(), 3), {255, 1000}},
        {"count beyond what the bytes inflate to", HandMap(header(512, 1, 1, 0x40000000), {}, 0),
         {0xFFFFFFFF, 1000}},
        {"offset below 0", HandMap(header(512, 8, 32, 2), [&] {
             auto a = entry(0, 10);
             // The first entry ends at 10, and the code steps back 11, to -1.
             auto b = entry(2 * 11 + 1, 10);
             a.insert(a.end(), b.begin(), b.end());
             return a;
         }(), 2)},
        {"entry beyond the image data", good, {1u << 20, 19}},
        {"offset code overflowing", HandMap(header(512, 8, 32, 2), [&] {
             auto a = entry(0, 10);
             auto b = entry(0xFFFFFFFFFFFFFFF0ull, 10);
             a.insert(a.end(), b.begin(), b.end());
             return a;
         }(), 2)},
        {"unknown header tag", HandMap([&](resizer::StoreBuilder& s) {
             header(512, 8, 32, 2)(s);
             s.Add(8, 1u);
         }, two, 2)},
    };
    for (const Case& c : cases) {
        resizer::PartitionMap map;
        const unsigned code = DecodePartition(c.area, c.bounds, &map).Code();
        // The unknown tag may also be refused with a code of its own; the other cases must give
        // 0x70020.
        EXPECT_TRUE(code == 0x70020u || (std::string(c.name) == "unknown header tag" &&
                                         code == 0x7001Fu))
            << c.name << ": " << std::hex << code;
    }
    resizer::PartitionMap map;
    // The same map that failed with 19 data bytes passes with 20: an entry may end exactly at the
    // limit.
    EXPECT_EQ(DecodePartition(good, {1u << 20, 20}, &map).Code(), 0u);

    // Areas that the list names must lie within the image data, and the
    // hash area must hold 16 bytes per stored chunk.
    file_test::memory_file file(std::string(100, 'x'));
    // 90 + 20 = 110 lies past the 100 data bytes.
    EXPECT_EQ(resizer::Guard([&] {
                  resizer::ReadPartitionMap(&file, {90, 20}, {1000, 100}, &map);
              }).Code(),
              0x70020u);
    const std::vector<ChunkMapItem> stored = {{0, 5}, {0, 0}, {5, 5}};
    EXPECT_EQ(resizer::Guard([&] { resizer::CheckHashArea({10, 32}, stored, {1000, 100}); }).Code(), 0u);
    // Two of the three entries are stored, so 32 bytes are right. 16 covers one chunk, 48 counts
    // the hole too, and 80 + 32 = 112 passes the end of the data.
    for (const ChunkMapItem& bad : {ChunkMapItem{10, 16}, ChunkMapItem{10, 48}, ChunkMapItem{80, 32}}) {
        EXPECT_EQ(resizer::Guard([&] { resizer::CheckHashArea(bad, stored, {1000, 100}); }).Code(),
                  0x70020u)
            << bad.offset << "+" << bad.size;
    }
}

TEST(ChunkMap, ForgedImagesReadBackEqual) {
    // 300 sectors with holes: whole zero blocks are not stored, whole zero
    // chunks not written; the alignment shifts the chunk grid.
    std::mt19937 random(7);
    std::string image(300 * 512, '\0');
    for (std::size_t s = 0; s < 300; ++s) {
        // Sectors 30 to 49 of every 50 stay zero, and so does every seventh sector, which leaves
        // both long holes and single zero sectors inside blocks that are stored.
        if (s % 50 < 30 && s % 7 != 0) {
            for (std::size_t i = 0; i < 512; ++i) {
                // Every third sector gets random bytes, which hardly compress; the others repeat
                // one value and compress well.
                image[s * 512 + i] = static_cast<char>(s % 3 == 0 ? random() : s);
            }
        }
    }
    std::string disk(200 * 512, '\0');
    for (std::size_t s = 10; s < 150; s += 3) {
        disk[s * 512 + 1] = static_cast<char>(s);
    }
    for (const std::uint32_t algorithm : {0u, 1u, 11u}) {
        test_support::ImageForge forge;
        forge.AddPoint(1000, 60, "full", 0);
        test_support::ForgedPartition part;
        part.image = image;
        part.geometry.block_size = 2;
        part.geometry.chunk_blocks = 9;
        part.geometry.alignment = 7;
        part.geometry.algorithm = algorithm;
        part.keep_hashes = true;
        const resizer::PartitionPositions first = forge.AddPartition(part);
        forge.AddPoint(2000, 60, "again", 2);
        part.reuse = true;
        // One changed sector touches one chunk, so with reuse on the rest of the second image can
        // refer to the first.
        part.image.replace(100 * 512, 512, std::string(512, 'n'));
        const resizer::PartitionPositions second = forge.AddPartition(part);
        test_support::ForgedDisk forged_disk;
        forged_disk.image = disk;
        forged_disk.algorithm = algorithm;
        forge.AddDisk(forged_disk);
        // Chunks come before their map and hashes. What lies between the first partition's hashes
        // and the second map is therefore the newly written chunks.
        const std::string bytes = forge.Finish();
        // Most of the second image's chunks point back into the first.
        EXPECT_LT(second.map.offset - first.map.offset - first.map.size - first.hashes.size,
                  first.map.offset / 4);

        file_test::memory_file file(bytes);
        std::unique_ptr<resizer::ImageListReader> reader;
        ASSERT_EQ(resizer::ImageListReader::Open(&file, &reader).Code(), 0u);
        // Point, partition, point, partition, disk: hence the indexes 1, 3 and 4 below.
        ASSERT_EQ(reader->GetCount(), 5u);
        // The list follows the image data, so its start is the upper limit for every stored area.
        const std::uint64_t data_end = reader->ListArea().offset;
        std::string back;
        ASSERT_EQ(resizer::Guard([&] {
                      back = test_support::ReadBackPartition(&file, *reader->GetByIndex(1), data_end);
                  }).Code(),
                  0u);
        // Compared inside EXPECT_TRUE, since EXPECT_EQ would print both images on a mismatch.
        EXPECT_TRUE(back == image) << algorithm;
        ASSERT_EQ(resizer::Guard([&] {
                      back = test_support::ReadBackPartition(&file, *reader->GetByIndex(3), data_end);
                  }).Code(),
                  0u);
        EXPECT_TRUE(back == part.image) << algorithm;
        ASSERT_EQ(resizer::Guard([&] {
                      back = test_support::ReadBackDisk(&file, *reader->GetByIndex(4), data_end);
                  }).Code(),
                  0u);
        EXPECT_TRUE(back == disk) << algorithm;

        resizer::PartitionMap map;
        ASSERT_EQ(resizer::Guard([&] {
                      resizer::ReadPartitionMap(&file, first.map, {300, data_end}, &map);
                      resizer::CheckHashArea(first.hashes, map.entries, {300, data_end});
                  }).Code(),
                  0u);
    }
}

TEST(ChunkLayout, ChunksKeepTheirBitmapAndBlocks) {
    // 9 blocks need a 2-byte bitmap; blocks 0 and 8 stored.
    const resizer::ChunkShape shape{9, 1024, 0};
    resizer::ChunkContent content;
    // The lowest bit of each byte comes first, so block 8 is bit 0 of the second byte.
    content.bitmap = {0x01, 0x01};
    content.blocks = std::string(1024, 'a') + std::string(1024, 'b');
    std::string stored = resizer::EncodeChunk(shape, content);
    EXPECT_EQ(stored.substr(0, 2), std::string("\x01\x01", 2));
    // Bitmap, two blocks of 1024 bytes, and the 4-byte checksum.
    EXPECT_EQ(stored.size(), 2u + 2048u + 4u);
    const resizer::ChunkContent back = resizer::DecodeChunk(shape, stored);
    EXPECT_EQ(back.blocks, content.blocks);
    EXPECT_EQ(resizer::ChunkHash(back), resizer::ChunkHash(content));

    // Without compression the Adler-32 catches a changed byte; a bitmap that
    // names another number of blocks does not match the data either.
    stored[100] ^= 1;
    EXPECT_EQ(resizer::Guard([&] { resizer::DecodeChunk(shape, stored); }).Code(), 0x70020u);
    // Undone first, so that the next refusal is due to the bitmap alone.
    stored[100] ^= 1;
    // Bits 0, 1 and 8 now ask for 3072 bytes where 2048 are stored.
    stored[0] = 0x03;
    EXPECT_EQ(resizer::Guard([&] { resizer::DecodeChunk(shape, stored); }).Code(), 0x70020u);
}

}  // namespace
