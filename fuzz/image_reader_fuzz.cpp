// Fuzz target: the partition-image reader over a file in memory (input
// layout: image_fuzz_input.h). Every stored partition and disk is read
// through the devices the reader hands out and restored onto a disk in
// memory. Whatever the bytes: data or a clean error, never a crash, an
// out-of-bounds access or a hang.
#include <cstddef>
#include <cstdint>
#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "fuzz/image_fuzz_input.h"

namespace {

// Devices larger than this are read only in part (their size comes from the
// damaged input, their data does not).
constexpr std::uint64_t kMaxSectors = 4096;

class FuzzDisk : public Fdisk::SimpleDisk {
  public:
    explicit FuzzDisk(std::uint64_t sectors) {
        SetSectorSize(512);
        SetMaxAbsSector(sectors - 1);
    }
    Common::Error IoOp(Fdisk::DiskOp, std::uint64_t first, void*, std::uint64_t count) override {
        if (first > GetMaxAbsSector() || count > GetMaxAbsSector() - first + 1) {
            return Common::Error(LINE_TAG, 0x40001);
        }
        return Common::Success;
    }
};

unsigned ReadDevice(Fdisk::SimpleDisk& device) {
    const std::uint64_t size = device.GetSectorSize();
    if (size == 0 || size > 65536) {
        return 0;
    }
    const std::uint64_t sectors = std::min(device.GetMaxAbsSector() + 1, kMaxSectors);
    std::vector<unsigned char> buffer(size * 16);
    unsigned sum = 0;
    for (std::uint64_t s = 0; s < sectors; s += 16) {
        const std::uint64_t count = std::min<std::uint64_t>(16, sectors - s);
        if (device.IoOp(Fdisk::DISK_OP_READ, s, buffer.data(), count).Code() == 0) {
            sum += buffer[0];
        }
    }
    return sum;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto input = image_fuzz::Split(data, size);
    if (!input) {
        return 0;
    }
    const auto reader = image_fuzz::OpenReader(input->archive, input->password);
    if (!reader) {
        return 0;
    }
    unsigned sum = 0;
    for (unsigned i = 0; i < reader->GetImagesCount(); ++i) {
        sum += reader->GetImageTime(i);
        if (auto partition = reader->GetVirtualPartition(i)) {
            sum += ReadDevice(*partition);
            resizer::PartitionParameters p;
            resizer::ExtraPartitionParameters extra;
            if (reader->GetImageParameters(i, p, extra).Code() == 0 &&
                p.image_sectors <= kMaxSectors) {
                FuzzDisk disk(std::uint64_t{p.image_sectors} + 8);
                resizer::PartitionParameters target;
                target.disk = &disk;
                target.first_sector = 8;
                target.sector_count = p.image_sectors;
                sum += reader->RestorePartition(i, target, {}).Code();
            }
        }
        if (auto disk = reader->GetVirtualDisk(i)) {
            sum += ReadDevice(*disk);
            if (disk->GetMaxAbsSector() < kMaxSectors) {
                FuzzDisk target(disk->GetMaxAbsSector() + 1);
                sum += reader->RestoreHardDisk(i, &target, nullptr, nullptr).Code();
            }
        }
    }
    reader->CloseVolumes();
    return sum == 0x7FFFFFFF ? 1 : 0;
}
