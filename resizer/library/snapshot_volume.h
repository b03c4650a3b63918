// The disk kit's snapshot of a live volume as the image builder sees it, the
// list of sector numbers that describes a partition's layout, and the aligned
// read buffer.
//
// Why an interface of our own: a partition is imaged from a snapshot while
// the volume stays in use, or from a plain disk through an emulation that
// answers the same questions, so that both share one streaming path. The
// builder relies only on these answers: a next-sector wish inside the block
// area still to copy (or kNoWish), a buffer of the requested size or null,
// true from the setters; reads by sector, and reads with no buffer that only
// tell the volume the sectors are done with.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "resizer/library/simple_disk.h"

namespace resizer {

class snapshot_volume : public Fdisk::SimpleDisk {
  public:
    // GetNextSector's answer when the volume wishes no sector first.
    static constexpr std::uint32_t kNoWish = 0xFFFFFFFFu;

    // Every block is read once: the volume may drop what it preserved.
    virtual bool SetReadOnceMode() = 0;
    // The last failed read was a media read error (not a snapshot failure).
    virtual bool WasReadError() = 0;
    virtual bool SetSnapshotHandle(void* handle) = 0;
    // The block area (first sector, sectors per block, block count) and its
    // used blocks (null: all); the snapshot need not preserve the others.
    virtual bool SetBitmap(std::uint32_t areaStart, std::uint32_t blockSize,
                           std::uint32_t blockCount, const unsigned char* used) = 0;
    // The sector the volume wants copied next, or kNoWish.
    virtual bool GetNextSector(std::uint32_t& sector) = 0;
    // Counts the writes the volume saw; a change means a new check is due.
    virtual bool GetWriteCounter(std::uint64_t& counter) = 0;
    // Nothing writes to the volume while it is imaged.
    virtual bool IsLocked() = 0;
    virtual std::uint32_t GetBlockSize() = 0;
    // The largest read buffer, in bytes, that AllocateSharedMemory gives.
    virtual std::uint32_t MaxSharedMemory() = 0;
    // A buffer of size bytes owned by the volume, or null.
    virtual void* AllocateSharedMemory(std::uint32_t size) = 0;
    virtual bool GetOpenFiles(std::vector<std::string>& files) = 0;
    virtual bool BitmapReady() = 0;
};

// The sector numbers of a partition's layout (the disk kit's GetBitmap):
// pairs (first, end) of areas copied sector by sector, then the first sector
// of the block area as the last number.
class NumberArray {
  public:
    unsigned Size() const { return static_cast<unsigned>(values_.size()); }
    std::uint32_t operator[](unsigned i) const { return values_[i]; }
    std::uint32_t& operator[](unsigned i) { return values_[i]; }
    void Add(std::uint32_t value) { values_.push_back(value); }
    void Destroy() { std::vector<std::uint32_t>().swap(values_); }

  private:
    std::vector<std::uint32_t> values_;
};

// Memory from the aligned allocator; alignment at least 8.
class AlignedBuffer {
  public:
    AlignedBuffer() = default;
    AlignedBuffer(const AlignedBuffer&) = delete;
    AlignedBuffer& operator=(const AlignedBuffer&) = delete;
    ~AlignedBuffer();

    // Allocates size bytes (throws NotEnoughMemory).
    void Init(std::size_t size, std::size_t alignment);
    // Frees, then allocates again for a non-zero size.
    void reset(std::size_t size, std::size_t alignment);
    void* get() const { return data_; }
    std::size_t size() const { return size_; }

  private:
    void* data_ = nullptr;
    std::size_t size_ = 0;
};

}  // namespace resizer
