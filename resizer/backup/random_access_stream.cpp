/*
 * Gives sector access to a partition image whose chunks live in numbered storage blocks, and can
 * also read chunks that an older sequential image left elsewhere in the file. A stream is set up
 * once, by inheriting a header, by initializing a new partition or by converting an old map; each
 * way fixes the geometry and then calls Prepare. After that, reads and writes go through a single
 * chunk in memory: SwitchTo saves it if it was changed and loads the next one, with the map
 * translating a chunk into its blocks. That chunk is held packed in compact_ or spread out in
 * expanded_, as folded_ tells, and compressed_ carries the stored form to and from the file.
 * Changes reach the file when another chunk is needed, when stored chunks are read, or on a flush.
 */
#include "resizer/backup/random_access_stream.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "common/assert.h"
#include "file/file_error.h"
#include "file/ioctl_requests.h"
#include "resizer/backup/chunk_map.h"
#include "resizer/backup/image_format.h"
#include "resizer/library/reserror.h"
#include "resizer/library/store_builder.h"
#include "resizer/library/store_reader.h"

namespace resizer {

namespace fmt = format;

namespace {

// These errors report a wrong call or a broken expectation inside the stream. Bad values found in
// the image itself go through RaCorrupt instead.
constinit StaticError g_raStartOutside{kInternalErrorCode,
                                       "Internal error: start sector is outside input stream"};
constinit StaticError g_raEndOutside{kInternalErrorCode,
                                     "Internal error: end sector is outside input stream"};
constinit StaticError g_raInvalidOp{kInternalErrorCode, "Internal error: invalid disk operation"};
constinit StaticError g_raWriteOutside{
    kInternalErrorCode, "Internal error: attempt to write outside RandomAccessStream"};
constinit StaticError g_raBadPartition{kInternalErrorCode,
                                       "Internal error: invalid partition for RandomAccessStream"};
constinit StaticError g_raHeaderEstimate{kInternalErrorCode,
                                         "Internal error: root block differs from its header"};

[[noreturn]] void RaCorrupt() {
    throw Error(ERR_CorruptImage);
}

// Bits count from the lowest of each byte: block 10 is bit 2 of byte 1. RaSetBit must keep the
// same order, as the bitmap is stored as it is.
bool RaBit(const unsigned char* bitmap, std::uint64_t i) {
    return (bitmap[i / 8] >> (i % 8) & 1) != 0;
}

void RaSetBit(unsigned char* bitmap, std::uint64_t i) {
    bitmap[i / 8] = static_cast<unsigned char>(bitmap[i / 8] | 1u << (i % 8));
}

std::uint32_t RaLoadU32(const unsigned char* p) {
    std::uint32_t v = 0;
    std::memcpy(&v, p, 4);
    return v;
}

void RaStoreU32(unsigned char* p, std::uint32_t v) {
    std::memcpy(p, &v, 4);
}

bool RaSaneSectorSize(unsigned size) {
    // The power-of-two test matters because storage blocks are later divided into whole sectors.
    return size >= fmt::kMinSectorSize && size <= fmt::kMaxSectorSize && std::has_single_bit(size);
}

// Rounds up, so 4097 bytes in blocks of 4096 need 2 and 0 bytes need 0. The divisor must not be 0.
unsigned RaCeilDiv(std::uint64_t a, std::uint64_t b) {
    return static_cast<unsigned>((a + b - 1) / b);
}

}  // namespace

// The free list may be null, as it is for a read-only stream; new blocks then come from the end of
// the storage. One of the set-up methods must run before sectors are used, since the buffers and
// the coders do not exist yet.
RandomAccessStream::RandomAccessStream(BlockStorage* storage, FreeBlocksList* free_list,
                                       std::uint64_t last_sector)
    : storage_(storage), free_(free_list), map_(free_list, CHUNK_EOF, fmt::kMapCacheBudget) {
    QVA_ASSERT(storage);
    SetMaxAbsSector(last_sector);
}

// The chunk in memory is not saved here, so a writer must flush before it destroys the stream.
RandomAccessStream::~RandomAccessStream() = default;

std::unique_ptr<RandomAccessStream> RandomAccessStream::OpenStream(const BlockStorage* storage,
                                                                   StoreReader* header,
                                                                   std::uint64_t last_sector,
                                                                   Mutex* fileLock) {
    QVA_ASSERT(storage->IsReadOnly());
    // A read-only storage is never written through, so the stream may hold it
    // as its (non-const) storage.
    auto stream = std::make_unique<RandomAccessStream>(const_cast<BlockStorage*>(storage),
                                                       nullptr, last_sector);
    // The stream keeps the caller's mutex by pointer and holds it during later sector and chunk
    // calls, so it must outlive the stream. Reading the header in this call does not take it.
    stream->file_lock_ = fileLock;
    stream->InheritImage(header);
    return stream;
}

// --- Headers ---

void RandomAccessStream::ReadHeaderValues(StoreReader* header, unsigned& count) {
    unsigned sector_size = 0;
    header->Get(fmt::kMapSectorSize, sector_size);
    header->Get(fmt::kMapBlockSize, block_size_);
    header->Get(fmt::kMapChunkBlocks, chunk_blocks_);
    header->Get(fmt::kMapAlignment, alignment_);
    header->Get(fmt::kMapCount, count);
    // Checked before anything is derived from it, as the size is a divisor a few lines below.
    if (!RaSaneSectorSize(sector_size)) {
        RaCorrupt();
    }
    SetSectorSize(sector_size);
    CalcMaxCylinder();
    // The storage's block size is the trailer's: it sizes the map's base and
    // every chunk's blocks.
    if (!ValidBlockSize(storage_->GetBlockSize())) {
        RaCorrupt();
    }
    sectors_per_storage_block_ = storage_->GetBlockSize() / sector_size;
    const compression_algorithm decoded = DecodeCompressionAlgorithm(*header);
    // An algorithm set earlier is kept only when both it and the header's are nonzero. Afterwards
    // the stream and the header thus agree on whether the algorithm is 0.
    if (algorithm_ == 0 || decoded == 0) {
        algorithm_ = decoded;
    }
}

// Must pass before Prepare, which sizes its buffers from these fields. The zero tests come first
// because ChunkSectors() is used as a divisor below.
void RandomAccessStream::CheckGeometry(std::uint64_t wanted_chunks) const {
    if (block_size_ == 0 || chunk_blocks_ == 0 || storage_blocks_per_chunk_ == 0 ||
        ChunkSectors() * GetSectorSize() > fmt::kMaxChunkBytes) {
        RaCorrupt();
    }
    // One chunk never needs more blocks than its worst compressed form, nor
    // (old-format references) fewer than four entries.
    const std::uint64_t chunk_bytes = ChunkSectors() * GetSectorSize();
    const std::uint64_t most =
        std::max<std::uint64_t>(OLD_CHUNK_REFERENCE_SIZE,
                                RaCeilDiv(compression_format::ZlibBound(
                                              static_cast<unsigned>(chunk_bytes)) +
                                              std::uint64_t{HeaderBytes()},
                                          storage_->GetBlockSize()));
    if (storage_blocks_per_chunk_ > most) {
        RaCorrupt();
    }
    // Every sector (shifted by the alignment) must fall in a chunk of the map,
    // and the map's indices must stay below the protect bit.
    const std::uint64_t needed = (GetMaxAbsSector() + alignment_) / ChunkSectors() + 1;
    if (chunk_count_ < needed || chunk_count_ < wanted_chunks ||
        std::uint64_t{chunk_count_} * storage_blocks_per_chunk_ > OFFSET_MASK) {
        RaCorrupt();
    }
}

// Needs the geometry, the algorithm and the number of blocks per chunk to be final. It leaves no
// chunk in memory, so the first access loads one.
void RandomAccessStream::Prepare() {
    compressor_ = CreateCompressor(algorithm_);
    decompressor_ = CreateDecompressor(algorithm_);
    const std::size_t chunk = static_cast<std::size_t>(ChunkSectors() * GetSectorSize());
    compact_.assign(HeaderBytes() + chunk, 0);
    expanded_.assign(HeaderBytes() + chunk, 0);
    const unsigned block = storage_->GetBlockSize();
    // The buffer has to serve both directions: loading may fill all of a chunk's blocks, and
    // saving needs the head plus the worst compressed size. Rounding up to whole blocks leaves
    // room for the zero padding SaveChunk adds to the last one.
    const std::uint64_t stored = std::max<std::uint64_t>(
        std::uint64_t{storage_blocks_per_chunk_} * block,
        std::uint64_t{HeaderBytes()} + compressor_->MaxOutputSize(static_cast<unsigned>(chunk)));
    compressed_.assign(static_cast<std::size_t>(RaCeilDiv(stored, block)) * block, 0);
    map_.SetMapParameters(block, std::uint64_t{chunk_count_} * storage_blocks_per_chunk_,
                          storage_blocks_per_chunk_);
    map_.SetBlockStorage(storage_);
    current_ = CHUNK_EOF;
    dirty_ = false;
    folded_ = true;
}

void RandomAccessStream::InheritImage(StoreReader* header) {
    unsigned count = 0;
    ReadHeaderValues(header, count);
    header->Get(fmt::kMapStorageBlocksPerChunk, storage_blocks_per_chunk_);
    unsigned per_block = 0;
    header->Get(fmt::kMapSectorsPerStorageBlock, per_block);
    unsigned root = CHUNK_EOF;
    // A header without a root describes an image whose map is still empty, so its chunks read as
    // zeros.
    if (!header->Get(fmt::kMapRoot, root)) {
        root = CHUNK_EOF;
    }
    header->Get(fmt::kMapRandomAccess);
    chunk_count_ = count;
    CheckGeometry(0);
    // Numbers from CHUNK_OLD_FORMAT upwards are markers and not blocks, so CHUNK_EOF is the one
    // such value a root may have.
    if (root != CHUNK_EOF && root >= CHUNK_OLD_FORMAT) {
        RaCorrupt();
    }
    Prepare();
    map_.SetRootOffset(root);
    // A reader goes on using the root it has just been given; the steps below append to the file.
    if (storage_->IsReadOnly()) {
        return;
    }
    // The new header names its root before that root exists, so it is written first. Copy on write
    // is enabled before MakeRoot so that the earlier image's blocks are treated as protected from
    // then on. CheckRoot finally compares the real root with the one the header promised.
    WriteHeader();
    map_.EnableCopyOnWrite();
    map_.MakeRoot();
    CheckRoot();
}

// Sets up an empty image in memory and writes nothing. The caller still needs BuildHeader to put
// the header and the root into the file.
void RandomAccessStream::Initialize(const PartitionParameters& partition, unsigned chunk_bytes,
                                    compression_algorithm algorithm) {
    QVA_ASSERT(!storage_->IsReadOnly());
    if (partition.sector_count == 0 || !RaSaneSectorSize(partition.sector_size) ||
        !ValidBlockSize(storage_->GetBlockSize())) {
        throw Error(g_raBadPartition);
    }
    SetMaxAbsSector(partition.sector_count - 1ull);
    SetSectorSize(partition.sector_size);
    CalcMaxCylinder();
    const unsigned wanted = std::max(chunk_bytes / partition.sector_size, 1u);
    unsigned block = std::max(partition.block_size, 1u);
    // Halves the block until it fits the chunk, so that old block borders remain borders of the
    // smaller ones. With 6 sectors wanted, a block of 8 becomes 4 and the chunk holds 6 / 4 = 1
    // block; with 2 wanted, a block of 12 goes to 6, then 3, which is odd, and ends at 1.
    while (block > wanted) {
        if (block % 2 != 0) {
            block = 1;
            break;
        }
        block /= 2;
    }
    block_size_ = block;
    chunk_blocks_ = wanted / block;
    if (ChunkSectors() * GetSectorSize() > fmt::kMaxChunkBytes) {
        throw Error(g_raBadPartition);
    }
    // For 1000 sectors in chunks of 512 this is 999 / 512 + 2 = 3, one more than the sectors
    // themselves need.
    chunk_count_ = static_cast<unsigned>(GetMaxAbsSector() / ChunkSectors() + 2);
    algorithm_ = algorithm;
    alignment_ = 0;
    const auto compressor = CreateCompressor(algorithm);
    const unsigned bytes = static_cast<unsigned>(ChunkSectors() * GetSectorSize());
    // Reserves map entries for the worst case, when data does not shrink. SaveChunk relies on this
    // bound, as it refuses a chunk that needs more blocks.
    storage_blocks_per_chunk_ =
        RaCeilDiv(std::uint64_t{compressor->MaxOutputSize(bytes)} + HeaderBytes(),
                  storage_->GetBlockSize());
    sectors_per_storage_block_ = storage_->GetBlockSize() / GetSectorSize();
    Prepare();
}

// Keeps the old image's chunks where they are and gives the new map references to them. A chunk
// moves into blocks of its own when it is first saved after a write, so converting copies no chunk
// data.
void RandomAccessStream::ConvertFromOldFormat(StoreReader* header, const ChunkMapItem& map_area) {
    QVA_ASSERT(!storage_->IsReadOnly());
    unsigned entries = 0;
    ReadHeaderValues(header, entries);
    unsigned ignored = 0;
    header->Get(fmt::kMapIgnored, ignored);
    if (block_size_ == 0 || chunk_blocks_ == 0 ||
        ChunkSectors() * GetSectorSize() > fmt::kMaxChunkBytes) {
        RaCorrupt();
    }
    const auto bytes = static_cast<unsigned>(ChunkSectors() * GetSectorSize());
    const unsigned most = algorithm_ == compression_format::kFast
                              ? CreateCompressor(compression_format::kZlibLevel0)->MaxOutputSize(bytes)
                              : CreateCompressor(algorithm_)->MaxOutputSize(bytes);
    // Room for the chunk's head as well as its data, and for a whole
    // old-format reference within the chunk's own entries.
    storage_blocks_per_chunk_ =
        std::max(RaCeilDiv(std::uint64_t{most} + HeaderBytes(), storage_->GetBlockSize()),
                 OLD_CHUNK_REFERENCE_SIZE);
    // Enough chunks for every sector and every entry of the old map.
    const std::uint64_t chunks =
        std::max<std::uint64_t>((GetMaxAbsSector() + alignment_) / ChunkSectors() + 2, entries);
    if (chunks > OFFSET_MASK) {
        RaCorrupt();
    }
    chunk_count_ = static_cast<unsigned>(chunks);
    CheckGeometry(entries);
    Prepare();

    // The old map, read and checked as the sequential reader reads it.
    PartitionMap old;
    MapBounds bounds;
    bounds.stream_sectors = GetMaxAbsSector() + 1;
    bounds.data_end = static_cast<std::uint64_t>(storage_->GetReadStream()->Size());
    ReadPartitionMap(storage_->GetReadStream(), map_area, bounds, &old);
    if (old.geometry.random_access || old.entries.size() > chunk_count_) {
        RaCorrupt();
    }
    // The header and the root come before the first reference. The promised root number depends on
    // the next free block or the file's end, so nothing else may take a block in between.
    BuildHeader();
    for (std::size_t i = 0; i < old.entries.size(); ++i) {
        // Entries of size 0 get no reference and thus stay empty in the new map, which reads as
        // zeros.
        if (old.entries[i].size != 0) {
            map_.SetOldChunkReference(MapIndex(static_cast<unsigned>(i), 0), old.entries[i]);
        }
    }
}

ChunkMapItem RandomAccessStream::BuildHeader() {
    WriteHeader();
    map_.MakeRoot();
    CheckRoot();
    return header_area_;
}

// A mismatch would leave the header just written pointing at a block that is not the root, so the
// operation stops here.
void RandomAccessStream::CheckRoot() const {
    if (map_.GetRootOffset() != expected_root_) {
        throw Error(g_raHeaderEstimate);
    }
}

void RandomAccessStream::WriteHeader() {
    QVA_ASSERT(!storage_->IsReadOnly());
    ri_file* file = storage_->GetReadStream();
    const auto end = static_cast<std::uint64_t>(file->Size());
    const unsigned block = storage_->GetBlockSize();
    auto build = [&](StoreBuilder& store, unsigned root) {
        store.Add(fmt::kMapSectorSize, GetSectorSize());
        store.Add(fmt::kMapBlockSize, block_size_);
        store.Add(fmt::kMapStorageBlocksPerChunk, storage_blocks_per_chunk_);
        store.Add(fmt::kMapSectorsPerStorageBlock, sectors_per_storage_block_);
        store.Add(fmt::kMapChunkBlocks, chunk_blocks_);
        store.Add(fmt::kMapCount, chunk_count_);
        store.Add(fmt::kMapRandomAccess);
        store.Add(fmt::kMapAlignment, alignment_);
        EncodeCompressionAlgorithm(store, algorithm_);
        store.Add(fmt::kMapRoot, root);
    };
    // The root takes the first free block, or else the first block after the
    // padded header. The header's size depends on the number's width, so the
    // two are settled together (the width grows with the number, so this
    // ends at once or after one more round).
    unsigned root = 0;
    if (free_ != nullptr && !free_->IsEmpty()) {
        // This looks at the free block without removing it; taking it is left to MakeRoot. Both
        // must therefore see the same list, with no other allocation between them.
        root = free_->PeekNextFreeBlock(CHUNK_EOF);
    } else {
        // With blocks of 4096 bytes and the file ending at 12280, the first guess is 3, as 12281
        // bytes fit three blocks. A header of 200 bytes raises the end to 12481, so the next guess
        // is 4, which the following round confirms.
        root = RaCeilDiv(end + 1, block);
        for (int i = 0; i < 8; ++i) {
            StoreBuilder probe;
            build(probe, root);
            const unsigned next = RaCeilDiv(end + 1 + probe.GetSize(), block);
            if (next == root) {
                break;
            }
            root = next;
        }
    }
    StoreBuilder store;
    build(store, root);
    const unsigned size = store.GetSize();
    QVA_ASSERT(size <= fmt::kMaxMapHeader);
    std::vector<unsigned char> bytes(1 + size);
    // The single leading byte holds the header's length without itself, which is why the size is
    // limited above. The area kept in header_area_ does count this byte.
    bytes[0] = static_cast<unsigned char>(size);
    store.Get(bytes.data() + 1);
    ro_file* out = storage_->GetWriteStream();
    out->SeekEnd(0);
    out->Write(bytes.data(), static_cast<unsigned>(bytes.size()));
    Common::Error error = storage_->GetError();
    if (error.Code() != 0) {
        ThrowFileError(error, ERR_WriteError);
    }
    // Pads the file after the header so that the blocks that follow start on a block boundary. The
    // root number worked out above assumes this padding.
    storage_->AlignStorage();
    error = storage_->GetError();
    if (error.Code() != 0) {
        ThrowFileError(error, ERR_WriteError);
    }
    header_area_ = ChunkMapItem{end, static_cast<std::uint32_t>(bytes.size())};
    expected_root_ = root;
}

// --- Sectors ---

Common::Error RandomAccessStream::IoOp(Fdisk::DiskOp op, std::uint64_t first, void* buffer,
                                       std::uint64_t count) {
    return Guard([&] {
        Common::Locker<Mutex> hold(file_lock_);
        if (op != Fdisk::DISK_OP_READ && op != Fdisk::DISK_OP_WRITE &&
            op != Fdisk::DISK_OP_FLUSH) {
            throw Error(g_raInvalidOp);
        }
        // A flush is handled before the range tests, so its first and count arguments do not
        // matter.
        if (op == Fdisk::DISK_OP_FLUSH) {
            Common::Error result;
            Flush(result);
            if (result.Code() != 0) {
                throw result;
            }
            return;
        }
        if (count == 0) {
            return;
        }
        if (first > GetMaxAbsSector()) {
            throw Error(g_raStartOutside);
        }
        // Written as a difference so that a huge count cannot overflow a sum. With last sector 999
        // and first 990, a count of 10 gives 9 > 9 and passes, while 11 is refused.
        if (count - 1 > GetMaxAbsSector() - first) {
            throw Error(g_raEndOutside);
        }
        // The limits are tested on partition sectors, and the shift comes afterwards. From here
        // on, sectors count from the start of the chunk grid.
        const std::uint64_t sector = first + alignment_;
        if (op == Fdisk::DISK_OP_READ) {
            DoIoRead(sector, static_cast<unsigned char*>(buffer), count);
        } else {
            DoIoWrite(sector, static_cast<const unsigned char*>(buffer), count);
        }
    });
}

// Looks at chunk_blocks_ bits and no more, so spare bits in the last bitmap byte do not affect the
// data length derived from it.
unsigned RandomAccessStream::UsedBlocks(const unsigned char* bitmap) const {
    unsigned used = 0;
    for (unsigned i = 0; i < chunk_blocks_; ++i) {
        used += RaBit(bitmap, i) ? 1 : 0;
    }
    return used;
}

// Saving must come first, because loading overwrites the buffers that hold the changes. If the
// save throws, the requested chunk is not loaded.
void RandomAccessStream::SwitchTo(unsigned chunk) {
    if (chunk == current_) {
        return;
    }
    if (dirty_) {
        SaveChunk();
    }
    LoadChunk(chunk);
}

void RandomAccessStream::DoIoRead(std::uint64_t sector, unsigned char* out,
                                  std::uint64_t count) {
    const std::uint64_t chunk_sectors = ChunkSectors();
    const unsigned sector_size = GetSectorSize();
    while (count != 0) {
        // Sectors past the map (alignment pushing the end out) read as zeros.
        const std::uint64_t chunk = sector / chunk_sectors;
        const std::uint64_t o = sector % chunk_sectors;
        std::uint64_t n = std::min(count, chunk_sectors - o);
        if (chunk >= chunk_count_) {
            std::memset(out, 0, static_cast<std::size_t>(n * sector_size));
        } else {
            SwitchTo(static_cast<unsigned>(chunk));
            const unsigned char* data = folded_ ? compact_.data() : expanded_.data();
            const unsigned char* bitmap = data + 4;
            const unsigned char* blocks = data + HeaderBytes();
            const std::uint64_t f = o / block_size_;
            const std::uint64_t last = (o + n - 1) / block_size_;
            const bool used = RaBit(bitmap, f);
            std::uint64_t g = f;
            // Extends the run over neighbouring blocks of the same state, so that one copy or one
            // fill serves them all. Used blocks that are neighbours on the partition are
            // neighbours in the packed form too.
            while (g < last && RaBit(bitmap, g + 1) == used) {
                ++g;
            }
            n = std::min(n, (g + 1) * block_size_ - o);
            if (used) {
                std::uint64_t place = f * block_size_;
                if (folded_) {
                    std::uint64_t before = 0;
                    for (std::uint64_t i = 0; i < f; ++i) {
                        before += RaBit(bitmap, i) ? 1 : 0;
                    }
                    // In packed form a block's place is the number of used blocks before it. With
                    // blocks of 8 sectors and blocks 0 and 2 used, reading 10 sectors from sector
                    // 18 finds one used block before it, so it copies 6 sectors from place 8 + 2 =
                    // 10; the next round fills the other 4 with zeros.
                    place = before * block_size_;
                }
                place += o % block_size_;
                std::memcpy(out, blocks + place * sector_size,
                            static_cast<std::size_t>(n * sector_size));
            } else {
                std::memset(out, 0, static_cast<std::size_t>(n * sector_size));
            }
        }
        out += n * sector_size;
        sector += n;
        count -= n;
    }
}

void RandomAccessStream::DoIoWrite(std::uint64_t sector, const unsigned char* in,
                                   std::uint64_t count) {
    const std::uint64_t chunk_sectors = ChunkSectors();
    const unsigned sector_size = GetSectorSize();
    while (count != 0) {
        const std::uint64_t chunk = sector / chunk_sectors;
        if (chunk >= chunk_count_) {
            throw Error(g_raWriteOutside);
        }
        SwitchTo(static_cast<unsigned>(chunk));
        // A block that becomes used would shift all the packed blocks after it, so writes work on
        // the spread-out form, where each block has a fixed place.
        if (folded_) {
            ExpandChunk();
        }
        const std::uint64_t o = sector % chunk_sectors;
        const std::uint64_t n = std::min(count, chunk_sectors - o);
        const std::uint64_t f = o / block_size_;
        const std::uint64_t last = (o + n - 1) / block_size_;
        unsigned char* bitmap = expanded_.data() + 4;
        unsigned char* blocks = expanded_.data() + HeaderBytes();
        std::memcpy(blocks + o * sector_size, in, static_cast<std::size_t>(n * sector_size));
        for (std::uint64_t b = f; b <= last; ++b) {
            // A block written in part is used as a whole; its other sectors
            // keep what they held (zeros for a block that was not used).
            RaSetBit(bitmap, b);
        }
        // Set once the data is in expanded_, never before the chunk was loaded and expanded. The
        // data stays in memory until a later save.
        dirty_ = true;
        in += n * sector_size;
        sector += n;
        count -= n;
    }
}

// --- Chunks in memory ---

void RandomAccessStream::ExpandChunk() {
    QVA_ASSERT(folded_);
    const std::size_t block_bytes = static_cast<std::size_t>(BlockBytes());
    std::memcpy(expanded_.data() + 4, compact_.data() + 4, BitmapBytes());
    const unsigned char* bitmap = compact_.data() + 4;
    const unsigned char* from = compact_.data() + HeaderBytes();
    unsigned char* to = expanded_.data() + HeaderBytes();
    std::size_t packed = 0;
    for (unsigned i = 0; i < chunk_blocks_; ++i) {
        if (RaBit(bitmap, i)) {
            std::memcpy(to + i * block_bytes, from + packed * block_bytes, block_bytes);
            ++packed;
        } else {
            // The buffer still holds blocks of an earlier chunk. Zeros are needed here because a
            // partial write makes the whole block used, including the sectors it did not touch.
            std::memset(to + i * block_bytes, 0, block_bytes);
        }
    }
    folded_ = false;
}

void RandomAccessStream::CompactChunk() {
    QVA_ASSERT(dirty_);
    // The chunk may already be packed when a save failed after this step and is tried again;
    // compact_ is then up to date.
    if (folded_) {
        return;
    }
    const std::size_t block_bytes = static_cast<std::size_t>(BlockBytes());
    std::memcpy(compact_.data() + 4, expanded_.data() + 4, BitmapBytes());
    const unsigned char* bitmap = expanded_.data() + 4;
    const unsigned char* from = expanded_.data() + HeaderBytes();
    unsigned char* to = compact_.data() + HeaderBytes();
    std::size_t packed = 0;
    for (unsigned i = 0; i < chunk_blocks_; ++i) {
        if (RaBit(bitmap, i)) {
            std::memcpy(to + packed * block_bytes, from + i * block_bytes, block_bytes);
            ++packed;
        }
    }
    // What lies behind the last packed block is left over and not meant to be read. A write after
    // this must expand again, as DoIoWrite does.
    folded_ = true;
}

// --- Chunks in the file ---

unsigned RandomAccessStream::LoadSequentialChunk(unsigned chunk) {
    const unsigned index = MapIndex(chunk, 0);
    const std::uint64_t offset = map_.GetOldChunkOffset(index);
    const unsigned size = map_.GetOldChunkSize(index);
    // The size comes from the image, so it is compared with the room behind the padding word
    // before the read.
    if (size > compressed_.size() - 4) {
        RaCorrupt();
    }
    ri_file* file = storage_->GetReadStream();
    if (offset > static_cast<std::uint64_t>(INT64_MAX)) {
        RaCorrupt();
    }
    file->Seek(static_cast<file_off_t>(offset));
    file->Read(compressed_.data() + 4, size);
    const Common::Error error = storage_->GetError();
    if (error.Code() != 0) {
        ThrowFileError(error, ERR_ReadError);
    }
    RaStoreU32(compressed_.data(), 0);
    return size;
}

unsigned RandomAccessStream::LoadTreeTypeChunk(unsigned chunk) {
    const unsigned block = storage_->GetBlockSize();
    std::uint64_t total = 0;
    for (unsigned j = 0; j < storage_blocks_per_chunk_; ++j) {
        dword offset = 0;
        map_.GetBlockOffset(MapIndex(chunk, j), offset, false);
        // A chunk's blocks fill its entries from the front, so the first empty entry ends it.
        if (offset == CHUNK_EOF) {
            break;
        }
        if (offset == CHUNK_OLD_FORMAT) {
            RaCorrupt();
        }
        storage_->ReadBlock(offset, compressed_.data() + total);
        const Common::Error error = storage_->GetError();
        if (error.Code() != 0) {
            ThrowFileError(error, ERR_ReadError);
        }
        total += block;
    }
    const std::uint32_t padding = RaLoadU32(compressed_.data());
    // Three blocks of 4096 bytes with padding 1000 hold 12288 - 1000 - 4 = 11284 bytes of bitmap
    // and data. Testing against total - 4 keeps this subtraction from wrapping.
    if (total < 4 || padding > total - 4) {
        RaCorrupt();
    }
    return static_cast<unsigned>(total - padding - 4);
}

unsigned RandomAccessStream::DoReadChunk(unsigned chunk) {
    dword first = 0;
    map_.GetBlockOffset(MapIndex(chunk, 0), first, false);
    if (first == CHUNK_EOF) {
        // A chunk never stored becomes an empty bitmap with zero data. This changes compact_ and
        // not compressed_, and returning the bitmap's size makes it pass LoadChunk's length test.
        std::fill(compact_.begin(), compact_.end(), 0);
        return BitmapBytes();
    }
    if (first == CHUNK_OLD_FORMAT) {
        return LoadSequentialChunk(chunk);
    }
    return LoadTreeTypeChunk(chunk);
}

void RandomAccessStream::LoadChunk(unsigned chunk) {
    // Whatever fails below, no half-loaded chunk stays current.
    current_ = CHUNK_EOF;
    dirty_ = false;
    folded_ = true;
    const unsigned stored = DoReadChunk(chunk);
    const unsigned bitmap = BitmapBytes();
    // The stored size holds the bitmap at least; a smaller one would make the
    // data's length wrap.
    if (stored < bitmap) {
        RaCorrupt();
    }
    dword first = 0;
    map_.GetBlockOffset(MapIndex(chunk, 0), first, false);
    // For an empty entry DoReadChunk has already filled compact_, while compressed_ still holds
    // some other chunk and must not be used.
    if (first != CHUNK_EOF) {
        std::memcpy(compact_.data() + 4, compressed_.data() + 4, bitmap);
        const unsigned used = UsedBlocks(compact_.data() + 4);
        // The bitmap is stored uncompressed and fixes how much data must come out: 3 used blocks
        // of 4096 bytes require exactly 12288. A bitmap without data is valid only if it marks no
        // block.
        const std::uint64_t expected = used * BlockBytes();
        if (stored == bitmap) {
            if (used != 0) {
                RaCorrupt();
            }
        } else {
            const unsigned got = decompressor_->Process(
                compressed_.data() + 4 + bitmap, stored - bitmap, compact_.data() + HeaderBytes(),
                static_cast<unsigned>(compact_.size() - HeaderBytes()));
            if (got != expected) {
                RaCorrupt();
            }
        }
    }
    // Reached only when the whole chunk was read and checked, so SwitchTo can trust current_.
    current_ = chunk;
}

dword RandomAccessStream::TakeNewBlock(dword hint) {
    if (free_ != nullptr && !free_->IsEmpty()) {
        const dword block = free_->GetNextFreeBlock(hint);
        // A number from the free list must name an existing block and must not collide with the
        // map's markers.
        if (block >= CHUNK_OLD_FORMAT || block >= storage_->GetBlocksCount()) {
            RaCorrupt();
        }
        return block;
    }
    // This number is not reserved: the storage grows when the block is written. The caller
    // therefore has to write each block before it asks for another, or both would get the same
    // number.
    const std::uint64_t next = storage_->GetBlocksCount();
    if (next >= CHUNK_OLD_FORMAT) {
        throw Error(ERR_DiskFull);
    }
    return static_cast<dword>(next);
}

// Packs and compresses the current chunk, writes it block by block and brings its map entries in
// line. Blocks the stream may overwrite are reused in place; protected ones and old-format
// references are replaced by new blocks, so the earlier image keeps its data.
void RandomAccessStream::SaveChunk() {
    QVA_ASSERT(dirty_ && current_ != CHUNK_EOF);
    CompactChunk();
    const unsigned bitmap = BitmapBytes();
    const unsigned header = HeaderBytes();
    std::memcpy(compressed_.data() + 4, compact_.data() + 4, bitmap);
    const unsigned used = UsedBlocks(compact_.data() + 4);
    const auto raw = static_cast<unsigned>(used * BlockBytes());
    const unsigned capacity = compressor_->MaxOutputSize(raw);
    QVA_ASSERT(header + std::uint64_t{capacity} <= compressed_.size());
    const unsigned packed =
        compressor_->Process(compact_.data() + header, raw, compressed_.data() + header, capacity);
    const std::uint64_t total = std::uint64_t{packed} + header;
    const unsigned block = storage_->GetBlockSize();
    const unsigned k = RaCeilDiv(total, block);
    if (k > storage_blocks_per_chunk_) {
        // Only an inherited header can promise fewer entries than a chunk
        // needs; such an image cannot take this chunk.
        throw Error(ERR_CorruptImage);
    }
    // The padding word lets a reader recover the exact length from whole blocks. With a 12-byte
    // head and 9000 compressed bytes the total is 9012, which takes 3 blocks of 4096 and leaves
    // 3276; reading gives 12288 - 3276 - 4 = 9008, the 8-byte bitmap plus the data.
    RaStoreU32(compressed_.data(), static_cast<std::uint32_t>(std::uint64_t{k} * block - total));
    std::memset(compressed_.data() + total, 0, static_cast<std::size_t>(std::uint64_t{k} * block - total));

    dword hint = CHUNK_EOF;
    bool old_format = false;
    for (unsigned j = 0; j < storage_blocks_per_chunk_; ++j) {
        const unsigned index = MapIndex(current_, j);
        dword offset = 0;
        bool must_copy = false;
        map_.GetBlockOffset(index, offset, true, &must_copy);
        if (j == 0 && offset == CHUNK_OLD_FORMAT) {
            old_format = true;
        }
        // The words after an old-format marker are its offset and size.
        must_copy = must_copy || old_format;
        if (j < k) {
            const dword target = offset == CHUNK_EOF || must_copy ? TakeNewBlock(hint) : offset;
            Common::Error error;
            for (int attempt = 0; attempt < 3; ++attempt) {
                storage_->WriteBlock(target, compressed_.data() + std::size_t{j} * block);
                error = storage_->GetError();
                if (error.Code() == 0 || error.Code() == FILE_DISK_FULL) {
                    break;
                }
            }
            // A full disk is not retried. The chunk stays in memory and dirty, so the caller of
            // SaveChunk decides whether to keep or drop it.
            if (error.Code() == FILE_DISK_FULL) {
                Error full(ERR_DiskFull);
                full.AddSuberror(error);
                throw full;
            }
            if (error.Code() != 0) {
                // Some blocks may already hold new data and others not, so the chunk is dropped
                // whole rather than left as a mixture. This also clears dirty_, which tells Flush
                // that nothing is left to discard.
                DiscardChunk(CHUNK_EOF);
                Error failed(ERR_WriteError);
                failed.AddSuberror(error);
                throw failed;
            }
            // The map changes after the block was written successfully, so an entry does not point
            // at a block that was never filled. An entry reused in place needs no update.
            if (target != offset || must_copy) {
                map_.SetBlockOffset(index, target);
            }
            hint = target;
        } else {
            if (old_format && j >= OLD_CHUNK_REFERENCE_SIZE) {
                break;
            }
            if (offset == CHUNK_EOF && !must_copy) {
                break;
            }
            // Clears entries the shorter chunk no longer needs; otherwise a later load would read
            // on past its real end. If a chunk shrinks from 3 blocks to 1, entries 1 and 2 are
            // emptied.
            map_.SetBlockOffset(index, CHUNK_EOF);
            // A block that must be copied still belongs to an earlier image, and an old-format
            // word is no block at all, so neither may go to the free list.
            if (!must_copy && free_ != nullptr) {
                free_->AddFreeBlock(offset);
            }
        }
    }
    dirty_ = false;
}

// Gives up the chunk in memory and empties its map entries, so that it reads as zeros afterwards.
// With limit CHUNK_EOF it covers all the chunk's entries, otherwise the first limit of them.
void RandomAccessStream::DiscardChunk(unsigned limit) {
    QVA_ASSERT(dirty_);
    const unsigned chunk = current_;
    // The state is reset before the map is touched, so an exception below does not leave a dropped
    // chunk marked as current.
    current_ = CHUNK_EOF;
    dirty_ = false;
    folded_ = true;
    const unsigned end = limit == CHUNK_EOF ? storage_blocks_per_chunk_
                                            : std::min(limit, storage_blocks_per_chunk_);
    bool old_format = false;
    for (unsigned j = 0; j < end; ++j) {
        const unsigned index = MapIndex(chunk, j);
        // The raw entry is needed here because its protect bit tells whether the block may be
        // freed.
        const dword raw = map_.GetRawBlockOffset(index, true);
        if (j == 0 && raw == CHUNK_OLD_FORMAT) {
            old_format = true;
        }
        const bool value = old_format && j < OLD_CHUNK_REFERENCE_SIZE;
        if (!value && (raw & OFFSET_MASK) == CHUNK_EOF) {
            break;
        }
        map_.SetBlockOffset(index, CHUNK_EOF);
        if (!value && (raw & PROTECT_BIT) == 0 && free_ != nullptr) {
            free_->AddFreeBlock(raw);
        }
    }
}

void RandomAccessStream::Flush(Common::Error& result) {
    if (dirty_) {
        try {
            SaveChunk();
        } catch (...) {
            // The failure is kept for the caller instead of being thrown at once, so that the map
            // with the other chunks is still flushed below.
            result = CurrentError();
            // SaveChunk clears dirty_ when it has discarded the chunk itself. After other
            // failures, such as a full disk, the chunk is still dirty and is dropped here.
            if (dirty_) {
                DiscardChunk(CHUNK_EOF);
            }
        }
    }
    if (storage_->IsReadOnly()) {
        // Nothing of a read-only stream can have changed.
        return;
    }
    map_.Flush();
    // The map was built on the same free list and may change it while flushing, so the list is
    // flushed after the map.
    if (free_ != nullptr) {
        free_->Flush();
    }
}

// --- Stored chunks as they are ---

std::uint32_t RandomAccessStream::GetChunkSize(unsigned chunk) const {
    if (chunk >= chunk_count_) {
        return 0;
    }
    Common::Locker<Mutex> hold(file_lock_);
    // Looking up a size goes through the map's cache and moves the file position, hence the cast.
    // ChunkSize takes no lock and expects its caller to hold it.
    return const_cast<RandomAccessStream*>(this)->ChunkSize(chunk);
}

std::uint32_t RandomAccessStream::ChunkSize(unsigned chunk) {
    dword first = 0;
    map_.GetBlockOffset(MapIndex(chunk, 0), first, false);
    if (first == CHUNK_OLD_FORMAT) {
        return map_.GetOldChunkSize(MapIndex(chunk, 0));
    }
    if (first == CHUNK_EOF) {
        return 0;
    }
    ri_file* file = storage_->GetReadStream();
    const unsigned block = storage_->GetBlockSize();
    unsigned char word[4] = {};
    // Reading the padding word at the start of the first block is enough. The length follows from
    // it and the number of blocks, without loading or unpacking the chunk.
    file->Seek(static_cast<file_off_t>(std::uint64_t{first} * block));
    file->Read(word, 4);
    const Common::Error error = storage_->GetError();
    if (error.Code() != 0) {
        ThrowFileError(error, ERR_ReadError);
    }
    std::uint64_t blocks = 1;
    for (unsigned j = 1; j < storage_blocks_per_chunk_; ++j) {
        dword offset = 0;
        map_.GetBlockOffset(MapIndex(chunk, j), offset, false);
        if (offset == CHUNK_EOF) {
            break;
        }
        if (offset == CHUNK_OLD_FORMAT) {
            RaCorrupt();
        }
        ++blocks;
    }
    const std::uint64_t total = blocks * block;
    const std::uint32_t padding = RaLoadU32(word);
    // The length has to cover at least the bitmap, as LoadChunk also demands. With one block of
    // 4096 bytes and an 8-byte bitmap the largest valid padding is 4084.
    if (padding > total - 4 || total - padding - 4 < BitmapBytes()) {
        RaCorrupt();
    }
    return static_cast<unsigned>(total - padding - 4);
}

// Copies bitmap and compressed data as stored, without the padding word. No buffer size is passed,
// so the buffer must have room for the size GetChunkSize reports.
std::uint32_t RandomAccessStream::ReadChunk(unsigned chunk, void* buffer) {
    if (chunk >= chunk_count_) {
        return 0;
    }
    Common::Locker<Mutex> hold(file_lock_);
    dword first = 0;
    map_.GetBlockOffset(MapIndex(chunk, 0), first, false);
    // Must be tested before DoReadChunk, which for an empty entry would zero compact_ and with it
    // the chunk now in memory.
    if (first == CHUNK_EOF) {
        return 0;
    }
    // The file is the source here, so pending changes are written first. Saving also uses
    // compressed_, so it has to happen before the read below.
    if (dirty_) {
        SaveChunk();
    }
    // The compressed buffer is reused: the chunk in memory stays as it is.
    const unsigned stored = DoReadChunk(chunk);
    if (stored < BitmapBytes()) {
        RaCorrupt();
    }
    std::memcpy(buffer, compressed_.data() + 4, stored);
    return stored;
}

namespace {

// The stored chunks of a random-access image, in index order.
class RaStoredChunks final : public StoredChunks {
  public:
    explicit RaStoredChunks(RandomAccessStream& stream) : stream_(stream) {}
    std::vector<unsigned> ReadOrder() const override {
        std::vector<unsigned> order;
        for (unsigned c = 0; c < stream_.GetChunkCount(); ++c) {
            // Finding the size of a chunk in block storage reads its first word from the file, so
            // building this order touches each such chunk once.
            if (stream_.GetChunkSize(c) != 0) {
                order.push_back(c);
            }
        }
        return order;
    }
    std::uint32_t StoredSize(unsigned chunk) const override { return stream_.GetChunkSize(chunk); }
    void ReadStored(unsigned chunk, void* buffer) override { stream_.ReadChunk(chunk, buffer); }

  private:
    RandomAccessStream& stream_;
};

}  // namespace

// Hands chunks to CopyChunks in stored form, together with the geometry needed to unpack them. No
// lock is held across the copy: the stream's chunk methods take it for each call, so other users
// of the file can work in between.
void RandomAccessStream::CopyTo(Fdisk::SimpleDisk* target, std::uint64_t targetFirst,
                                std::uint64_t sectorCount, volatile bool* cancel,
                                ProgressFunction progress) {
    ChunkGeometry geometry;
    geometry.chunk_blocks = chunk_blocks_;
    geometry.block_size = block_size_;
    geometry.sector_size = GetSectorSize();
    geometry.algorithm = algorithm_;
    geometry.alignment = alignment_;
    RaStoredChunks chunks(*this);
    CopyChunks(geometry, chunks, target, targetFirst, sectorCount, cancel, progress);
}

// Tells the file that a byte range will be needed soon. A file that does not support the request
// is no error: stop is set, and the caller ends its loops.
void RandomAccessStream::Announce(std::int64_t start, std::int64_t length, bool& stop) const {
    ri_file* file = storage_->GetReadStream();
    preload_region_ioctl request;
    request.start = start;
    request.length = length;
    file->IOCTL(request);
    const Common::Error error = storage_->GetError();
    if (error.Code() == FILE_UNSUPPORTED) {
        stop = true;
    } else if (error.Code() != 0) {
        ThrowFileError(error, ERR_ReadError);
    }
}

void RandomAccessStream::PreloadRegion() {
    {
        Common::Locker<Mutex> hold(file_lock_);
        map_.Lock();
        // Unlocks the map on every way out, including an exception from a corrupt entry. Being
        // declared after the file lock it is destroyed first, so the map is released while the
        // file is still locked.
        struct Unlock {
            ChunkMapCache& map;
            ~Unlock() { map.Unlock(); }
        } unlock{map_};
        const std::int64_t block = storage_->GetBlockSize();
        bool stop = false;
        for (unsigned chunk = 0; chunk < chunk_count_ && !stop; ++chunk) {
            dword first = 0;
            map_.GetBlockOffset(MapIndex(chunk, 0), first, false);
            if (first == CHUNK_EOF) {
                continue;
            }
            if (first == CHUNK_OLD_FORMAT) {
                const std::uint64_t offset = map_.GetOldChunkOffset(MapIndex(chunk, 0));
                if (offset > static_cast<std::uint64_t>(INT64_MAX)) {
                    RaCorrupt();
                }
                // An old-format chunk lies in one piece, so a single request covers it. Its
                // further entries must not reach the loop below, as they hold an offset and a
                // size.
                Announce(static_cast<std::int64_t>(offset),
                         map_.GetOldChunkSize(MapIndex(chunk, 0)), stop);
                continue;
            }
            for (unsigned j = 0; j < storage_blocks_per_chunk_ && !stop; ++j) {
                dword offset = 0;
                map_.GetBlockOffset(MapIndex(chunk, j), offset, false);
                if (offset == CHUNK_EOF) {
                    break;
                }
                if (offset == CHUNK_OLD_FORMAT) {
                    RaCorrupt();
                }
                // Blocks of one chunk may lie apart, so each is announced by itself. The number is
                // widened before multiplying: block 2000000 of 4096 bytes starts at 8192000000,
                // beyond 32 bits.
                Announce(static_cast<std::int64_t>(offset) * block, block, stop);
            }
        }
    }
}

}  // namespace resizer
