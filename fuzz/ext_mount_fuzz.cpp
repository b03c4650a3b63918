// The read-only ext mount over any bytes: mounted, every folder walked, every
// file read and every link target taken, and the partition checked. Errors
// are fine; a crash, a hang, a write to the device or a name holding "/" is
// not.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <set>
#include <string>

#include "fuzz/ext_walk.h"
#include "resizer/kit/ext_tree.h"
#include "resizer/kit/fs_processors.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz_ext::BytesDisk disk(std::string(reinterpret_cast<const char*>(data), size));
    if (disk.Sectors() == 0) {
        return 0;
    }
    resizer::PartitionParameters partition;
    partition.disk = &disk;
    partition.sector_count = static_cast<std::uint32_t>(disk.Sectors());
    partition.type = resizer::FS_EXT3;
    resizer::kit::CheckPartitionImage(partition).DiscardError();

    std::unique_ptr<ri_dir> root;
    if (resizer::kit::MountExtFileSystem(&disk, 0, disk.Sectors(), root).Code() != 0) {
        return 0;
    }
    std::set<long long> entered;
    unsigned items = 0;
    fuzz_ext::WalkTree(*root, 0, entered, items);
    return 0;
}
