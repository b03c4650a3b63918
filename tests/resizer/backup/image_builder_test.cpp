// The image builder: archives it writes read back through the reader and its
// check; disk ranges, points, second closes, the decisions that make a
// partition go sector by sector or be checked again, and sources the list
// cannot describe.
#include "resizer/backup/image_builder.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "fake_volume.h"
#include "memory_disk.h"
#include "resizer/backup/disk_kit_hooks.h"
#include "resizer/backup/image_reader.h"
#include "resizer/library/reserror.h"
#include "tests/file/memory_file.h"

namespace {

using resizer_test::FakeVolume;
using resizer_test::MemoryDisk;
using resizer_test::Pattern;

// The archive's bytes stay readable after the builder deleted its file.
int g_builderFilesDeleted = 0;
// The destructor counts deletions, which lets a test see that a file handed over as a raw pointer
// was deleted.
class ArchiveFile final : public file_test::memory_file {
  public:
    using memory_file::memory_file;
    ~ArchiveFile() override { ++g_builderFilesDeleted; }
    // Puts the file into an error state before a builder receives it.
    void Fail(unsigned code) { SetError(LINE_TAG, code); }
};

struct Built {
    std::shared_ptr<std::string> bytes = std::make_shared<std::string>();
    // Create returns the new builder through this pointer. Ownership passes to the unique pointer
    // below, so it must not be deleted here.
    BackupImageBuilder* raw = nullptr;
    std::unique_ptr<BackupImageBuilder> builder;

    // Starts an archive with chunks of 16 sectors. The file is handed to Create as a raw pointer
    // and is not deleted here, whether Create succeeds or not.
    explicit Built(std::int32_t type = BackupImageBuilderBase::kIncremental) {
        EXPECT_EQ(BackupImageBuilder::Create(
                      new ArchiveFile(file_test::memory_file::shared_bytes{bytes}), raw)
                      .Code(),
                  0u);
        builder.reset(raw);
        BackupImageBuilderBase::Parameters p;
        BackupImageBuilderBase::GetDefaultParameters(p);
        p.backup_type = type;
        p.chunk_size = 16 * 512;
        builder->SetParameters(p);
    }
    // May be called between two closes: it opens a separate file on the current bytes and leaves
    // the builder alone. The archive check runs here, so tests that read back also verify the
    // whole archive.
    std::unique_ptr<BackupImageReader> Read() const {
        std::unique_ptr<BackupImageReader> reader;
        EXPECT_EQ(
            BackupImageReader::Create(std::make_unique<file_test::memory_file>(*bytes), &reader)
                .Code(),
            0u);
        if (reader != nullptr) {
            EXPECT_EQ(reader->CheckArchive(nullptr, nullptr).Code(), 0u);
        }
        return reader;
    }
};

// The caller gives the length, because a disk image may report more sectors than it stores and a
// read beyond the stored ones fails.
std::string ReadDevice(Fdisk::SimpleDisk& device, std::uint64_t sectors) {
    std::string out(sectors * 512, '\0');
    EXPECT_EQ(device.IoOp(Fdisk::DISK_OP_READ, 0, out.data(), sectors).Code(), 0u);
    return out;
}

// A partition without a file system, which is imaged sector by sector. The sum of first and count
// is not checked, and the test for oversized sources relies on being able to pass one that exceeds
// 32 bits.
resizer::PartitionParameters PartitionOn(Fdisk::SimpleDisk* disk, std::uint32_t first,
                                         std::uint32_t count) {
    resizer::PartitionParameters p;
    p.disk = disk;
    p.sector_size = 512;
    p.first_sector = first;
    p.sector_count = count;
    p.image_sectors = count;
    p.type = resizer::FS_NONE;
    return p;
}

TEST(ImageBuilderTest, CreateConsumesAFileItCannotUse) {
    // A non-null start value that is not dereferenced. It makes the later comparison with nullptr
    // prove that Create clears the pointer when it fails.
    BackupImageBuilder* builder = reinterpret_cast<BackupImageBuilder*>(1);
    EXPECT_EQ(BackupImageBuilder::Create(nullptr, builder).Code(), 0x70004u);
    EXPECT_EQ(builder, nullptr);

    g_builderFilesDeleted = 0;
    auto* file = new ArchiveFile();
    file->Fail(FILE_NOT_READY);
    const Common::Error error = BackupImageBuilder::Create(file, builder);
    EXPECT_EQ(error.Code(), 0x70004u);
    // The outer code is the same as for a missing file; the reason the file gave is kept as the
    // suberror.
    EXPECT_EQ(error.Suberror().Code(), static_cast<unsigned>(FILE_NOT_READY));
    EXPECT_EQ(builder, nullptr);
    // One deletion: a failed Create has taken the file, so the caller must not delete it again.
    EXPECT_EQ(g_builderFilesDeleted, 1);
}

TEST(ImageBuilderTest, DiskRangesAreSortedAndMergedBeforeImaging) {
    MemoryDisk disk(64);
    disk.bytes = Pattern(64 * 512);
    resizer::HardDiskParameters params;
    params.sector_size = 512;
    params.last_sector = 63;
    Built built;
    // Pairs of first sector and count, out of order on purpose. Sorted they cover 0 to 9, 10 to 14
    // and 12 to 21, which merge into 0 to 21; the pair 30, 0 adds nothing. That gives 22 sectors,
    // where adding up the counts would give 25. The argument 4 in the call counts pairs, not
    // numbers.
    const unsigned ranges[] = {10, 5, 0, 10, 12, 10, 30, 0};
    ASSERT_EQ(built.builder->BackupHardDisk(params, &disk, ranges, 4, nullptr, nullptr, true).Code(),
              0u);
    ASSERT_EQ(built.builder->Close().Code(), 0u);

    auto reader = built.Read();
    ASSERT_NE(reader, nullptr);
    ASSERT_EQ(reader->GetImagesCount(), 2u);
    resizer::HardDiskParameters stored;
    ASSERT_EQ(reader->GetDiskImageParameters(1, stored).Code(), 0u);
    EXPECT_EQ(stored.stored_sectors, 22u);
    auto device = reader->GetVirtualDisk(1);
    ASSERT_NE(device, nullptr);
    // The virtual disk keeps the size of the source, 64 sectors, although 22 are stored.
    EXPECT_EQ(device->GetMaxAbsSector(), 63u);
    EXPECT_TRUE(ReadDevice(*device, 22) == disk.bytes.substr(0, 22 * 512));
    std::string sector(512, '\0');
    // Sector 22 is the first one past the merged range. Reading it must report an error instead of
    // passing off made-up contents as the disk's.
    EXPECT_NE(device->IoOp(Fdisk::DISK_OP_READ, 22, sector.data(), 1).Code(), 0u);  // not stored
}

TEST(ImageBuilderTest, NoRangesStillGiveAPointAndAnEmptyDiskRecord) {
    resizer::HardDiskParameters params;
    params.sector_size = 512;
    params.last_sector = 63;
    Built built;
    const unsigned empty[] = {5, 0};
    // With a range count of 0 no disk is needed, so nullptr is accepted here.
    ASSERT_EQ(built.builder->BackupHardDisk(params, nullptr, empty, 0, nullptr, nullptr, false)
                  .Code(),
              0u);
    ASSERT_EQ(built.builder->Close().Code(), 0u);
    auto reader = built.Read();
    ASSERT_NE(reader, nullptr);
    ASSERT_EQ(reader->GetImagesCount(), 2u);
    EXPECT_EQ(reader->GetImageType(0), BackupImageReader::kPointInTime);
    EXPECT_EQ(reader->GetImageType(1), BackupImageReader::kHardDisk);
    EXPECT_EQ(reader->ArchiveSize(), 0u);  // nothing before the list
    resizer::HardDiskParameters stored;
    ASSERT_EQ(reader->GetDiskImageParameters(1, stored).Code(), 0u);
    EXPECT_EQ(stored.stored_sectors, 0u);
}

TEST(ImageBuilderTest, TwoPartitionsShareOnePointAndASecondCloseIsWhatReadersUse) {
    MemoryDisk disk(300);
    disk.bytes = Pattern(300 * 512);
    Built built;
    auto first = PartitionOn(&disk, 10, 100);
    // 77 sectors are four chunks of 16 and a rest of 13, so the last chunk is a short one.
    auto second = PartitionOn(&disk, 150, 77);  // not whole chunks
    ASSERT_EQ(built.builder->BackupPartition(first, {}, nullptr, true).Code(), 0u);
    ASSERT_EQ(built.builder->BackupPartition(second, {}, nullptr, true).Code(), 0u);
    ASSERT_EQ(built.builder->Close().Code(), 0u);
    {
        // Reads the archive after the first Close while the builder stays open for more. The
        // reader is gone before the third partition is added.
        auto reader = built.Read();
        ASSERT_NE(reader, nullptr);
        ASSERT_EQ(reader->GetImagesCount(), 3u);
        EXPECT_EQ(reader->GetImageType(0), BackupImageReader::kPointInTime);
        EXPECT_EQ(reader->GetBackupType(0), 0u);  // an archive's first point is full
        for (const auto& [index, params] : {std::pair{1u, first}, std::pair{2u, second}}) {
            resizer::PartitionParameters stored;
            resizer::ExtraPartitionParameters extra;
            ASSERT_EQ(reader->GetImageParameters(index, stored, extra).Code(), 0u);
            EXPECT_TRUE(extra.sector_by_sector);  // type none
            EXPECT_EQ(stored.first_sector, params.first_sector);
            auto device = reader->GetVirtualPartition(index);
            ASSERT_NE(device, nullptr);
            EXPECT_TRUE(ReadDevice(*device, params.sector_count) ==
                        disk.bytes.substr(params.first_sector * 512, params.sector_count * 512));
        }
    }
    // Imaging goes on after a Close with the same builder. The partition joins the existing point
    // and becomes entry 3, and the next Close supplies the list that a reader then finds.
    auto third = PartitionOn(&disk, 0, 40);
    ASSERT_EQ(built.builder->BackupPartition(third, {}, nullptr, false).Code(), 0u);
    ASSERT_EQ(built.builder->Close().Code(), 0u);
    auto reader = built.Read();
    ASSERT_NE(reader, nullptr);
    EXPECT_EQ(reader->GetImagesCount(), 4u);  // still one point
    auto device = reader->GetVirtualPartition(3);
    ASSERT_NE(device, nullptr);
    EXPECT_TRUE(ReadDevice(*device, 40) == disk.bytes.substr(0, 40 * 512));
}

// Holds done and total alternately, one pair per call, so the done value of the last call is at
// size() - 2. It is global because the callback is a plain function, and must be cleared before
// use.
std::vector<unsigned> g_builderProgress;
void RecordBuilderProgress(unsigned done, unsigned total) {
    g_builderProgress.push_back(done);
    g_builderProgress.push_back(total);
}

TEST(ImageBuilderTest, ProgressReachesTheTotalAndACancelStopsTheImaging) {
    MemoryDisk disk(400);
    disk.bytes = Pattern(400 * 512);
    {
        g_builderProgress.clear();
        Built built;
        auto partition = PartitionOn(&disk, 0, 400);
        ASSERT_EQ(built.builder->BackupPartition(partition, {}, RecordBuilderProgress, false)
                      .Code(),
                  0u);
        // Four values are two calls, the least that can show both a start at 0 and an end at the
        // total. It is fatal because the elements are indexed next.
        ASSERT_GE(g_builderProgress.size(), 4u);
        EXPECT_EQ(g_builderProgress[0], 0u);
        EXPECT_EQ(g_builderProgress[1], 400u);
        EXPECT_EQ(g_builderProgress[g_builderProgress.size() - 2], 400u);
    }
    // Set before imaging begins, so both calls below must notice it on their own and stop with the
    // same code, for a partition as well as for a disk.
    volatile bool cancel = true;
    {
        Built built;
        auto partition = PartitionOn(&disk, 0, 400);
        partition.cancel = &cancel;
        EXPECT_EQ(built.builder->BackupPartition(partition, {}, nullptr, false).Code(), 0x70022u);
    }
    {
        Built built;
        resizer::HardDiskParameters params;
        params.sector_size = 512;
        params.last_sector = 399;
        const unsigned ranges[] = {0, 400};
        EXPECT_EQ(
            built.builder->BackupHardDisk(params, &disk, ranges, 1, &cancel, nullptr, false).Code(),
            0x70022u);
    }
}

// A kit that knows "ext2" as blocks of 8 sectors, the odd ones used, and
// counts its checks.
int g_checks = 0;
// What the next check will return. The success value is also the one that lets CountedCheck mark
// the partition as checked.
Common::Error g_checkAnswer;
// Marks the partition as checked only when the prepared answer is success, so a failed or
// cancelled check leaves the mark as it was.
Common::Error CountedCheck(resizer::PartitionParameters& partition) {
    ++g_checks;
    if (g_checkAnswer.Code() == 0) {
        partition.checked = true;
    }
    return g_checkAnswer;
}
// Marks blocks 1, 3, 5 and so on as used. A chunk of 16 sectors holds two blocks of 8, so each
// whole chunk has one block that must come back and one free block that must read as zeros.
Common::Error OddBlocks(resizer::PartitionParameters& partition, resizer::NumberArray& ranges,
                        resizer::Bitmap& used, bool) {
    ranges.Add(0);
    used.Init(partition.sector_count / partition.block_size);
    for (unsigned b = 1; b < used.HighBound(); b += 2) {
        used.Set(b);
    }
    return Common::Success;
}

// Installs the hooks for each test and removes them afterwards, since they are global and other
// tests expect none. The counter and the prepared answer are globals too and are reset here, so
// the order of the tests does not matter.
class ImageBuilderKitTest : public ::testing::Test {
  protected:
    void SetUp() override {
        resizer::DiskKitHooks hooks;
        hooks.checkPartitionImage = &CountedCheck;
        hooks.getBitmap = &OddBlocks;
        resizer::SetDiskKitHooks(hooks);
        g_checks = 0;
        g_checkAnswer = Common::Success;
    }
    void TearDown() override { resizer::SetDiskKitHooks({}); }
};

// A row changes only what differs from a checked partition on a locked snapshot whose write
// counter still matches. A counter of 5 against a flat_value of 0 means writes since the
// parameters were filled, so one check is due. If that check fails, the backup still succeeds, but
// the bitmap is not relied on and the partition goes sector by sector.
TEST_F(ImageBuilderKitTest, SectorBySectorAndTheSecondCheckFollowTheSnapshotsState) {
    struct Case {
        const char* name = nullptr;
        std::uint32_t type = resizer::FS_EXT2;
        bool sector_by_sector = false;  // asked
        bool checked = true;
        std::uint64_t flat_value = 0;  // counter when the parameters were filled
        bool locked = true;
        std::uint64_t counter = 0;
        bool check_fails = false;
        int checks = 0;                // expected
        bool imaged_sector_by_sector = false;
    };
    const Case cases[] = {
        {.name = "checked, counter unchanged"},
        {.name = "counter changed: checked again", .counter = 5, .checks = 1},
        {.name = "counter changed, check fails", .counter = 5, .check_fails = true, .checks = 1,
         .imaged_sector_by_sector = true},
        {.name = "not locked: not checked here", .locked = false},
        {.name = "not checked", .checked = false, .checks = 1},
        {.name = "asked sector by sector", .sector_by_sector = true,
         .imaged_sector_by_sector = true},
        {.name = "type none", .type = resizer::FS_NONE, .imaged_sector_by_sector = true},
    };
    for (const Case& c : cases) {
        // The fixture resets the counter once per test, not once per row.
        g_checks = 0;
        g_checkAnswer = c.check_fails ? resizer::Error(resizer::ERR_CorruptBlockBitmap)
                                      : Common::Success;
        FakeVolume volume(256);
        volume.locked = c.locked;
        volume.writeCounter = c.counter;
        resizer::PartitionParameters partition = PartitionOn(&volume, 0, 256);
        partition.type = c.type;
        partition.block_size = 8;
        partition.checked = c.checked;
        // The counter value the caller saw when it filled in the parameters; the builder's view of
        // the snapshot comes from volume.writeCounter.
        partition.flat_value = c.flat_value;
        resizer::ExtraPartitionParameters extra;
        extra.sector_by_sector = c.sector_by_sector;
        Built built;
        ASSERT_EQ(built.builder->BackupPartition(&volume, partition, extra, nullptr, false).Code(),
                  0u)
            << c.name;
        ASSERT_EQ(built.builder->Close().Code(), 0u) << c.name;
        EXPECT_EQ(g_checks, c.checks) << c.name;

        auto reader = built.Read();
        ASSERT_NE(reader, nullptr) << c.name;
        resizer::PartitionParameters stored;
        resizer::ExtraPartitionParameters storedExtra;
        ASSERT_EQ(reader->GetImageParameters(1, stored, storedExtra).Code(), 0u) << c.name;
        // The stored flag must show how the partition was really imaged, which can differ from
        // what the caller asked for when a check fails.
        EXPECT_EQ(storedExtra.sector_by_sector, c.imaged_sector_by_sector) << c.name;
        auto device = reader->GetVirtualPartition(1);
        ASSERT_NE(device, nullptr) << c.name;
        const std::string back = ReadDevice(*device, 256);
        // 256 sectors in blocks of 8 are 32 blocks. Sector by sector they all come back; through
        // the bitmap the odd ones do, and the even ones must be zeros although the volume has
        // pattern bytes there.
        for (unsigned b = 0; b < 32; ++b) {
            const bool kept = c.imaged_sector_by_sector || b % 2 == 1;
            const std::string expected =
                kept ? volume.bytes.substr(b * 8 * 512, 8 * 512) : std::string(8 * 512, '\0');
            EXPECT_TRUE(back.substr(b * 8 * 512, 8 * 512) == expected) << c.name << " block " << b;
        }
    }
}

// A cancelled check differs from a failed one: it does not fall back to sector by sector, and the
// call returns the cancel code. The point has already been started by then, so Close still
// succeeds and lists it alone.
TEST_F(ImageBuilderKitTest, ACancelledCheckImagesNothing) {
    g_checkAnswer = resizer::Error(resizer::ERR_Canceled);
    FakeVolume volume(64);
    volume.writeCounter = 9;
    resizer::PartitionParameters partition = PartitionOn(&volume, 0, 64);
    partition.type = resizer::FS_EXT2;
    partition.block_size = 8;
    Built built;
    EXPECT_EQ(built.builder->BackupPartition(&volume, partition, {}, nullptr, false).Code(),
              0x70022u);
    ASSERT_EQ(built.builder->Close().Code(), 0u);
    auto reader = built.Read();
    ASSERT_NE(reader, nullptr);
    EXPECT_EQ(reader->GetImagesCount(), 1u);  // the point, no partition
}

TEST(ImageBuilderTest, SourcesBeyond32BitSectorsAreRefusedBeforeAnythingIsWritten) {
    // Left unfilled because the pattern for 2^32 sectors would take 2^41 bytes. The refusal must
    // therefore come before the volume is read.
    FakeVolume huge(std::uint64_t{1} << 32, false);
    MemoryDisk disk(16);
    struct Case {
        const char* name;
        std::function<Common::Error(BackupImageBuilder&)> run;
    };
    const Case cases[] = {
        {"partition end past 32 bits",
         [&](BackupImageBuilder& b) {
             // 0xFFFFFF00 + 0x200 is 0x100000100. Cut to 32 bits it would look like 0x100, a
             // harmless small end, so the sum has to be made in a wider type to be refused.
             auto p = PartitionOn(&disk, 0xFFFFFF00u, 0x200);
             return b.BackupPartition(p, {}, nullptr, false);
         }},
        {"snapshot of 2^32 sectors",
         [&](BackupImageBuilder& b) {
             // The end of this partition, 0xFFFFFFFF, still fits in 32 bits, unlike in the row
             // before; what goes past the limit is the number of sectors of the snapshot.
             auto p = PartitionOn(&huge, 0, 0xFFFFFFFFu);
             return b.BackupPartition(&huge, p, {}, nullptr, false);
         }},
        {"disk of 2^32 sectors",
         [&](BackupImageBuilder& b) {
             resizer::HardDiskParameters d;
             d.sector_size = 512;
             d.last_sector = std::uint64_t{1} << 32;
             // The range is small and valid by itself, so the refusal has to come from
             // last_sector.
             const unsigned ranges[] = {0, 8};
             return b.BackupHardDisk(d, &disk, ranges, 1, nullptr, nullptr, false);
         }},
        {"disk range past 32 bits",
         [&](BackupImageBuilder& b) {
             resizer::HardDiskParameters d;
             d.sector_size = 512;
             d.last_sector = 15;
             // Here the disk size is fine and the range is not: 0xFFFFFFF0 + 0x20 is 0x100000010,
             // which would wrap to 16, exactly the sector count of this disk.
             const unsigned ranges[] = {0xFFFFFFF0u, 0x20};
             return b.BackupHardDisk(d, &disk, ranges, 1, nullptr, nullptr, false);
         }},
    };
    for (const Case& c : cases) {
        Built built;
        EXPECT_EQ(c.run(*built.builder).Code(), 0x70006u) << c.name;
        // An empty archive shows that the source was refused before a header or a chunk went out.
        EXPECT_TRUE(built.bytes->empty()) << c.name;
        // Not even the point: there is nothing to list.
        EXPECT_NE(built.builder->Close().Code(), 0u) << c.name;
    }
}

}  // namespace
