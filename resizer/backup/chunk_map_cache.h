// The chunk map of a random-access image: a tree of map blocks inside the
// image's block storage that turns a block index (chunk x storage blocks per
// chunk + position in the chunk) into the storage block holding it.
//
// Map block (n = block size / 4 little-endian u32 words): words 0..n-2 are
// entries (their count AB = (block size - 4) / 4 is the tree's base), word
// n-1 the Adler-32 of the other bytes. A non-leaf entry names a child map
// block, a leaf entry a data block; CHUNK_EOF means none. PROTECT_BIT marks a
// block that an inherited image owns: it is copied before anything below it
// changes and never freed. A chunk kept in sequential form elsewhere has
// CHUNK_OLD_FORMAT as its first leaf entry and three plain words after it
// (offset high, offset low, size), which may run on into the next leaf block.
//
// The cache keeps at most a budget of map blocks in memory and evicts the
// least recently used one (a block that was changed is written first; equal
// stamps go to the lowest block number). Blocks on the path of a lookup in
// progress are never evicted, so a lookup can always finish; with blocks
// larger than half the budget the cache holds two blocks.
//
// Contract: failures are thrown as resizer errors: a damaged map block is
// "Image corrupted" on the lookup that loads it, a storage failure "Read
// error" or, after three attempts, "Write error", with the storage's error
// attached. A read-only map (read-only storage, no copy-on-write asked, or the
// lock held) never creates, copies or writes a block: a lookup into a missing
// subtree gives CHUNK_EOF. A writable map must be flushed before it is
// destroyed; what was not flushed is lost, never written by the destructor.
// One cache belongs to one stream and is used from one thread at a time.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <vector>

#include "common/error.h"
#include "resizer/backup/block_storage.h"
#include "resizer/backup/free_blocks_list.h"
#include "resizer/backup/image_format.h"
#include "resizer/backup/image_list.h"

namespace resizer {

using format::CHUNK_OLD_FORMAT;
using format::OFFSET_MASK;
using format::OLD_CHUNK_REFERENCE_SIZE;
using format::PROTECT_BIT;

// Levels of a map of total_entries entries: the number of base-AB digits of
// the count, at least 1. The block size must pass ValidBlockSize.
unsigned CalculateMapLevels(unsigned block_size, std::uint64_t total_entries);
// Block indices one root entry covers: AB to the power levels - 1.
std::uint64_t CalculateMaxAlignedOffset(unsigned block_size, std::uint64_t total_entries);

// The counter that stamps cached blocks on each access.
struct CacheRecency {
    std::uint64_t counter = 0;
    std::uint64_t UpdateRecency() { return counter++; }
};

class ChunkMapCache {
  public:
    // One map block in memory. The archive check uses it on its own, without
    // a recency counter.
    class ChunkMapCacheEntry {
      public:
        explicit ChunkMapCacheEntry(unsigned block_size, CacheRecency* recency = nullptr);

        static unsigned AddressBase(unsigned block_size) { return (block_size - 4) / 4; }
        static constexpr unsigned SizeOfCRC() { return 4; }
        unsigned MaxIndex() const { return words_ - 1; }

        // Word i (i <= MaxIndex()); stamps the recency.
        dword GetBlockOffset(unsigned i);
        // Sets entry i (i < MaxIndex()); stamps the recency, marks modified.
        void SetBlockOffset(unsigned i, dword value);
        // Sets the protect bit of every entry from skip on. In a leaf block an
        // old-format reference (the marker and the three words after it) is
        // passed over whole; marks the entry modified.
        void Protect(unsigned skip, bool leaf);
        // Reads the block and checks its Adler-32.
        void Load(BlockStorage* storage, unsigned block);
        // Writes the block with its Adler-32 (three attempts).
        void Save(BlockStorage* storage, unsigned block);
        // Every entry CHUNK_EOF; the checksum word is left as it is.
        void Reset();
        bool IsModified() const { return modified_; }
        std::uint64_t GetRecencyValue() const { return recency_value_; }
        const dword* begin() const { return raw_.get(); }
        const dword* end() const { return raw_.get() + MaxIndex(); }
        const dword* Words() const { return raw_.get(); }

      private:
        friend class ChunkMapCache;
        void Stamp();

        std::unique_ptr<dword[]> raw_;
        unsigned block_size_;
        unsigned words_;
        bool modified_ = false;
        CacheRecency* recency_;
        std::uint64_t recency_value_ = 0;
        unsigned pins_ = 0;  // on the path of a lookup in progress
    };

    // Orders two cached blocks for eviction: the smaller stamp first, on equal
    // stamps the lower block number.
    struct LRU_Policy {
        bool operator()(const std::pair<const unsigned, std::unique_ptr<ChunkMapCacheEntry>>& a,
                        const std::pair<const unsigned, std::unique_ptr<ChunkMapCacheEntry>>& b)
            const {
            const std::uint64_t ra = a.second->GetRecencyValue();
            const std::uint64_t rb = b.second->GetRecencyValue();
            return ra != rb ? ra < rb : a.first < b.first;
        }
    };

    ChunkMapCache(FreeBlocksList* free_list, unsigned root, unsigned memory_budget);
    ~ChunkMapCache();
    ChunkMapCache(const ChunkMapCache&) = delete;
    ChunkMapCache& operator=(const ChunkMapCache&) = delete;

    // Block size (must pass ValidBlockSize, else "Image corrupted"), map
    // entries and storage blocks per chunk.
    void SetMapParameters(unsigned block_size, std::uint64_t total_entries,
                          unsigned blocks_per_chunk);
    void SetBlockStorage(BlockStorage* storage) { Storage = storage; }
    void SetRootOffset(unsigned root) { ChunkMapRoot = root; }
    unsigned GetRootOffset() const { return ChunkMapRoot; }
    unsigned Levels() const { return levels_; }
    std::uint64_t MaxAlignedOffset() const { return max_aligned_; }

    bool IsEmpty() const { return Cache.empty(); }
    std::size_t CachedBlocks() const { return Cache.size(); }
    bool IsCached(unsigned block) const { return Cache.count(block) != 0; }
    unsigned MaxCachedBlocks() const;

    void Lock() { ++LockCount; }
    void Unlock();
    bool IsLocked() const { return LockCount != 0; }

    // The entry of index without the protect bit (CHUNK_EOF when the path does
    // not exist); must_copy, when given, is true for a protected block or an
    // old-format reference. With copy_on_write the map blocks on the path are
    // made the image's own first.
    void GetBlockOffset(unsigned index, dword& offset, bool copy_on_write,
                        bool* must_copy = nullptr);
    // The entry with its protect bit; CHUNK_EOF when the path does not exist
    // and may not be made.
    dword GetRawBlockOffset(unsigned index, bool copy_on_write);
    // Sets the entry through a copy-on-write lookup (writable map only).
    void SetBlockOffset(unsigned index, dword value);
    void SetOldChunkReference(unsigned index, const ChunkMapItem& item);
    std::uint64_t GetOldChunkOffset(unsigned index);
    dword GetOldChunkSize(unsigned index);

    // Makes an inherited map the image's own: the root is copied to a new
    // block, every entry of it protected.
    void EnableCopyOnWrite();
    // Makes an empty root when there is none yet (writable map), so that the
    // block a new image's header names is its root from the start.
    void MakeRoot();
    // Writes every changed block, in ascending block order.
    void Flush();
    [[nodiscard]] Common::Error GetLastError() const { return Common::Success; }

  private:
    using CacheMap = std::map<unsigned, std::unique_ptr<ChunkMapCacheEntry>>;

    ChunkMapCacheEntry* GetMapEntry(unsigned index, bool copy_on_write);
    ChunkMapCacheEntry* AddMapEntry(unsigned& target);
    ChunkMapCacheEntry* CopyOnWrite(unsigned& block, unsigned skip, bool leaf);
    unsigned NewBlock();
    unsigned EntriesToSkip(unsigned index);
    std::unique_ptr<ChunkMapCacheEntry> TakeVictim(bool fresh);
    void FlushCacheItem(unsigned block, ChunkMapCacheEntry& entry);
    void RequireReference(unsigned index) const;
    bool Writable() const { return Storage != nullptr && !Storage->IsReadOnly(); }

    BlockStorage* Storage = nullptr;
    FreeBlocksList* FreeList;
    unsigned memory_budget_;
    unsigned blocks_per_chunk_ = 1;
    unsigned block_size_ = 0;
    unsigned address_base_ = 0;
    unsigned ChunkMapRoot;
    std::uint64_t total_entries_ = 0;
    unsigned levels_ = 0;
    std::uint64_t max_aligned_ = 0;
    int LockCount = 0;
    CacheMap Cache;
    CacheRecency recency_;
};

}  // namespace resizer
