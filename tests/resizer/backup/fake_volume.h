// A scripted snapshot volume for the imaging tests: its wishes, its buffer
// limits, its lock state and write counter, and its read failures; every
// read is logged.
#pragma once

#include <cstring>
#include <deque>
#include <string>
#include <vector>

#include "common/line_tag.h"
#include "file/file_error.h"
#include "resizer/library/snapshot_volume.h"

namespace resizer_test {

// The bytes of sector s are those of sector 0 plus s, modulo 256. Since 512 * 7 is a multiple of
// 256, the term i * 7 restarts at 0 with each sector, and without i / 512 the sectors would be
// identical and a misplaced one would go unnoticed. Byte 1536, the start of sector 3, is 10752 +
// 3, which truncates to 3. Sectors 256 apart repeat.
inline std::string Pattern(std::size_t bytes) {
    std::string out(bytes, '\0');
    for (std::size_t i = 0; i < bytes; ++i) {
        out[i] = static_cast<char>(i * 7 + i / 512);
    }
    return out;
}

// A scripted snapshot: its wishes, its buffer limits and its read failures.
class FakeVolume final : public resizer::snapshot_volume {
  public:
    struct Read {
        std::uint64_t first = 0;
        std::uint64_t count = 0;
        bool data = true;  // false: only released
        bool operator==(const Read&) const = default;
    };

    // The sector count must be at least 1, because the highest sector is stored as sectors - 1.
    // With filled false no contents are allocated, so such a volume must not be read into a
    // buffer.
    explicit FakeVolume(std::uint64_t sectors, bool filled = true)
        : bytes(filled ? Pattern(sectors * 512) : std::string()) {
        SetSectorSize(512);
        SetMaxAbsSector(sectors - 1);
    }

    Common::Error IoOp(Fdisk::DiskOp op, std::uint64_t first, void* buffer,
                       std::uint64_t count) override {
        if (op != Fdisk::DISK_OP_READ) {
            return Common::Error(LINE_TAG, FILE_UNSUPPORTED);
        }
        // The read is logged before the failure test, so a read that fails also appears in the
        // log.
        reads.push_back({first, count, buffer != nullptr});
        // The default failAt, all ones, lies beyond the end of ordinary reads, so nothing fails
        // until a test sets it. A read without a buffer does not fail here.
        if (buffer != nullptr && failAt >= first && failAt < first + count) {
            return Common::Error(LINE_TAG, FILE_READ_ERROR);
        }
        if (buffer != nullptr) {
            std::memcpy(buffer, bytes.data() + first * 512, count * 512);
        }
        return Common::Success;
    }
    bool SetReadOnceMode() override { return true; }
    bool WasReadError() override { return mediaError; }
    bool SetSnapshotHandle(void*) override { return false; }
    bool SetBitmap(std::uint32_t, std::uint32_t, std::uint32_t, const unsigned char*) override {
        return true;
    }
    // Hands out the queued wishes in order, one per call, and kNoWish once the queue is empty. The
    // wish is consumed even when nextSectorWorks makes the call report failure.
    bool GetNextSector(std::uint32_t& sector) override {
        sector = kNoWish;
        if (!wishes.empty()) {
            sector = wishes.front();
            wishes.pop_front();
        }
        return nextSectorWorks;
    }
    // The counter is filled in even when counterWorks is false, so the return value alone tells a
    // caller whether it counts.
    bool GetWriteCounter(std::uint64_t& counter) override {
        counter = writeCounter;
        return counterWorks;
    }
    bool IsLocked() override { return locked; }
    std::uint32_t GetBlockSize() override { return blockSize; }
    std::uint32_t MaxSharedMemory() override { return maxShared; }
    void* AllocateSharedMemory(std::uint32_t size) override {
        if (!allocates) {
            return nullptr;
        }
        // The fake keeps ownership of this memory. A second allocation reuses the string and may
        // invalidate the pointer given out before.
        buffer.assign(size, '\0');
        return buffer.data();
    }
    bool GetOpenFiles(std::vector<std::string>&) override { return false; }
    bool BitmapReady() override { return true; }

    std::string bytes;
    std::vector<Read> reads;
    std::deque<std::uint32_t> wishes;
    std::uint32_t maxShared = 1 << 20;
    bool allocates = true;
    bool nextSectorWorks = true;
    bool mediaError = false;
    bool locked = true;
    bool counterWorks = true;
    std::uint64_t writeCounter = 0;
    std::uint32_t blockSize = 1;
    std::uint64_t failAt = ~std::uint64_t{0};
    std::string buffer;
};

}  // namespace resizer_test
