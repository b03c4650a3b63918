// The free blocks of a writable block storage, for reuse before the file
// grows. Free block numbers are held in an ordered set in memory; when the set
// reaches its threshold, its upper part is written into one of those free
// blocks as a free-space descriptor, and descriptors are chained on disk. A
// window of the newest descriptor numbers (at most 8) is kept so that they can
// be loaded back when memory runs dry; an older one dropped from the window is
// pushed back when the newer descriptor that links to it is loaded.
//
// Descriptor block (n = block size / 4 little-endian u32 words): words 0..n-3
// the free blocks ascending then CHUNK_EOF, word n-2 the previous descriptor
// (CHUNK_EOF at the chain's end), word n-1 the Adler-32 of the other bytes.
//
// Contract: descriptor I/O failures throw resizer errors ("Write error" after
// three attempts, "Read error"); a descriptor whose checksum does not match, a
// link outside the file or a chain longer than the file has blocks (a loop)
// throws "Image corrupted" and adds nothing. Callers test IsEmpty() before they
// ask for a block. One list belongs to one stream and one thread.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <set>

#include "resizer/backup/block_storage.h"

namespace resizer {

using dword = std::uint32_t;

class FreeBlocksList {
  public:
    FreeBlocksList() = default;
    FreeBlocksList(const FreeBlocksList&) = delete;
    FreeBlocksList& operator=(const FreeBlocksList&) = delete;

    // Binds the list to a storage (its block size set, a multiple of 4) and
    // loads the chain head unless it is CHUNK_EOF. Once per list.
    void Initialize(BlockStorage* storage, dword head);
    bool IsEmpty() const { return RecentFreeBlocks.empty() && FSD_Stack.empty(); }
    void AddFreeBlock(dword block);
    // The block GetNextFreeBlock would give: the smallest free block not below
    // the hint, else the smallest; CHUNK_EOF as hint means no hint.
    dword PeekNextFreeBlock(dword hint);
    dword GetNextFreeBlock(dword hint);
    // Writes descriptors until nothing is held in memory; the chain head is
    // then PreviousFSD().
    void Flush();
    void Reset();
    void ResetBuffer();

    dword PreviousFSD() const { return PreviousFSD_; }
    dword Threshold() const { return threshold_; }
    std::size_t InMemory() const { return RecentFreeBlocks.size(); }
    const std::set<dword>& Recent() const { return RecentFreeBlocks; }

  private:
    std::set<dword>::iterator FindFreeBlock(dword hint);
    void UpdateFSD();
    void ExpandFSD(dword block);
    unsigned Words() const { return block_size_ / 4; }

    BlockStorage* Storage = nullptr;
    std::unique_ptr<dword[]> Buffer;
    unsigned block_size_ = 0;
    dword PreviousFSD_ = CHUNK_EOF;
    dword threshold_ = 0;
    std::set<dword> RecentFreeBlocks;
    std::deque<dword> FSD_Stack;
    // Descriptors loaded since the chain was last written: a sound chain has
    // no more than the file has blocks.
    std::uint64_t chain_steps_ = 0;
};

}  // namespace resizer
