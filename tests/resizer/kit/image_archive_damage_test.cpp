// Fixed-seed loops of cuts and flips over small forged archives of an ext4
// partition and a disk, and of the same file system as random-access images
// (one built on another, one of old-format references): the reader, every
// sector of every image, the check, the mount and the walk give errors or
// data, never a crash, a hang or a write outside a target (ASan/UBSan run
// them).
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <iterator>
#include <random>
#include <string>

#include "fuzz/image_archive_walk.h"
#include "tests/support/ext_image.h"
#include "tests/support/image_forge.h"
#include "tests/support/temp_dir.h"

namespace {

TEST(ImageArchiveDamage, CutsAndFlipsGiveErrorsOrData) {
    test::TempDir dir{"qva_archive_damage"};
    const std::string folder = dir / "tree";
    ASSERT_EQ(::mkdir(folder.c_str(), 0755), 0);
    ASSERT_EQ(::mkdir((folder + "/dir").c_str(), 0755), 0);
    std::ofstream(folder + "/a.txt") << "hello";
    std::ofstream(folder + "/dir/b.bin") << std::string(9000, 'b');
    ASSERT_EQ(::symlink("a.txt", (folder + "/link").c_str()), 0);
    const std::string image = dir / "fs.img";
    ASSERT_NO_FATAL_FAILURE(test_ext::MakeExtImage(folder, image, "128K"));
    std::ifstream in(image, std::ios::binary);
    test_support::ImageForge forge;
    forge.AddPoint(1700000000, 0, test_support::Bocu1(u"damage"), 0);
    test_support::ForgedDisk disk;
    disk.image = std::string(16 * 512, '\0');
    disk.image.replace(512, 4, "disk");
    forge.AddDisk(disk);
    test_support::ForgedPartition partition;
    partition.image.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    partition.params.type = resizer::FS_EXT3;
    partition.geometry.block_size = 2;
    partition.geometry.chunk_blocks = 16;
    forge.AddPartition(partition);
    const std::string clean = forge.Finish();

    // The clean archive mounts and shows its items (a.txt, dir, dir/b.bin,
    // link, lost+found): the loop below starts from something real.
    EXPECT_EQ(fuzz_ext::ExerciseArchive(clean), 5u);

    std::mt19937_64 random(4242);
    // The loop ends at its count or its time, whichever comes first.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(25);
    for (unsigned round = 0; round < 300 && std::chrono::steady_clock::now() < deadline; ++round) {
        SCOPED_TRACE(round);
        std::string bytes = clean;
        if (round % 3 == 0) {
            bytes.resize(random() % bytes.size());
        } else {
            // Half the rounds aim at the list and trailer at the end.
            const std::size_t from = round % 2 == 0 ? bytes.size() - std::min<std::size_t>(bytes.size(), 2048) : 0;
            for (unsigned flips = 1 + random() % 6; flips > 0; --flips) {
                bytes[from + random() % (bytes.size() - from)] ^= static_cast<char>(1u << (random() % 8));
            }
        }
        fuzz_ext::ExerciseArchive(std::move(bytes));
    }
}

// Random-access images: their map-block trees, free lists and the chunks of
// a base image are what the flips and cuts hit here. The loop runs for its
// time, whatever number of rounds that is.
TEST(ImageArchiveDamage, CutsAndFlipsOfRandomAccessImagesGiveErrorsOrData) {
    test::TempDir dir{"qva_archive_damage_ra"};
    const std::string folder = dir / "tree";
    ASSERT_EQ(::mkdir(folder.c_str(), 0755), 0);
    std::ofstream(folder + "/a.txt") << "hello";
    std::ofstream(folder + "/b.bin") << std::string(20000, 'b');
    const std::string image = dir / "fs.img";
    ASSERT_NO_FATAL_FAILURE(test_ext::MakeExtImage(folder, image, "128K"));
    std::ifstream in(image, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());

    test_support::ImageForge forge;
    forge.AddPoint(1700000000, 0, test_support::Bocu1(u"damage"), 0);
    test_support::ForgedRandomAccess ra;
    ra.image = bytes;
    ra.params.type = resizer::FS_EXT3;
    ra.chunk_bytes = 16 * 1024;
    forge.AddRandomAccessPartition(ra);
    test_support::ForgedPartition sequential;
    sequential.image = bytes;
    sequential.params.type = resizer::FS_EXT3;
    forge.AddPartition(sequential);
    forge.AddConvertedPartition(2);
    test_support::ForgedRandomAccess next = ra;
    next.image.replace(next.image.size() - 4096, 4, "next");
    next.base = 1;
    forge.AddRandomAccessPartition(next);
    const std::string clean = forge.Finish();

    // In the clean archive every partition mounts (the random-access one,
    // the sequential one, its conversion and the image built on the first)
    // and shows its three items (a.txt, b.bin, lost+found).
    EXPECT_EQ(fuzz_ext::ExerciseArchive(clean), 12u);

    std::mt19937_64 random(4343);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
    for (unsigned round = 0; std::chrono::steady_clock::now() < deadline; ++round) {
        SCOPED_TRACE(round);
        std::string damaged = clean;
        if (round % 3 == 0) {
            damaged.resize(random() % damaged.size());
        } else {
            for (unsigned flips = 1 + random() % 6; flips > 0; --flips) {
                damaged[random() % damaged.size()] ^= static_cast<char>(1u << (random() % 8));
            }
        }
        fuzz_ext::ExerciseArchive(std::move(damaged));
    }
}

}  // namespace
