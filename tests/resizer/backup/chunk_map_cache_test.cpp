#include <gtest/gtest.h>

#include <zlib.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "resizer/backup/block_storage.h"
#include "resizer/backup/chunk_map_cache.h"
#include "resizer/backup/free_blocks_list.h"
#include "resizer/library/reserror.h"
#include "tests/file/memory_file.h"

// Named, not anonymous: the unity build joins this file with its neighbours.
namespace chunk_map_cache_cases {

using resizer::CHUNK_EOF;
using resizer::CHUNK_OLD_FORMAT;
using resizer::ChunkMapCache;
using resizer::dword;
using resizer::PROTECT_BIT;

constexpr unsigned kBlock = 4096;
constexpr unsigned kBase = 1023;
using Entry = ChunkMapCache::ChunkMapCacheEntry;

std::vector<dword> BlockWords(const std::string& bytes, unsigned block) {
    std::vector<dword> words(kBlock / 4);
    std::memcpy(words.data(), bytes.data() + std::size_t{block} * kBlock, kBlock);
    return words;
}

dword Adler(const dword* words) {
    return static_cast<dword>(adler32(adler32(0, nullptr, 0),
                                      reinterpret_cast<const Bytef*>(words), kBlock - 4));
}

// Appends a map block of the given leading words (the rest CHUNK_EOF) with
// its checksum.
unsigned AppendMapBlock(std::string& bytes, const std::vector<dword>& leading) {
    std::vector<dword> words(kBlock / 4, CHUNK_EOF);
    std::copy(leading.begin(), leading.end(), words.begin());
    words.back() = Adler(words.data());
    const auto block = static_cast<unsigned>(bytes.size() / kBlock);
    bytes.append(reinterpret_cast<const char*>(words.data()), kBlock);
    return block;
}

unsigned Code(const std::function<void()>& body) {
    try {
        body();
    } catch (const Common::Error& error) {
        return error.Code();
    }
    return 0;
}

// A writable map over a file in memory, blocks appended as needed.
struct WritableMap {
    explicit WritableMap(std::uint64_t entries, unsigned root = CHUNK_EOF,
                         unsigned blocks_per_chunk = 4)
        : map(nullptr, root, resizer::format::kMapCacheBudget) {
        storage.SetBlockSize(kBlock);
        map.SetMapParameters(kBlock, entries, blocks_per_chunk);
        map.SetBlockStorage(&storage);
    }
    file_test::memory_file file;
    resizer::BlockStorage storage{&file};
    ChunkMapCache map;
};

// A read-only map over the given bytes.
struct ReadOnlyMap {
    ReadOnlyMap(const std::string& bytes, std::uint64_t entries, unsigned root)
        : file(bytes), map(nullptr, root, resizer::format::kMapCacheBudget) {
        storage.SetBlockSize(kBlock);
        map.SetMapParameters(kBlock, entries, 4);
        map.SetBlockStorage(&storage);
    }
    dword Get(unsigned index, bool* must_copy = nullptr) {
        dword offset = 0;
        map.GetBlockOffset(index, offset, false, must_copy);
        return offset;
    }
    file_test::memory_file file;
    resizer::BlockStorage storage{static_cast<ri_file*>(&file)};
    ChunkMapCache map;
};

TEST(ChunkMapCache, TreeGeometry) {
    struct Case {
        std::uint64_t entries;
        unsigned levels;
        std::uint64_t max_aligned;
    };
    for (const Case c : {Case{.entries = 1000, .levels = 1, .max_aligned = 1},
                         Case{.entries = kBase, .levels = 2, .max_aligned = kBase},
                         Case{.entries = std::uint64_t{kBase} * kBase, .levels = 3,
                              .max_aligned = std::uint64_t{kBase} * kBase}}) {
        EXPECT_EQ(resizer::CalculateMapLevels(kBlock, c.entries), c.levels) << c.entries;
        EXPECT_EQ(resizer::CalculateMaxAlignedOffset(kBlock, c.entries), c.max_aligned);
    }
    // The block size comes from the trailer: a base below 2 would divide by
    // zero or never end, so such sizes are damage.
    for (const unsigned block_size : {0u, 4u, 8u, 511u, 4098u, (2u << 20)}) {
        ChunkMapCache map(nullptr, CHUNK_EOF, resizer::format::kMapCacheBudget);
        EXPECT_EQ(Code([&] { map.SetMapParameters(block_size, 1000, 4); }), 0x70020u)
            << block_size;
    }
}

TEST(ChunkMapCache, TwoLevelLookupWritesAndReadsBack) {
    WritableMap w(kBase * 10);
    w.map.SetBlockOffset(5000, 77);
    w.map.Flush();
    const unsigned root = w.map.GetRootOffset();
    ASSERT_NE(root, CHUNK_EOF);

    // Index 5000 is entry 4 of the root and entry 908 of that leaf.
    const std::vector<dword> root_words = BlockWords(w.file.Bytes(), root);
    const dword leaf = root_words[4];
    ASSERT_LT(leaf, CHUNK_EOF);
    EXPECT_EQ(root_words[3], CHUNK_EOF);
    EXPECT_EQ(root_words.back(), Adler(root_words.data()));
    const std::vector<dword> leaf_words = BlockWords(w.file.Bytes(), leaf);
    EXPECT_EQ(leaf_words[908], 77u);
    EXPECT_EQ(leaf_words.back(), Adler(leaf_words.data()));

    ReadOnlyMap r(w.file.Bytes(), kBase * 10, root);
    EXPECT_EQ(r.Get(5000), 77u);
    EXPECT_EQ(r.map.CachedBlocks(), 2u);
    // Under an empty root entry a read-only lookup loads nothing more.
    EXPECT_EQ(r.Get(10), CHUNK_EOF);
    EXPECT_EQ(r.Get(9000), CHUNK_EOF);
    EXPECT_EQ(r.map.CachedBlocks(), 2u);
}

TEST(ChunkMapCache, RawEntriesAndMustCopy) {
    std::string bytes;
    const unsigned root =
        AppendMapBlock(bytes, {16 | PROTECT_BIT, 0xFFFFFFFF, CHUNK_OLD_FORMAT, 16, CHUNK_EOF});
    ReadOnlyMap r(bytes, 1000, root);
    struct Case {
        unsigned index;
        dword offset;
        bool must_copy;
    };
    for (const Case c : {Case{.index = 0, .offset = 16, .must_copy = true},
                         Case{.index = 1, .offset = CHUNK_EOF, .must_copy = false},
                         Case{.index = 2, .offset = CHUNK_OLD_FORMAT, .must_copy = true},
                         Case{.index = 3, .offset = 16, .must_copy = false},
                         Case{.index = 4, .offset = CHUNK_EOF, .must_copy = false}}) {
        bool must_copy = !c.must_copy;
        EXPECT_EQ(r.Get(c.index, &must_copy), c.offset) << c.index;
        EXPECT_EQ(must_copy, c.must_copy) << c.index;
    }
    EXPECT_EQ(r.map.GetRawBlockOffset(1, false), 0xFFFFFFFFu);
}

TEST(ChunkMapCache, ProtectPassesOverOldFormatReferences) {
    Entry entry(kBlock);
    const std::vector<dword> leading = {5, CHUNK_OLD_FORMAT, 0, 4096, 300, 9};
    for (unsigned i = 0; i < leading.size(); ++i) {
        entry.SetBlockOffset(i, leading[i]);
    }
    const_cast<dword*>(entry.Words())[entry.MaxIndex()] = 0x12345678;
    entry.Protect(0, true);
    const dword* words = entry.Words();
    const std::vector<dword> expected = {5 | PROTECT_BIT, CHUNK_OLD_FORMAT, 0, 4096, 300,
                                         9 | PROTECT_BIT};
    for (unsigned i = 0; i < entry.MaxIndex(); ++i) {
        ASSERT_EQ(words[i], i < expected.size() ? expected[i] : 0xFFFFFFFF) << i;
    }
    EXPECT_EQ(words[entry.MaxIndex()], 0x12345678u);
    EXPECT_TRUE(entry.IsModified());

    // A non-leaf block holds child numbers only: every entry is protected.
    Entry upper(kBlock);
    upper.SetBlockOffset(0, CHUNK_OLD_FORMAT);
    upper.SetBlockOffset(1, 7);
    upper.Protect(0, false);
    EXPECT_EQ(upper.Words()[0], CHUNK_OLD_FORMAT | PROTECT_BIT);
    EXPECT_EQ(upper.Words()[1], 7 | PROTECT_BIT);
}

TEST(ChunkMapCache, EvictsLeastRecentlyUsedWritingChangesFirst) {
    WritableMap w(kBase * 100);
    ASSERT_EQ(w.map.MaxCachedBlocks(), 64u);
    // Root and 63 leaves fill the cache; leaf 0 was touched longest ago.
    for (unsigned leaf = 0; leaf < 63; ++leaf) {
        w.map.SetBlockOffset(leaf * kBase + 1, 1000 + leaf);
    }
    ASSERT_EQ(w.map.CachedBlocks(), 64u);
    // Blocks are made in order: the root is block 0, leaf 0 block 1.
    const unsigned leaf0 = 1;
    for (unsigned leaf = 1; leaf < 63; ++leaf) {
        dword offset = 0;
        w.map.GetBlockOffset(leaf * kBase + 1, offset, false);
    }
    ASSERT_TRUE(w.map.IsCached(leaf0));
    w.map.SetBlockOffset(63 * kBase + 1, 2000);
    EXPECT_EQ(w.map.CachedBlocks(), 64u);
    EXPECT_FALSE(w.map.IsCached(leaf0));
    // It was changed, so it was written before it left.
    const std::vector<dword> words = BlockWords(w.file.Bytes(), leaf0);
    EXPECT_EQ(words[1], 1000u);
    EXPECT_EQ(words.back(), Adler(words.data()));
    // Brought back, it evicts the next oldest and still holds its entry.
    dword offset = 0;
    w.map.GetBlockOffset(1, offset, false);
    EXPECT_EQ(offset, 1000u);
    EXPECT_EQ(w.map.CachedBlocks(), 64u);
    w.map.Flush();

    // Equal stamps: the lower block number goes first.
    using Item = std::pair<const unsigned, std::unique_ptr<Entry>>;
    const Item low{3, std::make_unique<Entry>(kBlock)};
    const Item high{9, std::make_unique<Entry>(kBlock)};
    EXPECT_TRUE(ChunkMapCache::LRU_Policy{}(low, high));
    EXPECT_FALSE(ChunkMapCache::LRU_Policy{}(high, low));
}

TEST(ChunkMapCache, DamagedMapBlockFailsOnFirstUse) {
    WritableMap w(kBase * 4);
    w.map.SetBlockOffset(kBase + 3, 42);
    w.map.Flush();
    std::string bytes = w.file.Bytes();
    const dword leaf = BlockWords(bytes, w.map.GetRootOffset())[1];
    bytes[std::size_t{leaf} * kBlock + 12] ^= 1;

    ReadOnlyMap r(bytes, kBase * 4, w.map.GetRootOffset());
    EXPECT_EQ(r.Get(0), CHUNK_EOF);  // the root is sound
    EXPECT_EQ(Code([&] { r.Get(kBase + 3); }), 0x70020u);
    EXPECT_FALSE(r.map.IsCached(leaf));

    // A root outside the file is a read error with the file's error inside.
    ReadOnlyMap far(bytes, kBase * 4, 500);
    EXPECT_EQ(Code([&] { far.Get(0); }), 0x70003u);
}

TEST(ChunkMapCache, CopyOnWriteCopiesThePathAndLeavesTheBaseAlone) {
    WritableMap base(kBase * 4);
    base.map.SetBlockOffset(5, 100);
    base.map.SetBlockOffset(1500, 200);
    base.map.Flush();
    const unsigned base_root = base.map.GetRootOffset();
    const std::string before = base.file.Bytes();
    const dword leaf0 = BlockWords(before, base_root)[0];
    const dword leaf1 = BlockWords(before, base_root)[1];

    ChunkMapCache next(nullptr, base_root, resizer::format::kMapCacheBudget);
    next.SetMapParameters(kBlock, kBase * 4, 4);
    next.SetBlockStorage(&base.storage);
    next.EnableCopyOnWrite();
    const unsigned root = next.GetRootOffset();
    EXPECT_NE(root, base_root);
    bool must_copy = false;
    dword offset = 0;
    // A read leaves the base's leaf as it is; a copy-on-write read makes the
    // path the image's own and shows the data block as shared.
    next.GetBlockOffset(5, offset, false, &must_copy);
    EXPECT_EQ(offset, 100u);
    EXPECT_TRUE(next.IsCached(leaf0));
    next.GetBlockOffset(5, offset, true, &must_copy);
    EXPECT_EQ(offset, 100u);
    EXPECT_TRUE(must_copy);
    EXPECT_FALSE(next.IsCached(leaf0));

    next.SetBlockOffset(5, 300);
    next.Flush();
    const std::string& after = base.file.Bytes();
    // The base's blocks are untouched and still read as before.
    EXPECT_EQ(after.substr(0, before.size()), before);
    ReadOnlyMap old(after, kBase * 4, base_root);
    EXPECT_EQ(old.Get(5), 100u);
    EXPECT_EQ(old.Get(1500), 200u);

    // The new root names the copied leaf without the protect bit and keeps
    // the untouched leaf shared.
    const std::vector<dword> root_words = BlockWords(after, root);
    const dword copy = root_words[0];
    EXPECT_EQ(copy & PROTECT_BIT, 0u);
    EXPECT_NE(copy, leaf0);
    EXPECT_EQ(root_words[1], leaf1 | PROTECT_BIT);
    EXPECT_EQ(root_words[2], 0xFFFFFFFFu);
    const std::vector<dword> copied = BlockWords(after, copy);
    EXPECT_EQ(copied[5], 300u);
    EXPECT_EQ(copied[6], 0xFFFFFFFFu);
    ReadOnlyMap mine(after, kBase * 4, root);
    bool shared = false;
    EXPECT_EQ(mine.Get(5, &shared), 300u);
    EXPECT_FALSE(shared);
    EXPECT_EQ(mine.Get(1500), 200u);
}

TEST(ChunkMapCache, ReferenceRunningIntoACopiedLeafStaysUnprotected) {
    // Chunks of 4 entries: chunk 255 starts at 1020, three entries in leaf 0
    // and its size word in leaf 1.
    WritableMap base(kBase * 4);
    base.map.SetOldChunkReference(1020, resizer::ChunkMapItem{0x100000005ull, 300});
    base.map.SetBlockOffset(1030, 8);
    base.map.Flush();

    ChunkMapCache next(nullptr, base.map.GetRootOffset(), resizer::format::kMapCacheBudget);
    next.SetMapParameters(kBlock, kBase * 4, 4);
    next.SetBlockStorage(&base.storage);
    next.EnableCopyOnWrite();
    next.SetBlockOffset(1030, 9);  // copies leaf 1
    EXPECT_EQ(next.GetOldChunkOffset(1020), 0x100000005ull);
    EXPECT_EQ(next.GetOldChunkSize(1020), 300u);
    bool must_copy = false;
    dword offset = 0;
    next.GetBlockOffset(1031, offset, false, &must_copy);
    EXPECT_EQ(offset, CHUNK_EOF);
    next.Flush();

    // With chunks longer than a leaf, the previous leaf's last entries are
    // not a reference's start, so nothing is skipped.
    WritableMap wide(kBase * 8, CHUNK_EOF, 2048);
    wide.map.SetBlockOffset(1020, 5);
    wide.map.SetBlockOffset(1023, 6);
    wide.map.Flush();
    ChunkMapCache again(nullptr, wide.map.GetRootOffset(), resizer::format::kMapCacheBudget);
    again.SetMapParameters(kBlock, kBase * 8, 2048);
    again.SetBlockStorage(&wide.storage);
    again.EnableCopyOnWrite();
    again.SetBlockOffset(1030, 9);
    again.GetBlockOffset(1023, offset, false, &must_copy);
    EXPECT_EQ(offset, 6u);
    EXPECT_TRUE(must_copy);
    again.Flush();
}

// Fails every write while broken, as a medium that went away.
class broken_file : public file_test::memory_file {
  public:
    using memory_file::memory_file;
    using o_file::Write;
    void Write(const void* data, unsigned size, unsigned& put) override {
        if (broken) {
            put = 0;
            SetError(LINE_TAG, FILE_WRITE_ERROR);
            return;
        }
        memory_file::Write(data, size, put);
    }
    bool broken = false;
};

TEST(ChunkMapCache, NewBlocksComeFromTheFreeListAndWriteFailuresReport) {
    broken_file file(std::string(8 * kBlock, '\0'));
    resizer::BlockStorage storage(&file);
    storage.SetBlockSize(kBlock);
    resizer::FreeBlocksList free;
    free.Initialize(&storage, CHUNK_EOF);
    free.AddFreeBlock(6);
    free.AddFreeBlock(3);
    ChunkMapCache map(&free, CHUNK_EOF, resizer::format::kMapCacheBudget);
    map.SetMapParameters(kBlock, kBase * 4, 4);
    map.SetBlockStorage(&storage);
    map.SetBlockOffset(kBase + 1, 40);
    EXPECT_EQ(map.GetRootOffset(), 3u);
    EXPECT_TRUE(map.IsCached(6));
    EXPECT_TRUE(free.IsEmpty());

    // One failed write is tried again.
    file.FailNext(FILE_WRITE_ERROR);
    map.Flush();
    EXPECT_EQ(BlockWords(file.Bytes(), 6)[1], 40u);

    // Three failures: "Write error" with the file's error inside, and the
    // block stays changed for a later flush.
    map.SetBlockOffset(kBase + 2, 41);
    file.broken = true;
    try {
        map.Flush();
        ADD_FAILURE() << "flush succeeded";
    } catch (const Common::Error& error) {
        EXPECT_EQ(error.Code(), 0x70004u);
        EXPECT_EQ(error.Suberror().Code(), FILE_WRITE_ERROR);
    }
    file.broken = false;
    map.Flush();
    EXPECT_EQ(BlockWords(file.Bytes(), 6)[2], 41u);

    // With the list empty and the file unable to grow, a new map block is a
    // write error too.
    file.broken = true;
    EXPECT_EQ(Code([&] { map.SetBlockOffset(3 * kBase, 1); }), 0x70004u);
}

}  // namespace chunk_map_cache_cases
