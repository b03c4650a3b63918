/*
 * Runs the block storage and the free blocks list over a file held in memory and judges them by
 * the bytes that end up in it. Calls go from the list through the storage to the file, so the
 * tests set the block size first and then hand the storage to the list. Free block numbers gather
 * in memory until a flush or the threshold writes them into a descriptor block, itself one of the
 * free blocks, and later requests load them back. Storage failures are read from its error state,
 * while list failures are caught with Guard.
 */
#include <gtest/gtest.h>

#include <zlib.h>

#include <cstring>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "resizer/backup/block_storage.h"
#include "resizer/backup/free_blocks_list.h"
#include "resizer/library/reserror.h"
#include "tests/file/memory_file.h"

namespace {

using resizer::CHUNK_EOF;
using resizer::dword;

constexpr unsigned kBlock = 4096;

// Copies one block out of the file's bytes as 1024 words in the machine's byte order. The block
// must lie wholly inside the bytes, since nothing checks the range here.
std::vector<dword> WordsOf(const std::string& bytes, unsigned block) {
    std::vector<dword> words(kBlock / 4);
    std::memcpy(words.data(), bytes.data() + static_cast<std::size_t>(block) * kBlock, kBlock);
    return words;
}

TEST(BlockStorage, CountsPadsAndReserves) {
    struct Case {
        std::size_t size;
        std::uint64_t blocks;
        std::size_t padding;
    };
    // A partial block counts as a whole one: 10000 bytes need 3 blocks, or 12288 bytes, which
    // leaves 2288 to pad. An exact multiple and an empty file get no padding.
    for (const Case c : {Case{.size = 10000, .blocks = 3, .padding = 2288},
                         Case{.size = 8192, .blocks = 2, .padding = 0},
                         Case{.size = 0, .blocks = 0, .padding = 0}}) {
        file_test::memory_file file(std::string(c.size, 'a'));
        resizer::BlockStorage storage(&file);
        storage.SetBlockSize(kBlock);
        EXPECT_EQ(storage.GetBlocksCount(), c.blocks) << c.size;
        storage.AlignStorage();
        ASSERT_EQ(storage.GetError().Code(), 0u);
        EXPECT_EQ(file.Bytes().size(), c.size + c.padding);
        // With no padding the search starts at the end of the string and finds nothing, so the
        // same check holds for all three sizes.
        EXPECT_EQ(file.Bytes().find_first_not_of('\xFF', c.size), std::string::npos);
    }

    // A partial last block: the new block goes at the rounded-up number and
    // the gap stays as it was.
    file_test::memory_file file(std::string(5000, 'a'));
    resizer::BlockStorage storage(&file);
    storage.SetBlockSize(kBlock);
    // A start value that cannot be the right answer shows that the call really sets the number.
    unsigned block = 77;
    storage.ReserveBlock(block);
    EXPECT_EQ(block, 2u);
    EXPECT_EQ(file.Bytes().size(), 3u * kBlock);
    // 5000 + 3192 = 8192, the start of block 2. The gap reads as zeros, while the reserved block
    // itself is filled with 0xFF.
    EXPECT_EQ(file.Bytes().substr(5000, 3192), std::string(3192, '\0'));
    EXPECT_EQ(file.Bytes().substr(2 * kBlock), std::string(kBlock, '\xFF'));

    // A failed write leaves the number untouched and the error to the caller.
    file.FailNext(FILE_DISK_FULL);
    storage.ReserveBlock(block);
    EXPECT_EQ(block, 2u);
    EXPECT_EQ(storage.GetError().Code(), FILE_DISK_FULL);
}

TEST(BlockStorage, ReadOnlyStorageReadsBlocks) {
    std::string bytes(2 * kBlock, 'x');
    bytes[kBlock] = 'y';
    file_test::memory_file file(bytes);
    // The cast selects the constructor for a read-only file; passing the memory file's own
    // pointer, as the other tests do, gives a writable storage.
    resizer::BlockStorage storage(static_cast<ri_file*>(&file));
    storage.SetBlockSize(kBlock);
    EXPECT_TRUE(storage.IsReadOnly());
    std::string block(kBlock, '\0');
    storage.ReadBlock(1, block.data());
    EXPECT_EQ(block, bytes.substr(kBlock));
    // The file has blocks 0 and 1 only, so block 2 starts exactly at its end. The failure is left
    // in the storage's error state.
    storage.ReadBlock(2, block.data());
    EXPECT_EQ(storage.GetError().Code(), FILE_EOF);
}

// An empty list over a zeroed file of the given number of blocks. The members must stay in this
// order: the storage takes the file's address and the list uses the storage, so each is built
// after, and destroyed before, what it depends on.
struct ListFixture {
    explicit ListFixture(unsigned blocks) : file(std::string(std::size_t{blocks} * kBlock, '\0')) {
        storage.SetBlockSize(kBlock);
        list.Initialize(&storage, CHUNK_EOF);
    }
    file_test::memory_file file;
    resizer::BlockStorage storage{&file};
    resizer::FreeBlocksList list;
};

TEST(FreeBlocksList, HintChoosesTheNextBlockAbove) {
    struct Case {
        std::set<dword> free;
        dword hint;
        dword expected;
    };
    // The hint itself counts as a match, so 9 gives 9. When no free block is at or above the hint,
    // as with 7 over 3 and 5, the search wraps to the lowest, and CHUNK_EOF as the hint also gives
    // the lowest.
    for (const Case& c : {Case{.free = {3, 9, 12}, .hint = 7, .expected = 9},
                          Case{.free = {3, 5}, .hint = 7, .expected = 3},
                          Case{.free = {3, 9, 12}, .hint = CHUNK_EOF, .expected = 3},
                          Case{.free = {3, 9, 12}, .hint = 9, .expected = 9}}) {
        ListFixture f(16);
        for (const dword block : c.free) {
            f.list.AddFreeBlock(block);
        }
        f.list.AddFreeBlock(*c.free.begin());  // a duplicate changes nothing
        // Peeking leaves the block in the list, so the call after it must return the same number.
        // One block fewer at the end proves that only the second call removed something.
        EXPECT_EQ(f.list.PeekNextFreeBlock(c.hint), c.expected);
        EXPECT_EQ(f.list.GetNextFreeBlock(c.hint), c.expected);
        EXPECT_EQ(f.list.InMemory(), c.free.size() - 1);
    }
}

TEST(FreeBlocksList, ThresholdWritesDescriptorAndLoadsItBack) {
    // 2044 free blocks: 10, 11, ... 2053.
    ListFixture f(2100);
    ASSERT_EQ(f.list.Threshold(), 2044u);
    // Stops one short of the threshold, to show that 2043 blocks are still held in memory; the
    // next add triggers the write.
    for (dword b = 10; b < 10 + 2043; ++b) {
        f.list.AddFreeBlock(b);
    }
    EXPECT_EQ(f.list.InMemory(), 2043u);
    f.list.AddFreeBlock(10 + 2043);

    // The 1023rd smallest block holds the descriptor, recording the 1021
    // above it; the 1022 below stay in memory.
    const dword descriptor = 10 + 1022;
    EXPECT_EQ(f.list.PreviousFSD(), descriptor);
    EXPECT_EQ(f.list.InMemory(), 1022u);
    EXPECT_EQ(*f.list.Recent().rbegin(), descriptor - 1);
    const std::vector<dword> words = WordsOf(f.file.Bytes(), descriptor);
    // Entries are stored in ascending order from word 0: here 1033 in word 0 up to 2053 in word
    // 1020.
    for (unsigned i = 0; i < 1021; ++i) {
        ASSERT_EQ(words[i], descriptor + 1 + i) << i;
    }
    // Words 0 to 1021 are room for entries. With 1021 of them used, the last slot holds CHUNK_EOF
    // to mark the end.
    EXPECT_EQ(words[1021], CHUNK_EOF);
    EXPECT_EQ(words[1022], CHUNK_EOF);  // the chain's end
    // The checksum covers the first 4092 bytes, so the link in word 1022 is protected along with
    // the entries.
    EXPECT_EQ(words[1023], adler32(adler32(0, nullptr, 0),
                                   reinterpret_cast<const Bytef*>(words.data()), kBlock - 4));

    // Taking every block in memory, then one more, loads the descriptor: its
    // own block is free again.
    for (unsigned i = 0; i < 1022; ++i) {
        f.list.GetNextFreeBlock(CHUNK_EOF);
    }
    // Blocks 10 to 1031 are gone, but the list must still count what the descriptor holds, or
    // those blocks would be lost to callers.
    EXPECT_FALSE(f.list.IsEmpty());
    // The descriptor's block, 1032, is lower than its entries, so it comes out first and leaves
    // the 1021 numbers from 1033 up.
    EXPECT_EQ(f.list.GetNextFreeBlock(CHUNK_EOF), descriptor);
    EXPECT_EQ(f.list.InMemory(), 1021u);
    EXPECT_EQ(f.list.PreviousFSD(), CHUNK_EOF);
}

TEST(FreeBlocksList, FlushChainsDescriptorsThatAReaderLoads) {
    ListFixture f(64);
    for (const dword b : {20, 21, 22, 23, 24}) {
        f.list.AddFreeBlock(b);
    }
    f.list.Flush();
    EXPECT_EQ(f.list.InMemory(), 0u);
    // A flush puts the descriptor in the lowest block, 20, and records the four above it.
    EXPECT_EQ(f.list.PreviousFSD(), 20u);
    const std::vector<dword> words = WordsOf(f.file.Bytes(), 20);
    EXPECT_EQ((std::vector<dword>(words.begin(), words.begin() + 5)),
              (std::vector<dword>{21, 22, 23, 24, CHUNK_EOF}));

    // A second descriptor links to the first; a new list over the head gets
    // every block back.
    for (const dword b : {40, 41}) {
        f.list.AddFreeBlock(b);
    }
    f.list.Flush();
    EXPECT_EQ(f.list.PreviousFSD(), 40u);
    EXPECT_EQ(WordsOf(f.file.Bytes(), 40)[1022], 20u);

    resizer::FreeBlocksList again;
    again.Initialize(&f.storage, 40);
    std::set<dword> got;
    // Ends only when both memory and chain are used up. The result includes 20 and 40, since a
    // descriptor's block becomes free once it is loaded.
    while (!again.IsEmpty()) {
        got.insert(again.GetNextFreeBlock(CHUNK_EOF));
    }
    EXPECT_EQ(got, (std::set<dword>{20, 21, 22, 23, 24, 40, 41}));
}

TEST(FreeBlocksList, DamagedChainsAreRefused) {
    ListFixture f(64);
    for (const dword b : {20, 21, 22}) {
        f.list.AddFreeBlock(b);
    }
    f.list.Flush();
    const std::string sound = f.file.Bytes();

    struct Case {
        const char* name;
        std::function<void(std::string&)> damage;
        unsigned code;
    };
    const Case cases[] = {
        {"wrong checksum", [](std::string& b) { b[20 * kBlock] ^= 1; }, 0x70020},
        {"link outside the file",
         [](std::string& b) {
             std::vector<dword> w = WordsOf(b, 20);
             // The file has 64 blocks, so 5000 is out of range. The checksum is made valid again
             // so that the link itself has to be refused.
             w[1022] = 5000;
             w[1023] = adler32(adler32(0, nullptr, 0), reinterpret_cast<const Bytef*>(w.data()),
                               kBlock - 4);
             std::memcpy(b.data() + 20 * kBlock, w.data(), kBlock);
         },
         0x70020},
        {"chain that loops onto itself",
         [](std::string& b) {
             std::vector<dword> w = WordsOf(b, 20);
             // Block 20 names itself as the next descriptor, again under a valid checksum. If this
             // were accepted, the loop that drains the list would not end.
             w[1022] = 20;
             w[1023] = adler32(adler32(0, nullptr, 0), reinterpret_cast<const Bytef*>(w.data()),
                               kBlock - 4);
             std::memcpy(b.data() + 20 * kBlock, w.data(), kBlock);
         },
         0x70020},
    };
    for (const Case& c : cases) {
        std::string bytes = sound;
        c.damage(bytes);
        file_test::memory_file file(bytes);
        resizer::BlockStorage storage(&file);
        storage.SetBlockSize(kBlock);
        resizer::FreeBlocksList list;
        // Loading and draining share one guard, so the error may come from either step.
        const Common::Error error = resizer::Guard([&] {
            list.Initialize(&storage, 20);
            while (!list.IsEmpty()) {
                list.GetNextFreeBlock(CHUNK_EOF);
            }
        });
        EXPECT_EQ(error.Code(), c.code) << c.name;
        std::u16string text;
        error.GetText(text);
        EXPECT_EQ(text, u"Image corrupted") << c.name;
    }
}

TEST(FreeBlocksList, WriteFailuresRetryThenReport) {
    // One failed write: the descriptor moves to the next block.
    ListFixture f(64);
    for (const dword b : {20, 21, 22, 23}) {
        f.list.AddFreeBlock(b);
    }
    // Fails a single write, so the attempt on block 20 is lost and the descriptor lands in 21.
    f.file.FailNext(FILE_WRITE_ERROR);
    f.list.Flush();
    EXPECT_EQ(f.list.PreviousFSD(), 21u);
    EXPECT_EQ(f.list.InMemory(), 0u);

    // Every write fails: "Write error" with the file's error nested, the list
    // unchanged.
    struct refusing_file : file_test::memory_file {
        using memory_file::memory_file;
        using o_file::Write;
        // Reports the failure through the error state and a count of zero, without throwing, so
        // turning it into an exception is left to the list.
        void Write(const void*, unsigned, unsigned& put) override {
            put = 0;
            SetError(LINE_TAG, FILE_WRITE_ERROR);
        }
    } refusing(std::string(64 * kBlock, '\0'));
    resizer::BlockStorage storage(&refusing);
    storage.SetBlockSize(kBlock);
    resizer::FreeBlocksList list;
    list.Initialize(&storage, CHUNK_EOF);
    // Four blocks are far below the threshold, so nothing is written before the flush.
    for (const dword b : {20, 21, 22, 23}) {
        list.AddFreeBlock(b);
    }
    const Common::Error error = resizer::Guard([&] { list.Flush(); });
    EXPECT_EQ(error.Code(), 0x70004u);
    EXPECT_EQ(error.Suberror().Code(), FILE_WRITE_ERROR);
    // All four blocks are still in memory and no descriptor is recorded, so a failed flush loses
    // no free block.
    EXPECT_EQ(list.InMemory(), 4u);
    EXPECT_EQ(list.PreviousFSD(), CHUNK_EOF);
}

}  // namespace
