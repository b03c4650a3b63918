// Sector devices for the tests of the disk kit's side: a wrapper that counts
// what reaches the device under it and can fail or cancel on a chosen read,
// and a device in memory.
#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

#include "resizer/library/reserror.h"
#include "resizer/library/simple_disk.h"

namespace kit_test {

class MemoryDisk final : public Fdisk::SimpleDisk {
  public:
    MemoryDisk(std::uint64_t sectors, std::uint32_t sectorSize = 512)
        : bytes(sectors * sectorSize) {
        SetSectorSize(sectorSize);
        SetMaxAbsSector(sectors - 1);
    }
    Common::Error IoOp(Fdisk::DiskOp op, std::uint64_t first, void* buffer,
                       std::uint64_t count) override {
        const std::uint64_t offset = first * GetSectorSize();
        const std::uint64_t size = count * GetSectorSize();
        if (first > GetMaxAbsSector() || count > GetMaxAbsSector() - first + 1) {
            return resizer::Error(resizer::ERR_ReadError);
        }
        if (op == Fdisk::DISK_OP_WRITE) {
            if (failWrites) {
                return resizer::Error(resizer::ERR_DiskFull);
            }
            std::memcpy(bytes.data() + offset, buffer, size);
        } else {
            std::memcpy(buffer, bytes.data() + offset, size);
        }
        return Common::Success;
    }

    std::vector<unsigned char> bytes;
    bool failWrites = false;
};

// Passes every call to the device under it, counting them; the read numbered
// failAt (from 1) fails with ERR_CorruptImage, and the read numbered cancelAt
// sets *cancel before it is served.
class WatchedDisk final : public Fdisk::SimpleDisk {
  public:
    explicit WatchedDisk(Fdisk::SimpleDisk& under) : under_(under) {
        SetSectorSize(under.GetSectorSize());
        SetMaxAbsSector(under.GetMaxAbsSector());
    }
    Common::Error IoOp(Fdisk::DiskOp op, std::uint64_t first, void* buffer,
                       std::uint64_t count) override {
        if (op != Fdisk::DISK_OP_READ) {
            ++writes;
            return under_.IoOp(op, first, buffer, count);
        }
        ++reads;
        if (reads == cancelAt && cancel != nullptr) {
            *cancel = true;
        }
        if (reads == failAt) {
            return resizer::Error(resizer::ERR_CorruptImage);
        }
        return under_.IoOp(op, first, buffer, count);
    }

    unsigned reads = 0;
    unsigned writes = 0;
    unsigned failAt = 0;
    unsigned cancelAt = 0;
    volatile bool* cancel = nullptr;

  private:
    Fdisk::SimpleDisk& under_;
};

}  // namespace kit_test
