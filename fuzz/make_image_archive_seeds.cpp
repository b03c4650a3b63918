// Writes the seeds of image_archive_fuzz: each raw image given (the seeds of
// ext_mount_fuzz) forged into an archive of a point, a small disk and the
// image as an ext3 partition; and into an archive of the same image as a
// random-access partition with a second one built on it (".ra.pia").
//
//   make_image_archive_seeds OUT_FOLDER IMAGE...
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>

#include "tests/support/image_forge.h"

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: make_image_archive_seeds OUT_FOLDER IMAGE...\n");
        return 2;
    }
    for (int i = 2; i < argc; ++i) {
        std::ifstream in(argv[i], std::ios::binary);
        std::string image((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        test_support::ImageForge forge;
        forge.AddPoint(1700000000, 0, test_support::Bocu1(u"seed"), 0);
        test_support::ForgedDisk disk;
        disk.image = std::string(16 * 512, '\0');
        disk.image.replace(512, 4, "disk");
        forge.AddDisk(disk);
        test_support::ForgedPartition partition;
        partition.image = image.substr(0, image.size() / 512 * 512);
        partition.params.type = resizer::FS_EXT3;
        forge.AddPartition(partition);
        std::string name = argv[i];
        name = name.substr(name.rfind('/') + 1);
        std::ofstream(std::string(argv[1]) + "/" + name + ".pia", std::ios::binary) << forge.Finish();

        // The same file system as a random-access image, and a second image
        // built on it with one block changed.
        test_support::ImageForge blocks;
        blocks.AddPoint(1700000000, 0, test_support::Bocu1(u"seed"), 0);
        test_support::ForgedRandomAccess ra;
        ra.image = partition.image;
        ra.params.type = resizer::FS_EXT3;
        blocks.AddRandomAccessPartition(ra);
        test_support::ForgedRandomAccess next = ra;
        next.image.replace(next.image.size() - 4096, 4, "next");
        next.base = 1;
        blocks.AddRandomAccessPartition(next);
        std::ofstream(std::string(argv[1]) + "/" + name + ".ra.pia", std::ios::binary)
            << blocks.Finish();
    }
    return 0;
}
