// A fixed-seed loop of cuts and flips over a small ext4 image: the mount, the
// walk, every read and the check give errors or data, never a crash, a hang,
// a write or a name that leads elsewhere (ASan/UBSan run it).
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <memory>
#include <random>
#include <set>
#include <string>

#include "fuzz/ext_walk.h"
#include "resizer/kit/ext_tree.h"
#include "resizer/kit/fs_processors.h"
#include "tests/support/ext_image.h"
#include "tests/support/temp_dir.h"

namespace {

TEST(ExtDamage, CutsAndFlipsGiveErrorsOrData) {
    test::TempDir dir{"qva_ext_damage"};
    const std::string folder = dir / "tree";
    ASSERT_EQ(::mkdir(folder.c_str(), 0755), 0);
    ASSERT_EQ(::mkdir((folder + "/dir").c_str(), 0755), 0);
    std::ofstream(folder + "/a.txt") << "hello";
    std::ofstream(folder + "/dir/b.bin") << std::string(5000, 'b');
    ASSERT_EQ(::symlink("a.txt", (folder + "/link").c_str()), 0);
    const std::string image = dir / "fs.img";
    ASSERT_NO_FATAL_FAILURE(test_ext::MakeExtImage(folder, image, "128K"));
    std::ifstream in(image, std::ios::binary);
    const std::string clean((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ASSERT_EQ(clean.size(), 128u * 1024);

    std::mt19937_64 random(42);
    // The loop ends at its count or its time, whichever comes first: a slow
    // machine runs fewer cases rather than failing.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    unsigned mounted = 0;
    for (unsigned round = 0; round < 400 && std::chrono::steady_clock::now() < deadline; ++round) {
        std::string bytes = clean;
        if (round % 4 == 0) {
            bytes.resize(random() % bytes.size());
        } else {
            // Most flips land in the metadata at the front.
            const std::size_t span = round % 2 == 0 ? 16384 : bytes.size();
            for (unsigned flips = 1 + random() % 8; flips > 0; --flips) {
                bytes[random() % span] ^= static_cast<char>(1u << (random() % 8));
            }
        }
        SCOPED_TRACE(round);
        fuzz_ext::BytesDisk disk(bytes);
        if (disk.Sectors() == 0) {
            continue;
        }
        resizer::PartitionParameters partition;
        partition.disk = &disk;
        partition.sector_count = static_cast<std::uint32_t>(disk.Sectors());
        partition.type = resizer::FS_EXT3;
        resizer::kit::CheckPartitionImage(partition).DiscardError();
        std::unique_ptr<ri_dir> root;
        if (resizer::kit::MountExtFileSystem(&disk, 0, disk.Sectors(), root).Code() != 0) {
            continue;
        }
        ++mounted;
        std::set<long long> entered;
        unsigned items = 0;
        fuzz_ext::WalkTree(*root, 0, entered, items);
    }
    // The loop reached past the superblock: most flips leave a mountable image.
    EXPECT_GT(mounted, 0u);
}

}  // namespace
