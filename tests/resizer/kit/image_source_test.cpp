// The kit's side of imaging: a source described as one partition (ext by its
// blocks only when they cover it exactly) and the used blocks of its file
// system as libext2fs reports them.
#include "resizer/kit/image_source.h"

#include <ext2fs/ext2fs.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "tests/support/ext_image.h"
#include "tests/support/temp_dir.h"

namespace {

using resizer::kit::FileDisk;

// The image path is built from the temporary directory in a member initializer, so dir has to stay
// declared before image.
struct SourceImage {
    test::TempDir dir{"qva_image_source"};
    std::string image = dir / "fs.img";

    // Returns void because the ASSERT macros leave the function with a bare return. That ends only
    // Make, so callers wrap the call in ASSERT_NO_FATAL_FAILURE to stop the test as well.
    void Make() {
        const std::string folder = dir / "tree";
        ASSERT_EQ(::mkdir(folder.c_str(), 0755), 0);
        std::ofstream(folder + "/data.bin") << std::string(500000, 'x');
        ASSERT_NO_FATAL_FAILURE(test_ext::MakeExtImage(folder, image, "8M"));
    }
    // A function that returns a value cannot use ASSERT, so a failed open is only recorded here
    // and callers check the pointer before using it.
    std::unique_ptr<FileDisk> Open() const {
        std::unique_ptr<FileDisk> disk;
        EXPECT_EQ(resizer::kit::OpenImageSource(image.c_str(), disk).Code(), 0u);
        return disk;
    }
};

TEST(ImageSourceTest, AnExtDeviceIsDescribedByItsBlocksAndItsUsedBlocksCounted) {
    SourceImage source;
    ASSERT_NO_FATAL_FAILURE(source.Make());
    auto disk = source.Open();
    ASSERT_NE(disk, nullptr);
    resizer::PartitionParameters partition;
    ASSERT_EQ(resizer::kit::DescribeWholeDevice(*disk, partition).Code(), 0u);
    EXPECT_EQ(partition.type, resizer::FS_EXT3);
    EXPECT_EQ(partition.block_size, 2u);  // 1 KiB blocks of an 8 MiB file system
    // 8 MiB in sectors of 512 bytes: 8388608 / 512 = 16384, or 8192 blocks of two sectors each.
    EXPECT_EQ(partition.sector_count, 16384u);
    EXPECT_FALSE(partition.checked);

    resizer::NumberArray ranges;
    resizer::Bitmap used;
    ASSERT_EQ(resizer::kit::GetExtBitmap(partition, ranges, used, true).Code(), 0u);
    ASSERT_EQ(ranges.Size(), 1u);
    EXPECT_EQ(ranges[0], 0u);
    // One bit per 1 KiB block, not per sector.
    ASSERT_EQ(used.HighBound(), 8192u);
    ext2_filsys fs = nullptr;
    ASSERT_EQ(ext2fs_open(source.image.c_str(), 0, 0, 0, unix_io_manager, &fs), 0);
    // The boot block before the first data block counts as used.
    const std::uint64_t expected = ext2fs_blocks_count(fs->super) -
                                   ext2fs_free_blocks_count(fs->super);
    ext2fs_close_free(&fs);
    EXPECT_EQ(used.Count(0, used.HighBound()), expected);
    EXPECT_TRUE(used[0]);

    // With the last argument false the file system's free blocks are marked too, so the count
    // equals the bound of 8192.
    ASSERT_EQ(resizer::kit::GetExtBitmap(partition, ranges, used, false).Code(), 0u);
    EXPECT_EQ(used.Count(0, used.HighBound()), 8192u);
}

TEST(ImageSourceTest, SectorsOutsideTheBlocksMakeTheDeviceGoSectorBySector) {
    SourceImage source;
    ASSERT_NO_FATAL_FAILURE(source.Make());
    // One more sector makes 16385, an odd number that blocks of two sectors cannot cover exactly.
    // The file system inside is untouched, so only the size decides the outcome. The temporary
    // stream closes at the end of the statement, before the image is opened.
    std::ofstream(source.image, std::ios::binary | std::ios::app) << std::string(512, 't');
    auto disk = source.Open();
    ASSERT_NE(disk, nullptr);
    resizer::PartitionParameters partition;
    ASSERT_EQ(resizer::kit::DescribeWholeDevice(*disk, partition).Code(), 0u);
    EXPECT_EQ(partition.type, resizer::FS_NONE);
    EXPECT_EQ(partition.block_size, 1u);
    EXPECT_EQ(partition.sector_count, 16385u);
}

}  // namespace
