// Streaming a partition from its snapshot: the order of what is copied, the
// snapshot's wishes, the errors of a volume that cannot do what is asked, and
// the emulation over a plain disk.
#include "resizer/backup/snapshot_stream.h"

#include <gtest/gtest.h>

#include <deque>
#include <string>
#include <vector>

#include "fake_volume.h"
#include "memory_disk.h"
#include "resizer/library/reserror.h"

namespace {

using resizer::Bitmap;
using resizer::NumberArray;
using resizer::snapshot_volume;
using resizer_test::FakeVolume;
using resizer_test::MemoryDisk;
using resizer_test::Pattern;

// The numbers are sectors at which areas change: copied, gap, copied and so on, and the last one
// starts the block area. For 0, 16, 100 the sectors 0 to 15 are copied, 16 to 99 are a gap and the
// blocks begin at 100.
NumberArray Ranges(std::initializer_list<std::uint32_t> values) {
    NumberArray out;
    for (const auto v : values) {
        out.Add(v);
    }
    return out;
}

// Flat pairs: even positions hold the sectors done and odd ones the total. It is global because
// the callback takes no context, so a test has to clear it before its run.
std::vector<unsigned> g_snapshotProgress;
void RecordSnapshotProgress(unsigned done, unsigned total) {
    g_snapshotProgress.push_back(done);
    g_snapshotProgress.push_back(total);
}

TEST(SnapshotStreamTest, CopiedAreasGoFirstThenUsedBlocksAndGapsAreReleased) {
    FakeVolume volume(200);
    MemoryDisk output(200);
    Bitmap used(4);
    used.Set(0);
    // Only blocks 0 and 1 of the four are used, so the block area yields sectors 100 to 115 and
    // leaves out 116 to 131.
    used.Set(1);
    g_snapshotProgress.clear();
    // The flag true makes the bitmap count; the other tests pass false with an empty one and get
    // each block. The three numbers are sectors per block, number of blocks and blocks per read.
    resizer::StreamOutSnapshot(&volume, Ranges({0, 16, 100}), true, used, 8, 4, 4, &output,
                               RecordSnapshotProgress, nullptr, nullptr);
    // The gap's 84 sectors are given back first, as a read without data. After that come the
    // copied area and the used blocks.
    EXPECT_EQ(volume.reads, (std::vector<FakeVolume::Read>{
                                {.first = 16, .count = 84, .data = false},
                                {.first = 0, .count = 16},
                                {.first = 100, .count = 16}}));
    EXPECT_EQ(output.writes, (std::vector<MemoryDisk::Write>{{0, 16}, {100, 16}}));
    ASSERT_GE(g_snapshotProgress.size(), 2u);
    EXPECT_EQ(g_snapshotProgress[0], 0u);
    // 16 sectors of the copied area plus two blocks of 8; neither the gap nor the unused blocks
    // count.
    EXPECT_EQ(g_snapshotProgress[1], 32u);  // total
    EXPECT_EQ(g_snapshotProgress[g_snapshotProgress.size() - 2], 32u);
    // Copying clears the bits, so the caller's bitmap is used up and cannot serve a second run.
    EXPECT_EQ(used.Count(0, 4), 0u);  // consumed
    EXPECT_EQ(output.bytes.substr(0, 16 * 512), volume.bytes.substr(0, 16 * 512));
    EXPECT_EQ(output.bytes.substr(100 * 512, 16 * 512), volume.bytes.substr(100 * 512, 16 * 512));
}

TEST(SnapshotStreamTest, AWishInTheMiddleIsCopiedFirstAndEveryBlockOnce) {
    FakeVolume volume(24);
    MemoryDisk output(24);
    Bitmap unused;
    volume.wishes = {18};  // block 9 at block size 2: window 8-11 first
    resizer::StreamOutSnapshot(&volume, Ranges({0}), false, unused, 2, 12, 4, &output, nullptr,
                               nullptr, nullptr);
    ASSERT_FALSE(output.writes.empty());
    // Sector 18 is in block 9, and with four blocks per read its window is blocks 8 to 11, or
    // sectors 16 to 23. The wish moves the whole window forward, not just its own block.
    EXPECT_EQ(output.writes.front(), (MemoryDisk::Write{16, 8}));
    std::vector<int> copies(24, 0);
    for (const auto& w : output.writes) {
        for (std::uint64_t s = w.first; s < w.first + w.count; ++s) {
            ++copies[s];
        }
    }
    // Counts per sector catch both a window copied twice and one left out once the copying returns
    // to the start. The order of the remaining windows is left open.
    EXPECT_EQ(copies, std::vector<int>(24, 1));
    EXPECT_EQ(output.bytes, volume.bytes);
}

TEST(SnapshotStreamTest, VolumeThatCannotServeTheStreamGivesItsError) {
    struct Case {
        const char* name = nullptr;
        // A plain function pointer, so the lambdas in the table must not capture anything.
        void (*setup)(FakeVolume&) = nullptr;
        unsigned code = 0;
        const char* text = nullptr;  // internal errors only
        unsigned cause = 0;
    };
    const Case cases[] = {
        {.name = "wish for a copied block",
         .setup = [](FakeVolume& v) { v.wishes = {snapshot_volume::kNoWish, 8}; },
         .code = 0x70001,
         .text = "Internal error: start sector is not in uncopied area"},
        {.name = "wish before the block area",
         .setup = [](FakeVolume& v) { v.wishes = {3}; },
         .code = 0x70001,
         .text = "Internal error: start sector is too small"},
        {.name = "buffer below one block",
         .setup = [](FakeVolume& v) { v.maxShared = 8 * 512 - 1; },
         .code = 0x70001,
         .text = "Internal error: shared memory buffer is too small"},
        {.name = "no buffer", .setup = [](FakeVolume& v) { v.allocates = false; }, .code = 0x70002},
        {.name = "next sector refused",
         .setup = [](FakeVolume& v) { v.nextSectorWorks = false; },
         .code = 0x70021},
        {.name = "media read error",
         .setup =
             [](FakeVolume& v) {
                 // Sector 20 is inside the first read, which covers sectors 8 to 39. This case and
                 // the next fail at the same place with the same cause; only the media flag
                 // decides between 0x70003 and 0x70021.
                 v.failAt = 20;
                 v.mediaError = true;
             },
         .code = 0x70003,
         .cause = FILE_READ_ERROR},
        {.name = "snapshot read failure",
         .setup = [](FakeVolume& v) { v.failAt = 20; },
         .code = 0x70021,
         .cause = FILE_READ_ERROR},
    };
    // In the first case the volume has no wish at first, so copying starts at the block area's
    // beginning. The wish for sector 8 that follows then names a block already done. The buffer
    // case allows 4095 bytes where a block needs 4096.
    for (const Case& c : cases) {
        FakeVolume volume(64);
        MemoryDisk output(64);
        // The volume has to be prepared before the stream starts, since a wish or a refusal can
        // matter from the first step on.
        c.setup(volume);
        Bitmap unused;
        try {
            // Blocks of 8 sectors from sector 8; 4 blocks per read.
            resizer::StreamOutSnapshot(&volume, Ranges({8}), false, unused, 8, 7, 4, &output,
                                       nullptr, nullptr, nullptr);
            ADD_FAILURE() << c.name << ": no error";
        } catch (const Common::Error& error) {
            EXPECT_EQ(error.Code(), c.code) << c.name;
            if (c.text != nullptr) {
                std::u16string text;
                error.GetText(text);
                // The messages are plain ASCII, so narrowing each 16-bit character to a char loses
                // nothing.
                EXPECT_EQ(std::string(text.begin(), text.end()), c.text) << c.name;
            }
            EXPECT_EQ(error.Suberror().Code(), c.cause) << c.name;
        }
    }
}

TEST(SnapshotStreamTest, CancelStopsAfterThePiece) {
    FakeVolume volume(64);
    MemoryDisk output(64);
    Bitmap unused;
    // Set from the start, yet one piece is still written.
    volatile bool cancel = true;
    try {
        resizer::StreamOutSnapshot(&volume, Ranges({0}), false, unused, 8, 8, 2, &output, nullptr,
                                   &cancel, nullptr);
        ADD_FAILURE() << "not cancelled";
    } catch (const Common::Error& error) {
        EXPECT_EQ(error.Code(), 0x70022u);
    }
    // A piece is two blocks, or 16 sectors, and the volume would need four of them. One write
    // shows that the flag is looked at after a piece is out, so the output ends on a whole piece.
    EXPECT_EQ(output.writes.size(), 1u);
}

TEST(SnapshotEmulationTest, ReadsThePartitionFromItsDiskAndRefusesWrites) {
    MemoryDisk disk(100);
    disk.bytes = Pattern(100 * 512);
    resizer::PartitionParameters partition;
    partition.disk = &disk;
    // The partition covers disk sectors 30 to 69. The emulation numbers its own sectors from 0, so
    // its last one is 39.
    partition.first_sector = 30;
    partition.sector_count = 40;
    resizer::SnapshotEmulation emulation(partition);
    EXPECT_EQ(emulation.GetMaxAbsSector(), 39u);
    EXPECT_EQ(emulation.GetSectorSize(), 512u);

    MemoryDisk output(40);
    Bitmap unused;
    // The 40 blocks are to fill the output of 40 sectors, so the test relies on the emulation
    // having blocks of one sector. With 16 blocks per read, the last piece has 8.
    resizer::StreamOutSnapshot(&emulation, Ranges({0}), false, unused, emulation.GetBlockSize(),
                               40, 16, &output, nullptr, nullptr, nullptr);
    EXPECT_EQ(output.bytes, disk.bytes.substr(30 * 512, 40 * 512));

    std::string sector(512, 'w');
    // The refusal is returned by IoOp, whereas ReadSnapshot below throws its error.
    const Common::Error write = emulation.IoOp(Fdisk::DISK_OP_WRITE, 0, sector.data(), 1);
    EXPECT_EQ(write.Code(), 0x70001u);
    std::u16string text;
    write.GetText(text);
    EXPECT_EQ(std::string(text.begin(), text.end()), "Internal error: only read is supported");

    // The disk's failure is a media read error, nested.
    try {
        // Sector 90 of the partition is disk sector 120, past the disk's end at 100, so the disk
        // itself fails with a seek error.
        resizer::ReadSnapshot(&emulation, 90, 1, sector.data());
        ADD_FAILURE() << "read past the disk succeeded";
    } catch (const Common::Error& error) {
        EXPECT_EQ(error.Code(), 0x70003u);
        EXPECT_EQ(error.Suberror().Code(), static_cast<unsigned>(FILE_SEEK_ERROR));
    }
}

}  // namespace
