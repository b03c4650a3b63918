/*
 * Keeps free block numbers in two tiers: a sorted set in memory and a chain of descriptors stored
 * in free blocks themselves. AddFreeBlock spills the set's upper part to the chain through
 * UpdateFSD, and a request that finds the set empty loads the newest descriptor back through
 * ExpandFSD. Both use the one Buffer, so its contents last only until the next descriptor is
 * written or read. PreviousFSD_ is the newest descriptor still on the chain, the one the next
 * descriptor must link to.
 */
#include "resizer/backup/free_blocks_list.h"

#include <zlib.h>

#include <algorithm>
#include <bit>
#include <cstring>

#include "common/assert.h"
#include "resizer/library/reserror.h"

static_assert(std::endian::native == std::endian::little,
              "descriptor words are stored as the host's u32");

namespace resizer {

namespace {

dword DescriptorAdler(const dword* words, unsigned block_size) {
    const auto seed = adler32(0, nullptr, 0);
    return static_cast<dword>(
        adler32(seed, reinterpret_cast<const Bytef*>(words), block_size - 4));
}

}  // namespace

void FreeBlocksList::Initialize(BlockStorage* storage, dword head) {
    QVA_ASSERT(storage);
    QVA_ASSERT(!Buffer);
    QVA_ASSERT(RecentFreeBlocks.empty());
    QVA_ASSERT(FSD_Stack.empty());
    const unsigned block_size = storage->GetBlockSize();
    QVA_ASSERT(block_size != 0 && block_size % sizeof(dword) == 0);
    Storage = storage;
    block_size_ = block_size;
    // Twice the n - 2 list words of a descriptor: 512-byte blocks give n = 128 and a threshold of
    // 252, so a spill at the threshold writes out 126 blocks and keeps 126.
    threshold_ = (block_size / 4) * 2 - 4;
    Buffer = std::make_unique<dword[]>(Words());
    ResetBuffer();
    chain_steps_ = 0;
    if (head != CHUNK_EOF) {
        ExpandFSD(head);
    }
}

void FreeBlocksList::ResetBuffer() {
    std::fill_n(Buffer.get(), Words(), CHUNK_EOF);
}

void FreeBlocksList::Reset() {
    RecentFreeBlocks.clear();
    FSD_Stack.clear();
    PreviousFSD_ = CHUNK_EOF;
}

void FreeBlocksList::AddFreeBlock(dword block) {
    RecentFreeBlocks.insert(block);
    if (RecentFreeBlocks.size() == threshold_) {
        UpdateFSD();
    }
}

std::set<dword>::iterator FreeBlocksList::FindFreeBlock(dword hint) {
    if (RecentFreeBlocks.empty()) {
        QVA_ASSERT(!FSD_Stack.empty());
        QVA_ASSERT(Storage);
        const dword newest = FSD_Stack.back();
        FSD_Stack.pop_back();
        ExpandFSD(newest);
    }
    // The hint is matched against the set alone, not against blocks still listed in descriptors.
    // With 5, 9 and 20 in memory, hint 10 gives 20 and hint 21 wraps to 5.
    auto it = RecentFreeBlocks.end();
    if (hint != CHUNK_EOF) {
        it = RecentFreeBlocks.lower_bound(hint);
    }
    if (it == RecentFreeBlocks.end()) {
        it = RecentFreeBlocks.begin();
    }
    QVA_ASSERT(it != RecentFreeBlocks.end());
    return it;
}

// Not a pure read: with the set empty it loads a descriptor, which can fail and throw.
dword FreeBlocksList::PeekNextFreeBlock(dword hint) {
    return *FindFreeBlock(hint);
}

dword FreeBlocksList::GetNextFreeBlock(dword hint) {
    const auto it = FindFreeBlock(hint);
    const dword block = *it;
    RecentFreeBlocks.erase(it);
    return block;
}

void FreeBlocksList::Flush() {
    // Ends because each pass either removes at least one block from the set or throws.
    while (!RecentFreeBlocks.empty()) {
        UpdateFSD();
    }
}

void FreeBlocksList::UpdateFSD() {
    const unsigned words = Words();
    const std::size_t half = threshold_ / 2;  // n - 2 words of capacity
    auto start = RecentFreeBlocks.begin();
    if (RecentFreeBlocks.size() > half) {
        std::advance(start, static_cast<std::ptrdiff_t>(half));
    }
    // The descriptor lives in the lowest block of the part it describes and lists only those after
    // it. If that block cannot be written, the next one takes its place with a list one shorter.
    auto own = start;
    for (int attempt = 0; attempt < 3 && own != RecentFreeBlocks.end(); ++attempt, ++own) {
        ResetBuffer();
        unsigned at = 0;
        for (auto it = std::next(own); it != RecentFreeBlocks.end(); ++it) {
            Buffer[at++] = *it;
        }
        Buffer[words - 2] = PreviousFSD_;
        // Computed last, because the checksum also covers the link word.
        Buffer[words - 1] = DescriptorAdler(Buffer.get(), block_size_);
        Storage->WriteBlock(*own, Buffer.get());
        const Common::Error error = Storage->GetError();
        if (error.Code() != 0) {
            if (attempt == 2 || std::next(own) == RecentFreeBlocks.end()) {
                ThrowFileError(error, ERR_WriteError);
            }
            continue;
        }
        const dword descriptor = *own;
        // Starts at start, not own, so blocks that failed to take the descriptor leave the free
        // list too and are not handed out again.
        RecentFreeBlocks.erase(start, RecentFreeBlocks.end());
        PreviousFSD_ = descriptor;
        if (FSD_Stack.size() == format::kMaxDescriptorStack) {
            FSD_Stack.pop_front();
        }
        FSD_Stack.push_back(descriptor);
        chain_steps_ = 0;
        return;
    }
}

void FreeBlocksList::ExpandFSD(dword block) {
    const unsigned words = Words();
    const std::uint64_t blocks = Storage->GetBlocksCount();
    Common::Error error = Storage->GetError();
    if (error.Code() != 0) {
        ThrowFileError(error, ERR_ReadError);
    }
    if (block >= blocks || ++chain_steps_ > blocks) {
        // A descriptor outside the file, or a chain that comes back on itself.
        throw Error(ERR_CorruptImage);
    }
    Storage->ReadBlock(block, Buffer.get());
    error = Storage->GetError();
    if (error.Code() != 0) {
        ThrowFileError(error, ERR_ReadError);
    }
    if (DescriptorAdler(Buffer.get(), block_size_) != Buffer[words - 1]) {
        throw Error(ERR_CorruptImage);
    }
    const dword link = Buffer[words - 2];
    if (link != CHUNK_EOF && link >= blocks) {
        throw Error(ERR_CorruptImage);
    }
    for (unsigned i = 0; i + 2 < words && Buffer[i] != CHUNK_EOF; ++i) {
        RecentFreeBlocks.insert(Buffer[i]);
    }
    // Once its list is in memory the descriptor's own block is free as well: 125 listed numbers
    // yield 126 blocks.
    RecentFreeBlocks.insert(block);
    // The link is usually next in the window already. It is missing when only the head was known
    // or older entries were dropped: with nine descriptors and a window of eight, loading the
    // eighth brings back the first.
    if (link != CHUNK_EOF && (FSD_Stack.empty() || FSD_Stack.back() != link)) {
        FSD_Stack.push_back(link);
        if (FSD_Stack.size() > format::kMaxDescriptorStack) {
            FSD_Stack.pop_front();
        }
    }
    // The loaded block may now be reused, so the next descriptor must link past it.
    PreviousFSD_ = link;
}

}  // namespace resizer
