// image-forge DEVICE ARCHIVE: a partition-image archive of one point holding
// DEVICE (a loop device or an image file) as an ext3 partition, made by the
// test forge (tests/support/image_forge.h) until the image builder exists.
// For bench/image_compare.sh.
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>

#include "tests/support/image_forge.h"

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: image-forge DEVICE ARCHIVE\n");
        return 2;
    }
    std::ifstream in(argv[1], std::ios::binary);
    std::string image((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (!in.eof() || image.empty() || image.size() % 512 != 0) {
        std::fprintf(stderr, "image-forge: %s: cannot read whole sectors\n", argv[1]);
        return 1;
    }
    test_support::ImageForge forge;
    forge.AddPoint(1700000000, 0, test_support::Bocu1(u"bench"), 0);
    test_support::ForgedPartition partition;
    partition.image = std::move(image);
    partition.params.type = resizer::FS_EXT3;
    forge.AddPartition(partition);
    std::ofstream out(argv[2], std::ios::binary | std::ios::trunc);
    out << forge.Finish();
    out.close();
    if (!out) {
        std::fprintf(stderr, "image-forge: %s: cannot write\n", argv[2]);
        return 1;
    }
    return 0;
}
