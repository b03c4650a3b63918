// Writes the seeds of image_list_fuzz, image_reader_fuzz and
// image_clone_append_fuzz (the same archives)
// and chunk_map_fuzz from the test forge:
// archives with points, a disk and partitions (one behind the password "pw"),
// and their map areas with the bounds that read them.
// Usage: make_image_list_seeds CORPUS_FOLDER (e.g. fuzz/corpus)
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "resizer/backup/image_format.h"
#include "tests/support/image_forge.h"

namespace {

// Makes the folder first, since an ofstream creates no missing folders. Binary mode writes the
// bytes unchanged, and an older seed of the same name is replaced.
void Put(const std::filesystem::path& folder, const std::string& name, const std::string& bytes) {
    std::filesystem::create_directories(folder);
    std::ofstream(folder / name, std::ios::binary) << bytes;
}

std::string Le32(std::uint32_t value) {
    // The explicit length keeps the zero bytes that a C string would end at: on a little-endian
    // host 48 becomes 30 00 00 00.
    return std::string(reinterpret_cast<const char*>(&value), 4);
}

std::string Image(unsigned sectors, unsigned salt) {
    std::string image(sectors * 512u, '\0');
    for (unsigned s = 0; s < sectors; ++s) {
        // Three sectors with data, then two of zeros, repeated; salt shifts the pattern. With salt
        // 1, sectors 0 and 1 hold 'b' and 'c', 2 and 3 stay zero, and 4 holds 'f'.
        if ((s + salt) % 5 < 3) {
            std::memset(image.data() + s * 512u, static_cast<int>('a' + (s + salt) % 26), 512);
        }
    }
    return image;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: make_image_list_seeds CORPUS_FOLDER\n");
        return 2;
    }
    const std::filesystem::path corpus = argv[1];
    for (const bool guarded : {false, true}) {
        test_support::ImageForge forge;
        forge.AddPoint(1700000000, 60, "first", 0);
        test_support::ForgedDisk disk;
        disk.image = Image(24, 1);
        disk.sectors_per_chunk = 8;
        const resizer::ChunkMapItem disk_map = forge.AddDisk(disk);
        test_support::ForgedPartition part;
        part.image = Image(48, 2);
        part.geometry.block_size = 2;
        part.geometry.chunk_blocks = 4;
        part.geometry.alignment = 1;
        part.keep_hashes = true;
        part.incremental_bitmap = {0x09};
        part.incremental_values = std::string(32, 'h');
        const resizer::PartitionPositions first = forge.AddPartition(part);
        forge.AddPoint(1700000600, resizer::format::kZoneUnknown, "second", 2);
        part.reuse = true;
        part.geometry.algorithm = 0;
        // Sector 1 was zero in Image(48, 2), as (1 + 2) % 5 is 3; now it holds data. The length
        // stays at 48 sectors.
        part.image.replace(512, 512, std::string(512, 'q'));
        // The same object describes both partitions, so the first one's incremental data must be
        // emptied or the second would carry it too.
        part.incremental_bitmap.clear();
        part.incremental_values.clear();
        forge.AddPartition(part);
        forge.List().SetDescription("second");
        if (guarded) {
            forge.List().SetPassword("pw", 2);
        }
        const std::string archive = forge.Finish();
        // Selector: offer "pw", answer the file time.
        const std::string head = std::string(1, '\x03') + std::string(8, '\x11');
        Put(corpus / "image_list_fuzz", guarded ? "guarded" : "open", head + archive);
        Put(corpus / "image_reader_fuzz", guarded ? "guarded" : "open", head + archive);
        Put(corpus / "image_clone_append_fuzz", guarded ? "guarded" : "open", head + archive);
        if (guarded) {
            // The map seeds come from the open archive alone; their names don't depend on guarded,
            // so a second round would overwrite them.
            continue;
        }
        const std::uint32_t data_end = static_cast<std::uint32_t>(archive.size());
        // Offsets count from the start of the archive, so the area is cut from archive itself and
        // not from the seed, where head shifts everything by nine bytes.
        auto area = [&](const resizer::ChunkMapItem& item) {
            return archive.substr(item.offset, item.size);
        };
        // One selector byte, the image's length in sectors, the archive's size as the upper bound,
        // then the map from byte 9 on.
        Put(corpus / "chunk_map_fuzz", "partition",
            std::string(1, '\0') + Le32(48) + Le32(data_end) + area(first.map));
        Put(corpus / "chunk_map_fuzz", "disk",
            std::string(1, '\1') + Le32(24) + Le32(data_end) + area(disk_map));
        Put(corpus / "chunk_map_fuzz", "incremental",
            std::string(1, '\2') + Le32(48) + Le32(data_end) + area(first.incremental));
    }
    return 0;
}
