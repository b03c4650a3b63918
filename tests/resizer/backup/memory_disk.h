// A sector device in memory for the image tests: it keeps every write it was
// given (first sector, count) and can be told to fail writes.
#pragma once

#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "file/file_error.h"
#include "resizer/library/simple_disk.h"

namespace resizer_test {

// Backs a disk with one flat byte string and serves sector reads and writes against it under a
// mutex, so several threads may call it. Each request passes the range check first; a write must
// then pass the failure switch before it changes the bytes and is logged. Refused writes therefore
// leave neither data nor a log entry.
class MemoryDisk : public Fdisk::SimpleDisk {
  public:
    struct Write {
        std::uint64_t first = 0;
        std::uint64_t count = 0;
        bool operator==(const Write&) const = default;
    };

    MemoryDisk(std::uint64_t sectors, std::uint32_t sectorSize = 512)
        : bytes(sectors * sectorSize, '\0') {
        SetSectorSize(sectorSize);
        SetMaxAbsSector(sectors - 1);
    }

    Common::Error IoOp(Fdisk::DiskOp op, std::uint64_t first, void* buffer,
                       std::uint64_t count) override {
        std::lock_guard<std::mutex> hold(lock);
        const std::size_t size = GetSectorSize();
        // The maximum is the last valid sector, hence the plus one: with 64 sectors, first 60
        // admits a count of 4 (63 - 60 + 1) and refuses 5. Subtracting avoids an overflow in first
        // + count.
        if (first > GetMaxAbsSector() || count > GetMaxAbsSector() - first + 1) {
            return Common::Error(LINE_TAG, FILE_SEEK_ERROR);
        }
        if (op == Fdisk::DISK_OP_READ) {
            std::memcpy(buffer, bytes.data() + first * size, count * size);
            return Common::Success;
        }
        if (failWrites) {
            return Common::Error(LINE_TAG, FILE_WRITE_ERROR);
        }
        std::memcpy(bytes.data() + first * size, buffer, count * size);
        writes.push_back({first, count});
        return Common::Success;
    }

    std::mutex lock;
    std::string bytes;
    std::vector<Write> writes;
    bool failWrites = false;
};

}  // namespace resizer_test
