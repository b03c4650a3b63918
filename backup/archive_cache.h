// The archive write cache: the bytes of an archive stream that the volume
// writer has accepted but not yet written into a volume file.
//
// A first-in, first-out byte store. The writer appends at the end, asks for
// aligned views of the front (Get) to write them into a volume, then drops them
// (RemoveFromBegin); while finishing an archive it also takes bytes back from
// the end (RemoveFromEnd). Positions are stream positions: byte numbers since
// the first byte ever appended. The cache holds [Offset, Offset + Size()).
//
// Memory use is bounded by the buffer, however much the cache holds: what does
// not fit is saved in a spill file (backup/spill_space.h) in whole sectors of
// the spill space, at sector-aligned file positions, from sector-aligned
// buffer addresses, so that the file may be unbuffered. The spill file is
// created on the first save; a cache whose contents always fit in its buffer
// never makes one. Freed stretches of the spill file are reused, lowest first.
//
// The layout, kept by every operation (Validate):
//   - memory holds one contiguous stretch [MemoryOffset, MemoryOffset +
//     MemorySize) at buffer index Alignment;
//   - the bytes before DiskLastOffset are saved; every byte not saved is in
//     memory, and memory holds the end unless everything is saved;
//   - at most MaxUnsaved bytes (counted in whole sectors) are unsaved, so
//     they always fit into one aligned stretch of the buffer;
//   - a sector saved only in part, with unsaved bytes behind, stays in memory
//     from its start (or from Offset), since it is saved again whole.
//
// Failures of the spill file (folder missing, file not creatable, a transfer
// failing) make Append, Get and PrepareToAppend answer false or null and leave
// the cache consistent; after a failed creation every later save fails.
// Breaking a precondition of the public operations is a programming error.
//
// One cache belongs to one writer and is used by one thread at a time.
#pragma once

#include <cstdint>
#include <map>
#include <memory>

#include "backup/spill_space.h"
#include "common/error.h"
#include "file/file.h"
#include "file/ioctl.h"

namespace backupmedia {

class ArchiveCache {
  public:
    // A buffer of bufferSize bytes plus room for sector alignment, spilling to
    // the temporary folder.
    explicit ArchiveCache(unsigned bufferSize);
    ArchiveCache(unsigned bufferSize, std::unique_ptr<SpillSpace> spill);
    ArchiveCache(const ArchiveCache&) = delete;
    ArchiveCache& operator=(const ArchiveCache&) = delete;
    ~ArchiveCache();

    // Bytes held.
    std::uint64_t Size() const { return total_; }

    // Appends the bytes, or nothing when no room could be had.
    [[nodiscard]] bool Append(const void* data, unsigned size);
    [[nodiscard]] bool AppendPadding(unsigned size);
    // Room for size bytes at the end (size <= MaxAppend()); they count as held.
    // Null when the spill file failed.
    unsigned char* PrepareToAppend(unsigned size);

    // A view of the held bytes from stream position Offset + offset on (offset <
    // Size()). The answer is aligned to alignment (a power of two); extraSize
    // bytes from it are free for the caller (only with offset 0, where the
    // writer puts a volume header); behind them lie the bytes from the position
    // on, contiguous up to the end of the cache, to MaxUnsaved() bytes from the
    // position's sector or to the end of the buffer, whichever comes first.
    // Null when the spill file failed or a precondition is broken.
    void* Get(std::uint64_t offset, unsigned extraSize, unsigned alignment);

    // Drop bytes from the front or the end (size <= Size()).
    void RemoveFromBegin(std::uint64_t size);
    void RemoveFromEnd(std::uint64_t size);

    // A request about the spill folder (GSYP); FILE_UNSUPPORTED without one.
    [[nodiscard]] Common::Error IOCTL(ioctl_argument& request);

    // The layout above, the spill fragments and the free stretches.
    bool Validate() const;

    unsigned SectorSize() const { return sector_; }
    unsigned MaxUnsaved() const { return max_unsaved_; }
    // The largest single PrepareToAppend.
    unsigned MaxAppend() const { return max_unsaved_ > sector_ ? max_unsaved_ - sector_ + 1 : 0; }
    bool HasSpillFile() const { return temp_file_ != nullptr; }
    // Used length of the spill file (stretches in use and free stretches below it).
    std::uint64_t SpillAllocated() const { return allocated_; }
    std::size_t SpillFreeStretches() const { return free_.size(); }

  private:
    struct Fragment {
        std::uint64_t where;  // position in the spill file
        std::uint64_t size;
    };
    struct AlignedDelete {
        std::size_t alignment;
        void operator()(unsigned char* block) const;
    };
    using Block = std::unique_ptr<unsigned char[], AlignedDelete>;

    std::uint64_t End() const { return offset_ + total_; }
    std::uint64_t MemoryEnd() const { return memory_offset_ + memory_size_; }
    std::uint64_t Down(std::uint64_t value) const { return value & ~std::uint64_t{sector_ - 1}; }
    std::uint64_t Up(std::uint64_t value) const { return Down(value + sector_ - 1); }
    Block NewBlock(std::size_t size) const;
    // The layout rules, cheap enough for every operation.
    bool ValidateLayout() const;
    // Memory lacks the saved start of a sector that is saved only in part and
    // still has unsaved bytes (it must be written again whole).
    bool PartialSectorLost() const;

    // Memory stretch helpers.
    void DropFront(std::uint64_t count);
    void CutEnd(std::uint64_t position);
    void MoveMemory(std::uint64_t index);
    void EmptyMemoryAt(std::uint64_t position);

    // Spill file transfers: aligned buffer, position and size.
    bool Write(const unsigned char* buffer, std::uint64_t where, std::uint64_t size);
    bool Read(unsigned char* buffer, std::uint64_t where, std::uint64_t size);
    bool LoadFromDisk(unsigned char* buffer, std::uint64_t position, std::uint64_t size);
    // Saves from the first unsaved sector until at least target is saved.
    bool SaveToDisk(std::uint64_t target);
    std::uint64_t DiskAllocate(std::uint64_t size, std::uint64_t& where);
    void MarkAsFree(std::uint64_t where, std::uint64_t size);
    void DiskRemoveFromBegin(std::uint64_t position);
    void DiskRemoveFromEnd(std::uint64_t position);

    // Get's slow path: memory becomes exactly [position, want), in sector
    // layout, loading what memory lacks from the spill file.
    bool Assemble(std::uint64_t position, std::uint64_t want);
    // A partly saved last sector is brought back into memory.
    bool ReloadLastSector(std::uint64_t from);

    std::unique_ptr<SpillSpace> spill_;
    unsigned sector_ = 1;
    unsigned buffer_size_ = 0;
    Block buffer_;
    // One sector for the edge of a load that memory partly holds.
    Block scratch_;
    std::unique_ptr<rio_file> temp_file_;
    bool creation_tried_ = false;

    std::uint64_t offset_ = 0;
    std::uint64_t total_ = 0;
    std::uint64_t memory_offset_ = 0;
    std::uint64_t disk_last_ = 0;
    std::uint64_t allocated_ = 0;
    unsigned max_unsaved_ = 0;
    std::uint64_t memory_index_ = 0;  // Alignment
    std::uint64_t memory_size_ = 0;
    std::map<std::uint64_t, Fragment> disk_;
    std::map<std::uint64_t, std::uint64_t> free_;
};

}  // namespace backupmedia
