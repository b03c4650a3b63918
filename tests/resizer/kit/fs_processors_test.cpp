/*
 * Tests two operations on partitions described by PartitionParameters: CheckPartitionImage, which
 * must name damage in ext metadata by its code, and ResizeFromImage, which must copy an image only
 * into a partition of the same shape. The check runs on real ext images whose metadata is located
 * with libext2fs and then overwritten at byte offsets; the copy runs between memory disks. Wrapper
 * disks count reads, inject failures and raise the cancel flag that the partition also points to.
 * Damage is written before FileDisk opens the image.
 */
#include "resizer/kit/fs_processors.h"

#include <ext2fs/ext2fs.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "resizer/kit/file_disk.h"
#include "tests/resizer/kit/kit_test_disks.h"
#include "tests/support/ext_image.h"
#include "tests/support/temp_dir.h"

namespace {

using resizer::kit::FileDisk;

// A small ext4 image with a few files, and where its metadata lies.
struct CheckedImage {
    test::TempDir dir{"qva_check"};
    std::string image = dir / "fs.img";
    std::uint64_t blockSize = 0;
    std::uint64_t descriptors = 0;  // byte offset of the group descriptors
    std::uint64_t blockBitmap = 0;  // byte offsets of group 0's bitmaps
    std::uint64_t inodeBitmap = 0;

    void Make() {
        const std::string folder = dir / "tree";
        ASSERT_EQ(::mkdir(folder.c_str(), 0755), 0);
        std::ofstream(folder + "/a.txt") << "some data";
        ASSERT_NO_FATAL_FAILURE(test_ext::MakeExtImage(folder, image, "8M"));
        ext2_filsys fs = nullptr;
        ASSERT_EQ(ext2fs_open(image.c_str(), 0, 0, 0, unix_io_manager, &fs), 0);
        blockSize = fs->blocksize;
        // The descriptors start in the block after the superblock's. With 1024-byte blocks
        // s_first_data_block is 1, giving 2 * 1024 = 2048; with 4096-byte blocks it is 0, giving
        // 4096.
        descriptors = (fs->super->s_first_data_block + 1) * blockSize;
        blockBitmap = ext2fs_block_bitmap_loc(fs, 0) * blockSize;
        inodeBitmap = ext2fs_inode_bitmap_loc(fs, 0) * blockSize;
        ext2fs_close_free(&fs);
    }
    void Overwrite(std::uint64_t offset, const std::string& bytes) {
        // Opening with both in and out keeps the existing contents; out alone would empty the
        // image first. The stream closes on return, so the bytes are in the file before the next
        // open.
        std::fstream file(image, std::ios::binary | std::ios::in | std::ios::out);
        file.seekp(static_cast<std::streamoff>(offset));
        file << bytes;
    }
    // Describes the whole disk as one partition. The disk is only borrowed, and cancel is left for
    // the caller to set.
    resizer::PartitionParameters Partition(Fdisk::SimpleDisk* disk, std::uint32_t type) {
        resizer::PartitionParameters p;
        p.disk = disk;
        p.first_sector = 0;
        p.sector_count = static_cast<std::uint32_t>(disk->GetMaxAbsSector() + 1);
        p.type = type;
        return p;
    }
};

TEST(CheckPartitionImage, CleanPassesDamageIsNamed) {
    // The ext damages have their own codes, except that a missing superblock shares 0x70011 with
    // broken descriptors. The NTFS and FAT32 rows reuse damage that fails in the ext rows, so
    // their 0 shows that the type decides whether anything is checked.
    const struct {
        const char* name;
        std::uint32_t type;
        int damage;  // 0 none, 1 descriptors, 2 block bitmap, 3 inode bitmap, 4 no superblock
        unsigned code;
    } cases[] = {
        {.name = "clean ext3", .type = resizer::FS_EXT3, .damage = 0, .code = 0},
        {.name = "clean ext2", .type = resizer::FS_EXT2, .damage = 0, .code = 0},
        {.name = "descriptors", .type = resizer::FS_EXT3, .damage = 1, .code = 0x70011},
        {.name = "block bitmap", .type = resizer::FS_EXT3, .damage = 2, .code = 0x70016},
        {.name = "inode bitmap", .type = resizer::FS_EXT3, .damage = 3, .code = 0x70017},
        {.name = "no superblock", .type = resizer::FS_EXT2, .damage = 4, .code = 0x70011},
        // Other file systems pass unchecked, whatever the sectors hold.
        {.name = "ntfs", .type = resizer::FS_NTFS, .damage = 4, .code = 0},
        {.name = "fat32", .type = resizer::FS_FAT32, .damage = 2, .code = 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CheckedImage image;
        ASSERT_NO_FATAL_FAILURE(image.Make());
        switch (c.damage) {
            case 1:  // group 0's block bitmap at block 0: outside its group
                // The first four bytes of a descriptor are the low half of the block bitmap's
                // block number.
                image.Overwrite(image.descriptors, std::string(4, '\0'));
                break;
            case 2:
                // Byte 100 covers bits 800 to 815. Both new bytes mix set and clear bits, so they
                // disagree with a run of blocks that is all used or all free.
                image.Overwrite(image.blockBitmap + 100, "\x5A\xA5");
                break;
            case 3:
                image.Overwrite(image.inodeBitmap + 1, "\x5A\xA5");
                break;
            case 4:
                // The superblock takes 1024 bytes at offset 1024, whatever the block size.
                image.Overwrite(1024, std::string(1024, '\0'));
                break;
            default:
                break;
        }
        std::unique_ptr<FileDisk> disk;
        ASSERT_EQ(FileDisk::Open(image.image.c_str(), FileDisk::Access::kReadOnly, disk).Code(), 0u);
        auto partition = image.Partition(disk.get(), c.type);
        EXPECT_EQ(resizer::kit::CheckPartitionImage(partition).Code(), c.code);
    }
}

TEST(CheckPartitionImage, CancelAndDeviceFailuresWin) {
    CheckedImage image;
    ASSERT_NO_FATAL_FAILURE(image.Make());
    std::unique_ptr<FileDisk> disk;
    ASSERT_EQ(FileDisk::Open(image.image.c_str(), FileDisk::Access::kReadOnly, disk).Code(), 0u);

    // How many reads a whole check takes.
    kit_test::WatchedDisk counting(*disk);
    auto whole = image.Partition(&counting, resizer::FS_EXT3);
    ASSERT_EQ(resizer::kit::CheckPartitionImage(whole).Code(), 0u);
    const unsigned reads = counting.reads;
    // The cases below rely on this: cancelling at read 2 must leave at least one read to come, and
    // reads - 1 must not fall to 0, which turns the trigger off.
    ASSERT_GE(reads, 3u);

    // The triggers count reads from 1. If a whole check took 9 reads, the late cancel would come
    // at read 8, with one still to go, and the late failure at read 9.
    const struct {
        const char* name;
        bool cancelBefore;
        unsigned cancelAt;
        unsigned failAt;
        unsigned code;
    } cases[] = {
        {.name = "cancelled before", .cancelBefore = true, .cancelAt = 0, .failAt = 0, .code = 0x70022},
        {.name = "cancelled while reading", .cancelBefore = false, .cancelAt = 2, .failAt = 0, .code = 0x70022},
        {.name = "cancelled before the last read", .cancelBefore = false, .cancelAt = reads - 1, .failAt = 0, .code = 0x70022},
        {.name = "first read fails", .cancelBefore = false, .cancelAt = 0, .failAt = 1, .code = 0x70020},
        {.name = "last read fails", .cancelBefore = false, .cancelAt = 0, .failAt = reads, .code = 0x70020},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // One flag with two users: the watcher raises it during a read, and the check sees it
        // through partition. It is new for each case, so no case inherits a cancel.
        volatile bool cancel = c.cancelBefore;
        kit_test::WatchedDisk watched(*disk);
        watched.cancel = &cancel;
        watched.cancelAt = c.cancelAt;
        watched.failAt = c.failAt;
        auto partition = image.Partition(&watched, resizer::FS_EXT3);
        partition.cancel = &cancel;
        EXPECT_EQ(resizer::kit::CheckPartitionImage(partition).Code(), c.code);
    }
}

TEST(ResizeFromImage, OnlyTheImagesOwnShapeIsCopied) {
    kit_test::MemoryDisk source(64);
    for (std::size_t i = 0; i < source.bytes.size(); ++i) {
        source.bytes[i] = static_cast<unsigned char>(i * 13 + 1);
    }
    resizer::PartitionParameters image;
    image.disk = &source;
    image.sector_count = 64;
    image.type = resizer::FS_EXT3;

    // The first row is the baseline and each other row changes one field of it. Even a target one
    // sector larger, which has room for the image, is refused.
    const struct {
        const char* name;
        std::uint32_t targetType;
        std::uint32_t targetSectors;
        std::uint32_t targetSectorSize;
        bool failWrites;
        bool cancel;
        unsigned code;
    } cases[] = {
        {.name = "same shape", .targetType = resizer::FS_EXT3, .targetSectors = 64, .targetSectorSize = 512, .failWrites = false, .cancel = false, .code = 0},
        {.name = "other type", .targetType = resizer::FS_EXT2, .targetSectors = 64, .targetSectorSize = 512, .failWrites = false, .cancel = false, .code = 0x70008},
        {.name = "larger", .targetType = resizer::FS_EXT3, .targetSectors = 65, .targetSectorSize = 512, .failWrites = false, .cancel = false, .code = 0x70008},
        {.name = "smaller", .targetType = resizer::FS_EXT3, .targetSectors = 63, .targetSectorSize = 512, .failWrites = false, .cancel = false, .code = 0x70008},
        {.name = "other sector size", .targetType = resizer::FS_EXT3, .targetSectors = 64, .targetSectorSize = 4096, .failWrites = false, .cancel = false, .code = 0x70008},
        {.name = "failing target", .targetType = resizer::FS_EXT3, .targetSectors = 64, .targetSectorSize = 512, .failWrites = true, .cancel = false, .code = 0x70004},
        {.name = "cancelled", .targetType = resizer::FS_EXT3, .targetSectors = 64, .targetSectorSize = 512, .failWrites = false, .cancel = true, .code = 0x70022},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The target partition starts at sector 10 of a larger device.
        kit_test::MemoryDisk device(10 + 70, c.targetSectorSize);
        device.failWrites = c.failWrites;
        volatile bool cancel = c.cancel;
        resizer::PartitionParameters target;
        target.disk = &device;
        target.first_sector = 10;
        target.sector_count = c.targetSectors;
        target.cancel = &cancel;
        // The wanted type travels in format; target.type is not set here.
        resizer::FormatParameters format;
        format.type = c.targetType;
        const Common::Error error = resizer::kit::ResizeFromImage(image, target, format);
        EXPECT_EQ(error.Code(), c.code);
        // The window starts at the target's first byte, 5120 with 512-byte sectors or 40960 with
        // 4096-byte ones, and is as long as the source whatever the target's size.
        const auto written = std::vector<unsigned char>(device.bytes.begin() + 10 * c.targetSectorSize,
                                                        device.bytes.begin() + 10 * c.targetSectorSize + source.bytes.size());
        if (c.code == 0) {
            EXPECT_EQ(written, source.bytes);
        } else {
            // Refused, failed and cancelled runs must leave these bytes as they were, so the shape
            // and the cancel flag have to be checked before the first write.
            EXPECT_EQ(written, std::vector<unsigned char>(source.bytes.size(), 0));
        }
        if (c.failWrites) {
            EXPECT_EQ(error.Suberror().Code(), 0x70015u);
        }
    }
}

}  // namespace
