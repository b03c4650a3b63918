// Fuzz target: the readers of chunk-map areas. The first byte chooses the
// reader (bits 0-1: partition map, disk map, incremental-hash area, partition
// map followed by its hash area); the next 8 bytes are the stream's sector
// count and the end of the image data (u32 each, little-endian); the rest is
// the area. Whatever the bytes, each reader must decode or refuse them
// without a crash, an out-of-bounds access or a buffer sized beyond what the
// area can hold.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "resizer/backup/chunk_map.h"
#include "resizer/library/reserror.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 9) {
        return 0;
    }
    std::uint32_t sectors = 0;
    std::uint32_t data_end = 0;
    std::memcpy(&sectors, data + 1, 4);
    std::memcpy(&data_end, data + 5, 4);
    const resizer::MapBounds bounds{sectors, data_end};
    const auto* area = data + 9;
    const auto area_size = static_cast<std::uint32_t>(size - 9);
    resizer::Guard([&] {
        switch (data[0] & 3) {
            case 0:
            case 3: {
                resizer::PartitionMap map;
                resizer::DecodePartitionMap(area, area_size, bounds, &map);
                std::uint32_t stored = 0;
                for (const resizer::ChunkMapItem& entry : map.entries) {
                    stored += entry.size != 0 ? 1 : 0;
                }
                resizer::CheckHashArea({data_end / 2, stored * 16u}, map.entries, bounds);
                break;
            }
            case 1: {
                resizer::DiskMap map;
                resizer::DecodeDiskMap(area, area_size, bounds, &map);
                break;
            }
            case 2: {
                std::vector<unsigned char> bits;
                std::string values;
                resizer::SplitIncrementalArea(
                    std::string(reinterpret_cast<const char*>(area), area_size), &bits, &values);
                break;
            }
        }
    }).DiscardError();
    return 0;
}
