/*
 * Turns indexes into storage block numbers by walking a tree of checksummed map blocks, and
 * changes that tree without writing to blocks an inherited image owns. Lookups and entry changes
 * go through GetMapEntry, which descends from ChunkMapRoot, has AddMapEntry load or create a block
 * and CopyOnWrite move one to a new number. AddMapEntry gets its memory from TakeVictim, which may
 * first save another block, so even a plain read can write and can change what is cached.
 * SetMapParameters and SetBlockStorage must come before the first lookup, EnableCopyOnWrite before
 * an inherited map is changed, and Flush after the last change.
 */
#include "resizer/backup/chunk_map_cache.h"

#include <zlib.h>

#include <algorithm>
#include <bit>

#include "common/assert.h"
#include "resizer/library/reserror.h"

static_assert(std::endian::native == std::endian::little,
              "map block words are stored as the host's u32");

namespace resizer {

namespace {

constinit StaticError g_mapIndexOutside{kInternalErrorCode,
                                        "Internal error: index outside the chunk map"};

// The last word is left out of the sum because the result is stored there. Calling adler32 with a
// null buffer gives zlib's starting value, 1.
dword MapBlockAdler(const dword* words, unsigned block_size) {
    const auto seed = adler32(0, nullptr, 0);
    return static_cast<dword>(
        adler32(seed, reinterpret_cast<const Bytef*>(words), block_size - 4));
}

void RequireBlockSize(unsigned block_size) {
    // The size comes from the archive's trailer: a base below 2 would divide
    // by zero or never shrink an index.
    if (!ValidBlockSize(block_size)) {
        throw Error(ERR_CorruptImage);
    }
}

// Unpins the blocks of a lookup's path however the lookup ends.
class PathPins {
  public:
    PathPins() = default;
    // A copy would release the same pins a second time.
    PathPins(const PathPins&) = delete;
    PathPins& operator=(const PathPins&) = delete;
    ~PathPins() {
        for (auto* pin : pins_) {
            --*pin;
        }
    }
    // Pins are counted, not flagged: a block that is copied and then used as a parent is pinned
    // twice in one lookup, and a nested lookup may pin it again.
    void Add(unsigned& pin) {
        ++pin;
        pins_.push_back(&pin);
    }

  private:
    // These point into heap-allocated entries. They stay valid when CopyOnWrite moves an entry to
    // another key, and TakeVictim passes over pinned entries.
    std::vector<unsigned*> pins_;
};

}  // namespace

// The count itself is measured, not the highest index. With 512-byte blocks the base is 127, so
// 126 entries give one level and 127 give two. A count of 0 skips the loop and is raised to 1,
// since a lookup needs a leaf.
unsigned CalculateMapLevels(unsigned block_size, std::uint64_t total_entries) {
    RequireBlockSize(block_size);
    const unsigned base = ChunkMapCache::ChunkMapCacheEntry::AddressBase(block_size);
    unsigned levels = 0;
    for (std::uint64_t t = total_entries; t != 0; t /= base) {
        ++levels;
    }
    return std::max(levels, 1u);
}

std::uint64_t CalculateMaxAlignedOffset(unsigned block_size, std::uint64_t total_entries) {
    const unsigned levels = CalculateMapLevels(block_size, total_entries);
    const unsigned base = ChunkMapCache::ChunkMapCacheEntry::AddressBase(block_size);
    // With one level this stays 1, as each root entry is then a leaf entry. With base 127, two
    // levels give 127 and three give 16129.
    std::uint64_t offset = 1;
    for (unsigned i = 1; i < levels; ++i) {
        // total_entries is below 2^64 and base >= 127, so AB^(levels-1) <=
        // total_entries never wraps.
        QVA_ASSERT(offset * base > offset);
        offset *= base;
    }
    return offset;
}

// --- One map block ---

ChunkMapCache::ChunkMapCacheEntry::ChunkMapCacheEntry(unsigned block_size, CacheRecency* recency)
    : block_size_(block_size), words_(block_size / 4), recency_(recency) {
    QVA_ASSERT(block_size && (block_size % sizeof(dword) == 0));
    raw_ = std::make_unique<dword[]>(words_);
    Reset();
    raw_[words_ - 1] = 0;
}

// An entry built without a counter keeps stamp 0.
void ChunkMapCache::ChunkMapCacheEntry::Stamp() {
    if (recency_ != nullptr) {
        recency_value_ = recency_->UpdateRecency();
    }
}

// Index MaxIndex() reads the checksum word, which matches the entries only after a Load or Save:
// changing an entry does not update it.
dword ChunkMapCache::ChunkMapCacheEntry::GetBlockOffset(unsigned i) {
    QVA_ASSERT(i <= MaxIndex());
    Stamp();
    return raw_[i];
}

void ChunkMapCache::ChunkMapCacheEntry::SetBlockOffset(unsigned i, dword value) {
    QVA_ASSERT(i < MaxIndex());
    const dword old = raw_[i];
    // Only an empty entry (or an old-format marker being rewritten) may
    // become an old-format marker: anything else would orphan a block.
    QVA_ASSERT(CHUNK_EOF == old || (CHUNK_OLD_FORMAT == old && CHUNK_EOF != value) ||
               (CHUNK_EOF != old && (CHUNK_EOF == value || CHUNK_OLD_FORMAT != value)));
    Stamp();
    raw_[i] = value;
    modified_ = true;
}

// Empty entries get the bit too, so readers mask it off before they compare with CHUNK_EOF. An
// old-format marker is left without it, which lets other methods recognise the marker by comparing
// the raw word.
void ChunkMapCache::ChunkMapCacheEntry::Protect(unsigned skip, bool leaf) {
    QVA_ASSERT(skip < OLD_CHUNK_REFERENCE_SIZE);
    const unsigned entries = MaxIndex();
    for (unsigned i = skip; i < entries;) {
        // The jump may pass the block's end. With 127 entries and a marker at 124, i becomes 128
        // and the loop stops; the reference's last word is entry 0 of the next leaf, which is
        // covered by skip when that leaf is copied.
        if (leaf && raw_[i] == CHUNK_OLD_FORMAT) {
            // Offset and size words are values, not block numbers.
            i += OLD_CHUNK_REFERENCE_SIZE;
            continue;
        }
        raw_[i] |= PROTECT_BIT;
        ++i;
    }
    modified_ = true;
}

void ChunkMapCache::ChunkMapCacheEntry::Load(BlockStorage* storage, unsigned block) {
    storage->ReadBlock(block, raw_.get());
    const Common::Error error = storage->GetError();
    if (error.Code() != 0) {
        ThrowFileError(error, ERR_ReadError);
    }
    if (MapBlockAdler(raw_.get(), block_size_) != raw_[words_ - 1]) {
        throw Error(ERR_CorruptImage);
    }
    modified_ = false;
}

void ChunkMapCache::ChunkMapCacheEntry::Save(BlockStorage* storage, unsigned block) {
    // The sum is taken here, once for all changes since the last save, and before the first
    // attempt so that each retry writes the same bytes.
    raw_[words_ - 1] = MapBlockAdler(raw_.get(), block_size_);
    Common::Error error;
    for (int attempt = 0; attempt < 3; ++attempt) {
        storage->WriteBlock(block, raw_.get());
        error = storage->GetError();
        if (error.Code() == 0) {
            // Cleared only on success: after a failure the block still counts as changed, and a
            // later flush tries it again.
            modified_ = false;
            return;
        }
    }
    ThrowFileError(error, ERR_WriteError);
}

void ChunkMapCache::ChunkMapCacheEntry::Reset() {
    std::fill_n(raw_.get(), MaxIndex(), CHUNK_EOF);
}

// --- The cache ---

ChunkMapCache::ChunkMapCache(FreeBlocksList* free_list, unsigned root, unsigned memory_budget)
    : FreeList(free_list), memory_budget_(memory_budget), ChunkMapRoot(root) {}

// Blocks a failed flush left modified are dropped: the writer has its error,
// and writing them now could not be reported.
ChunkMapCache::~ChunkMapCache() = default;

void ChunkMapCache::SetMapParameters(unsigned block_size, std::uint64_t total_entries,
                                     unsigned blocks_per_chunk) {
    // This must pass before the base is computed, because the level count divides by it.
    RequireBlockSize(block_size);
    // Cached blocks were sized and placed for the old parameters and would be misread under new
    // ones.
    QVA_ASSERT(Cache.empty());
    block_size_ = block_size;
    address_base_ = ChunkMapCacheEntry::AddressBase(block_size);
    // EntriesToSkip takes a remainder by this value, so it may not be 0.
    blocks_per_chunk_ = std::max(blocks_per_chunk, 1u);
    total_entries_ = total_entries;
    levels_ = CalculateMapLevels(block_size, total_entries);
    max_aligned_ = CalculateMaxAlignedOffset(block_size, total_entries);
}

unsigned ChunkMapCache::MaxCachedBlocks() const {
    if (block_size_ == 0) {
        return 2;
    }
    // A lookup holds its parent while it brings in the child.
    return std::max(memory_budget_ / block_size_, 2u);
}

void ChunkMapCache::Unlock() {
    --LockCount;
    QVA_ASSERT(LockCount >= 0);
}

// Supplies memory for one more block, reusing the least recently used unpinned entry once the
// limit is reached. If every entry is pinned, a new one is allocated beyond the limit so that the
// lookup can go on. Unless fresh is set, a reused entry still holds the old block's words, and the
// caller must load over them.
std::unique_ptr<ChunkMapCache::ChunkMapCacheEntry> ChunkMapCache::TakeVictim(bool fresh) {
    if (Cache.size() >= MaxCachedBlocks()) {
        auto victim = Cache.end();
        for (auto it = Cache.begin(); it != Cache.end(); ++it) {
            if (it->second->pins_ == 0 &&
                (victim == Cache.end() || LRU_Policy{}(*it, *victim))) {
                victim = it;
            }
        }
        if (victim != Cache.end()) {
            // Saved before it leaves the cache: if the write throws, the changed block is still
            // cached under its number.
            FlushCacheItem(victim->first, *victim->second);
            std::unique_ptr<ChunkMapCacheEntry> entry = std::move(victim->second);
            Cache.erase(victim);
            if (fresh) {
                entry->Reset();
            }
            entry->modified_ = false;
            return entry;
        }
    }
    return std::make_unique<ChunkMapCacheEntry>(block_size_, &recency_);
}

unsigned ChunkMapCache::NewBlock() {
    if (FreeList != nullptr && !FreeList->IsEmpty()) {
        const dword block = FreeList->GetNextFreeBlock(CHUNK_EOF);
        // A free block that is a live map block, or no block at all, means
        // the list on disk is damaged.
        if (block >= CHUNK_OLD_FORMAT || block >= Storage->GetBlocksCount() ||
            Cache.count(block) != 0) {
            throw Error(ERR_CorruptImage);
        }
        return block;
    }
    // Starts as CHUNK_EOF so that a reservation that sets no number is noticed even when the
    // storage reports no error.
    unsigned block = CHUNK_EOF;
    Storage->ReserveBlock(block);
    const Common::Error error = Storage->GetError();
    if (error.Code() != 0 || block == CHUNK_EOF) {
        ThrowFileError(error, ERR_WriteError);
    }
    return block;
}

// Brings a block that is not yet cached into the cache. When target is CHUNK_EOF a block is
// allocated and its number is returned through target, for the caller to link into the parent.
ChunkMapCache::ChunkMapCacheEntry* ChunkMapCache::AddMapEntry(unsigned& target) {
    const bool fresh = target == CHUNK_EOF;
    if (fresh) {
        target = NewBlock();
    }
    QVA_ASSERT(Cache.find(target) == Cache.end());
    std::unique_ptr<ChunkMapCacheEntry> entry = TakeVictim(fresh);
    if (fresh) {
        // Never on disk yet: it must be written even if nothing is set in it.
        entry->modified_ = true;
    } else {
        entry->Load(Storage, target);
    }
    entry->Stamp();
    ChunkMapCacheEntry* raw = entry.get();
    // Inserted only after loading succeeded, so a block that fails its checksum never enters the
    // cache.
    Cache.emplace(target, std::move(entry));
    // The first block of an empty map has no parent to name it, so it is recorded as the root
    // here.
    if (ChunkMapRoot == CHUNK_EOF) {
        ChunkMapRoot = target;
    }
    return raw;
}

ChunkMapCache::ChunkMapCacheEntry* ChunkMapCache::CopyOnWrite(unsigned& block, unsigned skip,
                                                              bool leaf) {
    // Allocated first, so that a failure leaves the cached block under its old number.
    const unsigned copy = NewBlock();
    auto node = Cache.extract(block);
    QVA_ASSERT(!node.empty());
    // The old block stays the inherited image's, unwritten.
    node.key() = copy;
    // The copy still names the inherited image's children or data blocks, so its entries are
    // protected in turn. This also marks it modified, which gets it written under the new number.
    node.mapped()->Protect(skip, leaf);
    ChunkMapCacheEntry* entry = node.mapped().get();
    Cache.insert(std::move(node));
    block = copy;
    return entry;
}

// Counts the words at the start of index's leaf that belong to an old-format reference begun in
// the leaf before; Protect must not set a bit in them. With base 127 and 8 blocks per chunk, index
// 635 gives last 634 and first 632, which is entry 124 of its leaf. If a marker is there, the
// result is 124 + 4 - 127 = 1.
unsigned ChunkMapCache::EntriesToSkip(unsigned index) {
    if (index < address_base_) {
        return 0;
    }
    const unsigned last = index - index % address_base_ - 1;
    const unsigned first = last - last % blocks_per_chunk_;
    // Only a reference that begins in the previous leaf block's last three
    // entries runs on into this one.
    if (address_base_ - first % address_base_ > 3 || first / address_base_ != last / address_base_) {
        return 0;
    }
    // This nested lookup asks for no copy, so it cannot come back here.
    if (GetRawBlockOffset(first, false) != CHUNK_OLD_FORMAT) {
        return 0;
    }
    return first % address_base_ + OLD_CHUNK_REFERENCE_SIZE - address_base_;
}

// Returns the leaf block that holds index, or null when the path is missing and may not be made.
// The leaf is no longer pinned on return, so the pointer must be used before another lookup, which
// may evict it.
ChunkMapCache::ChunkMapCacheEntry* ChunkMapCache::GetMapEntry(unsigned index, bool copy_on_write) {
    QVA_ASSERT(!(index & PROTECT_BIT));
    QVA_ASSERT(levels_ != 0);
    // The limit is what the tree can address, not total_entries_: 200 entries at base 127 make two
    // levels, and indexes up to 16128 pass.
    if (index / max_aligned_ >= address_base_) {
        throw Error(g_mapIndexOutside);
    }
    const bool may_create = copy_on_write && LockCount == 0 && Writable();
    PathPins pins;
    unsigned block = ChunkMapRoot;
    std::uint64_t divisor = max_aligned_;
    std::uint64_t remainder = index;
    ChunkMapCacheEntry* parent = nullptr;
    unsigned parent_entry = 0;
    // The root is never taken as protected, so this walk does not copy it; EnableCopyOnWrite has
    // to do that beforehand.
    bool is_protected = false;
    for (unsigned level = 0; level < levels_; ++level) {
        const bool leaf = level + 1 == levels_;
        // Empty entries can carry the protect bit as well, but they have no block to copy.
        const bool make_own = is_protected && copy_on_write && block != CHUNK_EOF;
        // Before the block is looked up: this lookup may evict blocks.
        const unsigned skip = make_own && leaf ? EntriesToSkip(index) : 0;
        ChunkMapCacheEntry* entry = nullptr;
        if (block != CHUNK_EOF) {
            const auto it = Cache.find(block);
            if (it != Cache.end()) {
                entry = it->second.get();
            }
        }
        if (entry == nullptr || make_own) {
            if (block == CHUNK_EOF && !may_create) {
                QVA_ASSERT(!copy_on_write);
                return nullptr;
            }
            const bool created = block == CHUNK_EOF;
            if (entry == nullptr) {
                entry = AddMapEntry(block);
            }
            if (make_own) {
                pins.Add(entry->pins_);
                entry = CopyOnWrite(block, skip, leaf);
            }
            // Linked only once the child exists. The number is stored without the protect bit, so
            // later lookups treat the child as the image's own. The parent may be changed because
            // a protected one was itself copied a level earlier.
            if (parent != nullptr && (created || make_own)) {
                parent->SetBlockOffset(parent_entry, block);
            }
        }
        if (leaf) {
            return entry;
        }
        // Keeps the parent in memory while the next level may evict blocks; it may still have to
        // be given a new child number.
        pins.Add(entry->pins_);
        parent = entry;
        // With base 127 and three levels, index 17000 takes root entry 17000 / 16129 = 1, leaving
        // 871, then entry 871 / 127 = 6, leaving 109, which is the entry in the leaf.
        parent_entry = static_cast<unsigned>(remainder / divisor);
        const dword raw = entry->GetBlockOffset(parent_entry);
        is_protected = (raw & PROTECT_BIT) != 0;
        block = raw & OFFSET_MASK;
        remainder %= divisor;
        divisor /= address_base_;
    }
    return nullptr;  // not reached: the last level is the leaf
}

dword ChunkMapCache::GetRawBlockOffset(unsigned index, bool copy_on_write) {
    ChunkMapCacheEntry* entry = GetMapEntry(index, copy_on_write);
    if (entry == nullptr) {
        return CHUNK_EOF;
    }
    return entry->GetBlockOffset(index % address_base_);
}

void ChunkMapCache::GetBlockOffset(unsigned index, dword& offset, bool copy_on_write,
                                   bool* must_copy) {
    const dword raw = GetRawBlockOffset(index, copy_on_write);
    offset = raw & OFFSET_MASK;
    // An empty entry with the protect bit set needs no copy, hence the test of the masked value.
    if (must_copy != nullptr) {
        *must_copy = ((raw & PROTECT_BIT) != 0 && offset != CHUNK_EOF) || raw == CHUNK_OLD_FORMAT;
    }
}

void ChunkMapCache::SetBlockOffset(unsigned index, dword value) {
    ChunkMapCacheEntry* entry = GetMapEntry(index, true);
    QVA_ASSERT(entry && !Storage->IsReadOnly());
    entry->SetBlockOffset(index % address_base_, value);
}

// Each word has its own lookup because the reference may cross into the next leaf. An offset of
// 0x123456789 is stored as 1 and 0x23456789.
void ChunkMapCache::SetOldChunkReference(unsigned index, const ChunkMapItem& item) {
    SetBlockOffset(index, CHUNK_OLD_FORMAT);
    SetBlockOffset(index + 1, static_cast<dword>(item.offset >> 32));
    SetBlockOffset(index + 2, static_cast<dword>(item.offset));
    SetBlockOffset(index + 3, item.size);
}

void ChunkMapCache::RequireReference(unsigned index) const {
    // A reference cut off by the map's end can only come from a damaged file.
    if (static_cast<std::uint64_t>(index) + OLD_CHUNK_REFERENCE_SIZE > total_entries_) {
        throw Error(ERR_CorruptImage);
    }
}

std::uint64_t ChunkMapCache::GetOldChunkOffset(unsigned index) {
    RequireReference(index);
    const dword first_block = GetRawBlockOffset(index, false);
    QVA_ASSERT(first_block == CHUNK_OLD_FORMAT);
    // Read raw, since masking would clear a bit of the value; held in 64 bits so that the shift
    // keeps the high half.
    const std::uint64_t high = GetRawBlockOffset(index + 1, false);
    return high << 32 | GetRawBlockOffset(index + 2, false);
}

dword ChunkMapCache::GetOldChunkSize(unsigned index) {
    RequireReference(index);
    const dword first_block = GetRawBlockOffset(index, false);
    QVA_ASSERT(first_block == CHUNK_OLD_FORMAT);
    return GetRawBlockOffset(index + 3, false);
}

void ChunkMapCache::EnableCopyOnWrite() {
    QVA_ASSERT(Cache.empty());
    QVA_ASSERT(Writable());
    if (ChunkMapRoot == CHUNK_EOF) {
        // An inherited image without a map has no block to share: the new
        // image starts with an empty map of its own.
        return;
    }
    unsigned block = ChunkMapRoot;
    AddMapEntry(block);
    // Nothing is skipped: the root's first entry covers index 0, so no reference can run into it
    // from before.
    CopyOnWrite(block, 0, levels_ == 1);
    // Changed last, so a failed load or copy leaves the inherited root in place.
    ChunkMapRoot = block;
}

void ChunkMapCache::MakeRoot() {
    QVA_ASSERT(Writable());
    if (ChunkMapRoot == CHUNK_EOF) {
        // The local only receives the number; AddMapEntry itself sets ChunkMapRoot.
        unsigned block = CHUNK_EOF;
        AddMapEntry(block);
    }
}

void ChunkMapCache::FlushCacheItem(unsigned block, ChunkMapCacheEntry& entry) {
    // Writability is required only for changed blocks, so a read-only map can still evict.
    if (entry.IsModified()) {
        QVA_ASSERT(Writable());
        entry.Save(Storage, block);
    }
}

// Blocks stay cached afterwards. If a save throws, the blocks after it are not tried and remain
// modified for another call.
void ChunkMapCache::Flush() {
    QVA_ASSERT(Writable());
    for (auto& [block, entry] : Cache) {
        FlushCacheItem(block, *entry);
    }
}

}  // namespace resizer
