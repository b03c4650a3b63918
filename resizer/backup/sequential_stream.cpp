/*
 * Serves sector reads from a chunk map and hands the same chunks to the restore pipeline. IoOp
 * shifts a request by the alignment, cuts it at chunk borders and has LoadChunk bring each chunk
 * into chunk_, from which it copies or zero-fills. LoadChunk, ReadChunk and CopyTo share
 * ReadStored for their file access, but only LoadChunk touches the cached chunk. The file lock
 * covers the file position, not stored_, chunk_ or loaded_, so callers must not run IoOp on one
 * stream from two threads without a lock of their own.
 */
#include "resizer/backup/sequential_stream.h"

#include <algorithm>
#include <cstring>
#include <functional>

#include "file/ioctl_requests.h"
#include "file/file_error.h"
#include "resizer/library/bitmap.h"
#include "resizer/library/reserror.h"

namespace resizer {

namespace {

constinit StaticError g_seqWrite{kInternalErrorCode,
                                 "Internal error: attempt to write to SequentialImageStream"};
constinit StaticError g_seqStart{kInternalErrorCode,
                                 "Internal error: start sector is outside input stream"};
constinit StaticError g_seqEnd{kInternalErrorCode,
                               "Internal error: end sector is outside input stream"};
constinit StaticError g_seqChunkSize{
    kInternalErrorCode, "Internal error: invalid compressed chunk size in partition stream"};

// The chunks with a stored size in the order of their offsets, so that the
// archive is read from front to back.
class SortedChunks : public StoredChunks {
  public:
    // Keeps a reference to entries, so the map must outlive this object and must not change while
    // chunks are being read.
    SortedChunks(const std::vector<ChunkMapItem>& entries,
                 std::function<void(const ChunkMapItem&, void*)> read)
        : entries_(entries), read_(std::move(read)) {}

    std::vector<unsigned> ReadOrder() const override {
        std::vector<unsigned> order;
        for (unsigned i = 0; i < entries_.size(); ++i) {
            if (entries_[i].size != 0) {
                order.push_back(i);
            }
        }
        // With offsets 900 and 300 for chunks 0 and 2 and no stored size for chunk 1, the order is
        // 2, 0. Equal offsets keep their index order.
        std::stable_sort(order.begin(), order.end(), [this](unsigned a, unsigned b) {
            return entries_[a].offset < entries_[b].offset;
        });
        return order;
    }
    std::uint32_t StoredSize(unsigned chunk) const override { return entries_[chunk].size; }
    void ReadStored(unsigned chunk, void* buffer) override { read_(entries_[chunk], buffer); }

  private:
    const std::vector<ChunkMapItem>& entries_;
    std::function<void(const ChunkMapItem&, void*)> read_;
};

}  // namespace

SequentialImageStream::SequentialImageStream(ri_file* file, PartitionMap map,
                                             std::uint64_t sectors, Mutex* fileLock)
    : file_(file), fileLock_(fileLock), map_(std::move(map)) {
    const ChunkGeometry g = Geometry();
    decompressor_ = CreateDecompressor(g.algorithm);
    bitmapBytes_ = g.BitmapBytes();
    blockBytes_ = g.BlockBytes();
    stored_.resize(g.MaxStoredBytes());
    // Sized for a chunk with every block used, so LoadChunk never has to grow it: 1024 blocks of 8
    // sectors of 512 bytes need 128 bitmap bytes plus 4194304 data bytes.
    chunk_.resize(bitmapBytes_ + g.ChunkSectors() * g.sector_size);
    SetSectorSize(g.sector_size);
    SetMaxAbsSector(sectors == 0 ? 0 : sectors - 1);
    CalcMaxCylinder();
}

SequentialImageStream::~SequentialImageStream() = default;

ChunkGeometry SequentialImageStream::Geometry() const {
    const MapGeometry& m = map_.geometry;
    // Filled by position, so this order must follow the member order of ChunkGeometry.
    return ChunkGeometry{m.chunk_blocks, m.block_size, m.sector_size, m.algorithm, m.alignment};
}

std::uint32_t SequentialImageStream::GetChunkSize(unsigned index) const {
    return index < map_.entries.size() ? map_.entries[index].size : 0;
}

unsigned SequentialImageStream::GetChunkCount() const {
    return static_cast<unsigned>(map_.entries.size());
}

void SequentialImageStream::ReadStored(const ChunkMapItem& entry, void* buffer) {
    Common::Locker<Mutex> hold(fileLock_);
    file_->Seek(static_cast<file_off_t>(entry.offset));
    // A failed seek skips the read and ends in the same error branch below, so bytes from a wrong
    // position are never taken for the chunk.
    if (file_->Good()) {
        file_->Read(buffer, entry.size);
    }
    if (file_->Bad()) {
        ThrowFileError(file_->GetError(), ERR_ReadError);
    }
}

void SequentialImageStream::LoadChunk(unsigned index) {
    if (index == loaded_) {
        return;
    }
    const std::uint32_t size = map_.entries[index].size;
    // Clearing the bitmap is enough for an unstored chunk: IoOp looks at the packed data only for
    // set bits, so old blocks left behind it are not reached.
    if (size == 0) {
        std::memset(chunk_.data(), 0, bitmapBytes_);
        loaded_ = index;
        return;
    }
    // Checked before reading, because the read fills stored_ with size bytes and the bitmap copy
    // takes bitmapBytes_ of them.
    if (size > stored_.size() || size < bitmapBytes_) {
        throw Error(g_seqChunkSize);
    }
    // From here chunk_ is overwritten step by step. If a step throws, no index may claim the
    // half-filled buffer, or the next read would take it as loaded.
    loaded_ = kNoChunk;
    ReadStored(map_.entries[index], stored_.data());
    std::memcpy(chunk_.data(), stored_.data(), bitmapBytes_);
    const std::uint64_t used = _Count(chunk_.data(), 0, map_.geometry.chunk_blocks);
    const std::uint64_t want = used * blockBytes_;
    unsigned got = 0;
    // A chunk that is just a bitmap leaves got at 0, which passes the check below only if that
    // bitmap has no used block.
    if (size > bitmapBytes_) {
        got = decompressor_->Process(stored_.data() + bitmapBytes_, size - bitmapBytes_,
                                     chunk_.data() + bitmapBytes_, static_cast<unsigned>(want));
    }
    if (got != want) {
        throw Error(ERR_CorruptImage);
    }
    loaded_ = index;
}

Common::Error SequentialImageStream::IoOp(Fdisk::DiskOp op, std::uint64_t first, void* buffer,
                                          std::uint64_t count) {
    if (op != Fdisk::DISK_OP_READ) {
        throw Error(g_seqWrite);
    }
    if (count == 0) {
        return Common::Success;
    }
    const std::uint64_t last = GetMaxAbsSector();
    if (first > last) {
        throw Error(g_seqStart);
    }
    // Written so that it cannot wrap: first + count - 1 > last.
    if (count > last - first + 1) {
        throw Error(g_seqEnd);
    }
    const MapGeometry& g = map_.geometry;
    const std::uint64_t sectorSize = g.sector_size;
    const std::uint64_t chunkSectors = g.ChunkSectors();
    auto* out = static_cast<unsigned char*>(buffer);
    std::uint64_t p = first + g.alignment;
    std::uint64_t left = count;
    while (left > 0) {
        const std::uint64_t c = p / chunkSectors;
        // Chunks beyond the map hold nothing, and neither do later ones, so the whole remainder is
        // filled at once.
        if (c >= map_.entries.size()) {
            std::memset(out, 0, left * sectorSize);
            break;
        }
        LoadChunk(static_cast<unsigned>(c));
        const std::uint64_t o = p % chunkSectors;
        // With 8192 sectors per chunk and no alignment, a read of 10 sectors from 8190 takes 2
        // here at offset 8190, then 8 from offset 0 of chunk 1.
        std::uint64_t m = std::min(left, chunkSectors - o);
        const auto b = static_cast<unsigned>(o / g.block_size);
        // The block of the last wanted sector in this chunk.
        const auto lastBlock = static_cast<unsigned>((o + m - 1) / g.block_size);
        const unsigned char* bitmap = chunk_.data();
        const bool stored = GetBit(bitmap, b);
        unsigned e = b + 1;
        while (e <= lastBlock && GetBit(bitmap, e) == stored) {
            ++e;
        }
        // Cuts the piece at the end of the run, which may start mid-block: offset 29 with 8-sector
        // blocks and a run ending after block 3 leaves 32 - 29 = 3 sectors.
        m = std::min(m, std::uint64_t{e} * g.block_size - o);
        if (stored) {
            // Only used blocks are packed, so the position depends on how many come before. If
            // blocks 0, 2 and 3 are used, offset 29 lies in block 3, two blocks precede it, and
            // its data starts 2 * 8 + 5 = 21 sectors after the bitmap.
            const std::uint64_t before = _Count(bitmap, 0, b);
            const std::uint64_t at =
                bitmapBytes_ + (before * g.block_size + o % g.block_size) * sectorSize;
            std::memcpy(out, chunk_.data() + at, m * sectorSize);
        } else {
            std::memset(out, 0, m * sectorSize);
        }
        p += m;
        out += m * sectorSize;
        left -= m;
    }
    return Common::Success;
}

// Delivers the chunk as stored, bitmap first and still compressed, and leaves the cached chunk
// alone. The buffer must hold GetChunkSize(index) bytes; for 0, an unstored chunk or an index past
// the map, it stays untouched.
std::uint32_t SequentialImageStream::ReadChunk(unsigned index, void* buffer) {
    const std::uint32_t size = GetChunkSize(index);
    if (size != 0) {
        ReadStored(map_.entries[index], buffer);
    }
    return size;
}

void SequentialImageStream::PreloadRegion() {
    Common::Locker<Mutex> hold(fileLock_);
    for (const ChunkMapItem& entry : map_.entries) {
        if (entry.size == 0) {
            continue;
        }
        preload_region_ioctl request;
        request.start = static_cast<std::int64_t>(entry.offset);
        request.length = entry.size;
        file_->IOCTL(request);
        if (file_->Good()) {
            continue;
        }
        const Common::Error error = file_->GetError();
        if (error.Code() == FILE_UNSUPPORTED) {
            return;  // the file cannot fetch ahead: nothing to announce
        }
        ThrowFileError(error, ERR_ReadError);
    }
}

void SequentialImageStream::CopyTo(Fdisk::SimpleDisk* target, std::uint64_t targetFirst,
                                   std::uint64_t sectorCount, volatile bool* cancel,
                                   ProgressFunction progress) {
    SortedChunks chunks(map_.entries, [this](const ChunkMapItem& entry, void* buffer) {
        ReadStored(entry, buffer);
    });
    CopyChunks(Geometry(), chunks, target, targetFirst, sectorCount, cancel, progress);
}

}  // namespace resizer
