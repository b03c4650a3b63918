#include <gtest/gtest.h>

#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <thread>
#include <cstring>
#include <functional>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "file/ioctl_requests.h"
#include "resizer/backup/archive_check.h"
#include "resizer/backup/block_storage.h"
#include "resizer/backup/chunk_map.h"
#include "resizer/backup/image_list_reader.h"
#include "resizer/backup/image_reader.h"
#include "resizer/backup/image_list_writer.h"
#include "resizer/backup/random_access_stream.h"
#include "resizer/library/reserror.h"
#include "resizer/library/store_reader.h"
#include "tests/file/memory_file.h"
#include "tests/support/image_forge.h"

// Named, not anonymous: the unity build joins this file with its neighbours.
namespace archive_check_cases {

using resizer::CHUNK_EOF;
using resizer::dword;

constexpr unsigned kSector = 512;
constexpr unsigned kBlock = 4096;

std::vector<std::pair<unsigned, unsigned>> g_progress;
void Progress(unsigned done, unsigned total) {
    g_progress.emplace_back(done, total);
}

// The archive as a file that logs its reads, can fake its size and may
// answer the volume-bounds request with volumes of a fixed size.
class check_file : public file_test::memory_file {
  public:
    using memory_file::memory_file;
    using i_file::Read;
    void Read(void* buffer, unsigned size, unsigned& got) override {
        reads.emplace_back(Position(), size);
        memory_file::Read(buffer, size, got);
    }
    file_off_t SeekEnd(file_off_t offset) override {
        const file_off_t at = memory_file::SeekEnd(offset);
        return offset == 0 && fake_size != 0 ? fake_size : at;
    }
    void IOCTL(ioctl_argument& request) override {
        if (volume != 0 && request.tag == get_volume_bounds_ioctl::kTag) {
            auto& bounds = static_cast<get_volume_bounds_ioctl&>(request);
            bounds.start = static_cast<std::int64_t>(Position() - Position() % volume);
            bounds.size = static_cast<std::int64_t>(volume);
            return;
        }
        memory_file::IOCTL(request);
    }
    std::vector<std::pair<std::size_t, unsigned>> reads;
    file_off_t fake_size = 0;
    std::size_t volume = 0;
};

struct Outcome {
    unsigned code = 0;
    std::uint64_t inflated = 0;
    std::uint64_t bytes_read = 0;
};

// Loads the list of the archive and checks it; edit may change the list in
// memory first (as damage in the list would).
Outcome Check(check_file& file, const std::function<void(resizer::ImageListReader&)>& edit = {},
              volatile bool* cancel = nullptr, unsigned workers = 0) {
    resizer::ImageListReader list(&file);
    list.LoadImageList();
    if (edit) {
        edit(list);
    }
    resizer::CheckSource source{&file, &list, list.block_size, list.ListArea().offset, workers};
    resizer::CheckCounters counters;
    g_progress.clear();
    file.reads.clear();
    Outcome out;
    out.code = resizer::Guard([&] {
                   resizer::CheckImages(source, cancel, &Progress, &counters);
               }).Code();
    out.inflated = counters.chunks_inflated;
    out.bytes_read = counters.bytes_read;
    return out;
}

Outcome Check(const std::string& bytes,
              const std::function<void(resizer::ImageListReader&)>& edit = {}) {
    check_file file(bytes);
    return Check(file, edit);
}

std::string Text(std::mt19937& random, std::size_t sectors) {
    std::string out(sectors * kSector, 'a');
    for (std::size_t i = 0; i < out.size(); i += 7) {
        out[i] = static_cast<char>('a' + random() % 16);
    }
    return out;
}

std::string Noise(std::mt19937& random, std::size_t bytes) {
    std::string out(bytes, '\0');
    for (char& c : out) {
        c = static_cast<char>(random());
    }
    return out;
}

// Partition of 4 chunks (16 blocks of 8 sectors each), every chunk stored.
test_support::ForgedPartition Sequential(std::mt19937& random) {
    test_support::ForgedPartition p;
    p.image = Text(random, 512);
    p.geometry.block_size = 8;
    p.geometry.chunk_blocks = 16;
    return p;
}

TEST(ArchiveCheck, SoundArchivesOfEveryKindPass) {
    std::mt19937 random(3);
    // Points only: nothing to check, no progress at all.
    test_support::ImageForge points;
    points.AddPoint(1, 0, "a", 2);
    points.AddPoint(2, 0, "b", 2);
    Outcome out = Check(points.Finish());
    EXPECT_EQ(out.code, 0u);
    EXPECT_TRUE(g_progress.empty());

    // Sequential, disk, random-access (with a base and with empty chunks
    // between stored ones) and converted images in one archive.
    test_support::ImageForge forge;
    forge.AddPoint(1, 0, "p", 2);
    const test_support::ForgedPartition seq = Sequential(random);
    forge.AddPartition(seq);
    test_support::ForgedDisk disk;
    disk.image = Text(random, 64);
    forge.AddDisk(disk);
    test_support::ForgedRandomAccess ra;
    ra.image = std::string(1200 * kSector, '\0');
    ra.image.replace(0, 40 * kSector, Text(random, 40));
    ra.image.replace(900 * kSector, 40 * kSector, Noise(random, 40 * kSector));
    forge.AddRandomAccessPartition(ra);
    test_support::ForgedRandomAccess next = ra;
    next.image.replace(500 * kSector, 10 * kSector, Text(random, 10));
    next.base = 3;
    forge.AddRandomAccessPartition(next);
    forge.AddConvertedPartition(1);
    out = Check(forge.Finish());
    EXPECT_EQ(out.code, 0u);
    ASSERT_FALSE(g_progress.empty());
    EXPECT_EQ(g_progress.front().first, 0u);
    for (const auto& [done, total] : g_progress) {
        EXPECT_LE(done, total);
    }
    // 4 sequential chunks, the disk's, 2 random-access chunks of the base and
    // the one the next image changed; shared and old-format chunks once.
    EXPECT_EQ(out.inflated, 4u + 4u + 2u + 1u);
}

TEST(ArchiveCheck, MapsAndListEntriesThatCannotBeSound) {
    std::mt19937 random(4);
    test_support::ImageForge forge;
    forge.AddPoint(1, 0, "p", 2);
    forge.AddPartition(Sequential(random));
    test_support::ForgedDisk disk;
    disk.image = Text(random, 64);
    forge.AddDisk(disk);
    test_support::ForgedRandomAccess small;
    small.image = Text(random, 300);
    forge.AddRandomAccessPartition(small);
    test_support::ForgedRandomAccess large;
    large.image = Text(random, 900);
    forge.AddRandomAccessPartition(large);
    test_support::ForgedRandomAccess next = large;
    next.image.replace(0, kSector, std::string(kSector, 'n'));
    next.base = 4;
    forge.AddRandomAccessPartition(next);
    const std::string bytes = forge.Finish();
    ASSERT_EQ(Check(bytes).code, 0u);

    struct Case {
        const char* what;
        std::function<void(resizer::ImageListReader&)> edit;
        unsigned code;
    };
    const Case cases[] = {
        {.what = "an empty partition map",
         .edit = [](auto& l) { l.GetByIndex(1)->positions.map = {}; },
         .code = 0x70020},
        {.what = "an empty disk map is skipped",
         .edit = [](auto& l) { l.GetByIndex(2)->disk_map = {}; },
         .code = 0},
        {.what = "a base with another chunk count",
         .edit = [](auto& l) { l.GetByIndex(5)->extra.previous_index = 3; },
         .code = 0x70020},
        {.what = "a base index that names no image",
         .edit = [](auto& l) { l.GetByIndex(5)->extra.previous_index = 77; },
         .code = 0x70020},
        {.what = "a base that is a disk",
         .edit = [](auto& l) { l.GetByIndex(5)->extra.previous_index = 2; },
         .code = 0x70020},
        {.what = "no block size in the trailer",
         .edit = [](auto& l) { l.block_size = 0; },
         .code = 0x70020},
        {.what = "a block size of 4",
         .edit = [](auto& l) { l.block_size = 4; },
         .code = 0x70020},
    };
    for (const Case& c : cases) {
        check_file file(bytes);
        resizer::ImageListReader list(&file);
        list.LoadImageList();
        c.edit(list);
        resizer::CheckSource source{&file, &list, list.block_size, list.ListArea().offset};
        const Common::Error error =
            resizer::Guard([&] { resizer::CheckImages(source, nullptr, nullptr); });
        EXPECT_EQ(error.Code(), c.code) << c.what;
    }
}

// An archive of one partition whose map is written by hand.
std::string WithMap(const std::string& data, const std::vector<resizer::ChunkMapItem>& entries) {
    resizer::MapGeometry g;
    g.block_size = 8;
    g.chunk_blocks = 16;
    file_test::memory_file file(data);
    file.SeekEnd(0);
    const std::string map = resizer::EncodePartitionMap(g, entries);
    file.Write(map.data(), static_cast<unsigned>(map.size()));
    resizer::ImageListWriter list;
    list.AddPointInTime(1, 0, nullptr, 0, 2, std::array<unsigned char, 16>{1}.data());
    resizer::PartitionParameters p;
    p.sector_size = kSector;
    p.sector_count = 512;
    p.image_sectors = 512;
    p.block_size = 8;
    resizer::PartitionPositions positions;
    positions.map = {data.size(), static_cast<std::uint32_t>(map.size())};
    list.AddPartition(p, {}, positions);
    list.SaveImageList(&file);
    return file.Bytes();
}

TEST(ArchiveCheck, SequentialEntriesOverlapShareOrAreTooSmall) {
    std::mt19937 random(5);
    test_support::ImageForge forge;
    const resizer::PartitionPositions positions = forge.AddPartition(Sequential(random));
    const std::string data = forge.Bytes().substr(0, positions.map.offset);
    // The forge stores the chunks one after the other from offset 0.
    resizer::PartitionMap map;
    resizer::DecodePartitionMap(
        reinterpret_cast<const unsigned char*>(forge.Bytes().data() + positions.map.offset),
        positions.map.size, {512, positions.map.offset}, &map);
    ASSERT_EQ(map.entries.size(), 4u);
    const resizer::ChunkMapItem a = map.entries[0];
    const resizer::ChunkMapItem b = map.entries[1];

    struct Case {
        const char* what;
        std::vector<resizer::ChunkMapItem> entries;
        unsigned code;
        std::uint64_t inflated;
    };
    const Case cases[] = {
        {.what = "sound", .entries = {a, b}, .code = 0, .inflated = 2},
        {.what = "a chunk not stored", .entries = {a, {0, 0}, b}, .code = 0, .inflated = 2},
        {.what = "one chunk named twice", .entries = {a, a, b}, .code = 0, .inflated = 2},
        {.what = "overlapping", .entries = {a, {a.offset + 1, a.size}}, .code = 0x70020,
         .inflated = 0},
        {.what = "no larger than its bitmap", .entries = {a, {b.offset, 2}}, .code = 0x70020,
         .inflated = 0},
    };
    for (const Case& c : cases) {
        const Outcome out = Check(WithMap(data, c.entries));
        EXPECT_EQ(out.code, c.code) << c.what;
        if (c.code == 0) {
            EXPECT_EQ(out.inflated, c.inflated) << c.what;
        }
    }

    // Two partitions listing the same chunks: each is inflated once.
    test_support::ImageForge twice;
    const test_support::ForgedPartition p = Sequential(random);
    twice.AddPartition(p);
    test_support::ForgedPartition again = p;
    again.reuse = true;
    twice.AddPartition(again);
    const Outcome out = Check(twice.Finish());
    EXPECT_EQ(out.code, 0u);
    EXPECT_EQ(out.inflated, 4u);
}

// The words of map block n of the archive.
dword* Words(std::string& bytes, unsigned block) {
    return reinterpret_cast<dword*>(bytes.data() + std::size_t{block} * kBlock);
}

void Reseal(std::string& bytes, unsigned block) {
    dword* words = Words(bytes, block);
    words[kBlock / 4 - 1] = static_cast<dword>(adler32(
        adler32(0, nullptr, 0), reinterpret_cast<const Bytef*>(words), kBlock - 4));
}

unsigned RootOf(const std::string& bytes, const resizer::ChunkMapItem& header) {
    file_test::memory_file file(bytes);
    resizer::BlockStorage storage(static_cast<ri_file*>(&file));
    storage.SetBlockSize(kBlock);
    const std::string store(bytes.substr(header.offset + 1, header.size - 1));
    resizer::StoreReader reader(store.data(), static_cast<unsigned>(store.size()));
    return resizer::RandomAccessStream::OpenStream(&storage, &reader, 0)->GetRootOffset();
}

TEST(ArchiveCheck, RandomAccessWalk) {
    std::mt19937 random(6);
    test_support::ImageForge forge;
    test_support::ForgedRandomAccess ra;
    // Chunks of 128 sectors: 0 and 6 stored (6 of noise, several blocks),
    // 1 to 5 empty.
    ra.image = std::string(1000 * kSector, '\0');
    ra.image.replace(0, kSector, std::string(kSector, 'x'));
    ra.image.replace(6 * 128 * kSector, 128 * kSector, Noise(random, 128 * kSector));
    const resizer::PartitionPositions positions = forge.AddRandomAccessPartition(ra);
    const std::string bytes = forge.Finish();
    const Outcome sound = Check(bytes);
    EXPECT_EQ(sound.code, 0u);
    EXPECT_EQ(sound.inflated, 2u);

    // One leaf: the root. B = 17 entries per chunk.
    const unsigned root = RootOf(bytes, positions.map);
    const dword* words = Words(const_cast<std::string&>(bytes), root);
    ASSERT_NE(words[6 * 17 + 2], CHUNK_EOF);
    for (unsigned e = 17; e < 6 * 17; ++e) {
        ASSERT_EQ(words[e], CHUNK_EOF) << e;
    }

    struct Case {
        const char* what;
        unsigned entry;
        dword value;
    };
    const Case cases[] = {
        {.what = "block, EOF, block", .entry = 6 * 17 + 1, .value = CHUNK_EOF},
        {.what = "a block after an empty first entry", .entry = 3 * 17 + 1,
         .value = words[6 * 17]},
        {.what = "an old-format marker inside a chunk", .entry = 6 * 17 + 5,
         .value = 0x7FFFFFFE},
        {.what = "one block in two chunks", .entry = 6 * 17 + 2, .value = words[0]},
        {.what = "a block outside the file", .entry = 6 * 17 + 2, .value = 0x7000000},
    };
    for (const Case& c : cases) {
        std::string damaged = bytes;
        Words(damaged, root)[c.entry] = c.value;
        Reseal(damaged, root);
        EXPECT_EQ(Check(damaged).code, 0x70020u) << c.what;
    }
    // A map block whose checksum does not match.
    std::string damaged = bytes;
    Words(damaged, root)[40] ^= 1;
    EXPECT_EQ(Check(damaged).code, 0x70020u);
}

TEST(ArchiveCheck, CancelProgressScaleAndReadOrder) {
    std::mt19937 random(8);
    test_support::ImageForge forge;
    const resizer::ChunkMapItem first = forge.AddPartition(Sequential(random)).map;
    const resizer::ChunkMapItem second = forge.AddPartition(Sequential(random)).map;
    const std::string bytes = forge.Finish();

    // A cancel set before the call: no header is read.
    {
        check_file file(bytes);
        volatile bool cancel = true;
        const Outcome out = Check(file, {}, &cancel);
        EXPECT_EQ(out.code, 0x70022u);
        EXPECT_EQ(out.bytes_read, 0u);
    }
    // A file of 6 GiB reports a total of 3 GiB.
    {
        check_file file(bytes);
        // (after the list is read: its reader finds the trailer at the end)
        EXPECT_EQ(Check(file, [&](auto&) { file.fake_size = file_off_t{6} << 30; }).code, 0u);
        ASSERT_FALSE(g_progress.empty());
        EXPECT_EQ(g_progress.front(), std::make_pair(0u, 3u << 30));
    }
    // The offsets of the chunk reads, in order (the two map areas left out),
    // and the volume that holds each chunk's last byte.
    std::vector<std::size_t> last_volume;
    const auto chunks = [&](const check_file& file) {
        std::vector<std::size_t> out;
        last_volume.clear();
        for (const auto& [offset, size] : file.reads) {
            if (offset != first.offset && offset != second.offset) {
                out.push_back(offset);
                last_volume.push_back(file.volume ? (offset + size - 1) / file.volume : 0);
            }
        }
        return out;
    };
    // Volumes: for each image (the last one first), from its last volume
    // back, ascending within each.
    check_file split(bytes);
    split.volume = 20000;
    ASSERT_EQ(Check(split).code, 0u);
    const std::vector<std::size_t> order = chunks(split);
    ASSERT_EQ(order.size(), 8u);
    std::set<std::size_t> volumes;
    for (std::size_t i = 1; i < order.size(); ++i) {
        const std::size_t volume = last_volume[i];
        const std::size_t before = last_volume[i - 1];
        volumes.insert(volume);
        if ((order[i] > first.offset) != (order[i - 1] > first.offset)) {
            EXPECT_LT(order[i], first.offset);  // the next image, once
            continue;
        }
        EXPECT_TRUE(volume < before || (volume == before && order[i] > order[i - 1]))
            << i << ": " << order[i - 1] << " then " << order[i];
    }
    EXPECT_GT(volumes.size(), 2u);
    // A plain file: one run per image, the last image first.
    check_file plain(bytes);
    ASSERT_EQ(Check(plain).code, 0u);
    const std::vector<std::size_t> whole = chunks(plain);
    ASSERT_EQ(whole.size(), 8u);
    EXPECT_TRUE(std::is_sorted(whole.begin(), whole.begin() + 4));
    EXPECT_TRUE(std::is_sorted(whole.begin() + 4, whole.end()));
    EXPECT_GT(whole[0], whole[4]);
}

TEST(ArchiveCheck, ChunksBelowTheLowestRandomAccessImageAreRead) {
    std::mt19937 random(9);
    test_support::ImageForge forge;
    const test_support::ForgedPartition seq = Sequential(random);
    forge.AddPartition(seq);  // its chunks first
    test_support::ForgedRandomAccess empty;
    empty.image = std::string(300 * kSector, '\0');
    forge.AddRandomAccessPartition(empty);
    test_support::ForgedPartition again = seq;
    again.reuse = true;  // a map above the random-access image
    forge.AddPartition(again);
    const std::string bytes = forge.Finish();
    // Both partitions name the upper map: the lowest image is then the
    // random-access one, with the stored chunks below it.
    const Outcome out = Check(bytes, [](resizer::ImageListReader& l) {
        l.GetByIndex(0)->positions = l.GetByIndex(2)->positions;
    });
    EXPECT_EQ(out.code, 0u);
    EXPECT_EQ(out.inflated, 4u);
}

// Flips each byte of the stored chunks and of the map's used entries and
// checksum in turn: the check reports every flip but those in the bytes it
// cannot check (the padding after a chunk's data). The chunks are stored
// without compression: inside deflate data of repetitive content a flip can
// leave the output as it was (a distance that points at equal bytes), which
// no check of the output can see.
TEST(ArchiveCheck, EveryFlippedChunkOrMapByteIsReported) {
    constexpr unsigned kSmall = 512;  // small blocks keep the cases few
    std::mt19937 random(10);
    test_support::ImageForge forge;
    forge.List().block_size = kSmall;
    test_support::ForgedRandomAccess ra;
    ra.algorithm = 0;
    ra.fs_block = 1;
    ra.chunk_bytes = 4096;  // 8 blocks of 1 sector
    ra.image = std::string(16 * kSector, '\0');
    ra.image.replace(0, kSector, Noise(random, kSector));
    ra.image.replace(9 * kSector, kSector, Noise(random, kSector));
    const resizer::PartitionPositions positions = forge.AddRandomAccessPartition(ra);
    const std::string bytes = forge.Finish();
    ASSERT_EQ(Check(bytes).code, 0u);

    file_test::memory_file file(bytes);
    resizer::BlockStorage storage(static_cast<ri_file*>(&file));
    storage.SetBlockSize(kSmall);
    const std::string store(bytes.substr(positions.map.offset + 1, positions.map.size - 1));
    resizer::StoreReader reader(store.data(), static_cast<unsigned>(store.size()));
    const auto stream = resizer::RandomAccessStream::OpenStream(&storage, &reader, 0);
    const unsigned root = stream->GetRootOffset();
    const unsigned per_chunk = stream->GetStorageBlocksPerChunk();
    ASSERT_LT(stream->GetChunkCount() * per_chunk, kSmall / 4 - 1);  // one level

    // The root's entries of the image and its checksum and, of every stored
    // block, the bytes before the padding.
    const std::size_t entries = std::size_t{stream->GetChunkCount()} * per_chunk * 4;
    std::vector<std::pair<std::size_t, std::size_t>> checked = {
        {std::size_t{root} * kSmall, entries}, {std::size_t{root + 1} * kSmall - 4, 4}};
    std::vector<dword> words(kSmall / 4);
    std::memcpy(words.data(), bytes.data() + std::size_t{root} * kSmall, kSmall);
    for (unsigned chunk = 0; chunk < stream->GetChunkCount(); ++chunk) {
        unsigned blocks = 0;
        while (blocks < per_chunk && words[chunk * per_chunk + blocks] != CHUNK_EOF) {
            ++blocks;
        }
        if (blocks == 0) {
            continue;
        }
        std::uint32_t padding = 0;
        std::memcpy(&padding, bytes.data() + std::size_t{words[chunk * per_chunk]} * kSmall, 4);
        std::size_t left = std::size_t{blocks} * kSmall - padding;
        for (unsigned e = 0; e < blocks; ++e) {
            const std::size_t here = std::min<std::size_t>(left, kSmall);
            checked.emplace_back(std::size_t{words[chunk * per_chunk + e]} * kSmall, here);
            left -= here;
        }
    }
    ASSERT_EQ(checked.size(), 6u);  // two chunks of two blocks
    for (const auto& [start, length] : checked) {
        for (std::size_t at = start; at < start + length; ++at) {
            std::string damaged = bytes;
            damaged[at] = static_cast<char>(damaged[at] ^ 0xFF);
            check_file damaged_file(damaged);
            ASSERT_NE(Check(damaged_file, {}, nullptr, 1).code, 0u)
                << "byte " << at - start << " of the block at " << start / kSmall << " (root "
                << root << ")";
        }
    }
}

// Through the reader: a random-access partition reads back as the forge wrote
// it, and the archive check runs while another thread reads the same
// partition.
TEST(ArchiveCheck, ReaderReadsAndChecksRandomAccessImages) {
    std::mt19937 random(12);
    test_support::ImageForge forge;
    forge.AddPoint(1, 0, "p", 2);
    test_support::ForgedRandomAccess ra;
    ra.image = Text(random, 1500);
    ra.image.replace(700 * kSector, 300 * kSector, std::string(300 * kSector, '\0'));
    forge.AddRandomAccessPartition(ra);
    std::unique_ptr<BackupImageReader> reader;
    ASSERT_EQ(BackupImageReader::Create(std::make_unique<file_test::memory_file>(forge.Finish()),
                                        &reader)
                  .Code(),
              0u);
    const auto sectors = static_cast<std::uint32_t>(ra.image.size() / kSector);
    std::unique_ptr<Fdisk::SimpleDisk> partition = reader->GetVirtualPartition(1);
    ASSERT_NE(partition, nullptr);
    ASSERT_EQ(partition->GetMaxAbsSector(), sectors - 1u);

    std::atomic<bool> stop{false};
    std::atomic<int> reads{0};
    std::thread other([&] {
        std::string out(ra.image.size(), '\0');
        while (!stop) {
            ASSERT_EQ(partition->IoOp(Fdisk::DISK_OP_READ, 0, out.data(), sectors).Code(), 0u);
            ASSERT_TRUE(out == ra.image);
            ++reads;
        }
    });
    for (int i = 0; i < 3; ++i) {
        g_progress.clear();
        EXPECT_EQ(reader->CheckArchive(nullptr, &Progress).Code(), 0u);
    }
    while (reads == 0) {
        std::this_thread::yield();
    }
    stop = true;
    other.join();
    ASSERT_FALSE(g_progress.empty());
    volatile bool cancel = true;
    EXPECT_EQ(reader->CheckArchive(&cancel, nullptr).Code(), 0x70022u);
}

}  // namespace archive_check_cases
