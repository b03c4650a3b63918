// The sector device of the partition-image code.
//
// A stored partition or disk is read back through this interface so that the
// file-system mounting, the partition check and the copy onto a real device
// see one shape: whole sectors addressed from 0 to the last sector. Devices,
// image files, image streams and snapshots implement it; nothing here does
// I/O. The geometry is only carried for callers that still think in
// cylinders, heads and sectors.
#pragma once

#include <cstdint>

#include "common/error.h"
#include "platform/diskkit/fdisk_types.h"

namespace Fdisk {

// Cylinder-head-sector view of a device's end.
struct Locus {
    std::uint8_t sectorsPerTrack = 63;
    std::uint8_t highestHead = 15;
    std::uint64_t highestCylinder = 0;
};

class SimpleDisk {
  public:
    SimpleDisk() = default;
    SimpleDisk(const SimpleDisk&) = default;
    SimpleDisk& operator=(const SimpleDisk&) = default;
    virtual ~SimpleDisk() = default;

    // Reads (DISK_OP_READ) or writes (DISK_OP_WRITE) count sectors starting
    // at first. Sectors past the last one are the implementation's error.
    [[nodiscard]] virtual Common::Error IoOp(DiskOp op, std::uint64_t first, void* buffer,
                                             std::uint64_t count) = 0;

    std::uint32_t GetSectorSize() const noexcept { return sectorSize_; }
    // The number of the last addressable sector: the device holds
    // GetMaxAbsSector() + 1 sectors.
    std::uint64_t GetMaxAbsSector() const noexcept { return lastSector_; }
    const Locus& GetMaxLocus() const noexcept { return geometry_; }

    // The highest cylinder from the last sector and the heads and sectors per
    // track already set.
    void CalcMaxCylinder() noexcept {
        const std::uint64_t perCylinder =
            (std::uint64_t{geometry_.highestHead} + 1) * geometry_.sectorsPerTrack;
        geometry_.highestCylinder = perCylinder ? lastSector_ / perCylinder : 0;
    }

  protected:
    void SetSectorSize(std::uint32_t bytes) noexcept { sectorSize_ = bytes; }
    void SetMaxAbsSector(std::uint64_t sector) noexcept { lastSector_ = sector; }
    void SetMaxLocus(const Locus& locus) noexcept { geometry_ = locus; }

  private:
    std::uint32_t sectorSize_ = 0;  // 0 until set
    std::uint64_t lastSector_ = 0;  // 0 until set
    Locus geometry_;
};

}  // namespace Fdisk
