#include "resizer/backup/restore_pipeline.h"

#include <algorithm>
#include <cstring>
#include <memory>

#include "resizer/library/bitmap.h"
#include "resizer/library/compression.h"
#include "resizer/library/jobqueue.h"
#include "resizer/library/reserror.h"

namespace resizer {

namespace {

// Bytes of chunk data the pipeline keeps queued, per queue.
constexpr std::uint64_t kMemoryForRestore = 0x400000;
// A job's head: u32 chunk number, u32 stored size or data offset.
constexpr std::size_t kJobHead = 8;

std::uint32_t GetU32(const unsigned char* p) {
    std::uint32_t value;
    std::memcpy(&value, p, 4);
    return value;
}
void PutU32(unsigned char* p, std::uint32_t value) { std::memcpy(p, &value, 4); }

void NoProgress(unsigned, unsigned) {}

}  // namespace

std::uint64_t ChunkGeometry::MaxStoredBytes() const {
    const std::uint64_t chunkBytes = ChunkSectors() * sector_size;
    if (chunkBytes > 0xFFFFFFFFu) {
        return 0;  // no such chunk is ever accepted
    }
    const unsigned n = static_cast<unsigned>(chunkBytes);
    const unsigned bound = std::max({compression_format::NoneBound(n),
                                     compression_format::FastBound(n),
                                     compression_format::ZlibBound(n)});
    return BitmapBytes() + std::uint64_t{bound};
}

unsigned RestoreQueueDepth(const ChunkGeometry& g) {
    return static_cast<unsigned>(kMemoryForRestore / g.chunk_blocks / g.block_size /
                                 g.sector_size) +
           4;
}

// Inflates one stored-chunk job into a decompressed-chunk job for the write
// queue: head, bitmap, padding, then the used blocks in a sector-aligned
// data area.
class DecompressWorkerThread : public JobQueue::Thread {
  public:
    DecompressWorkerThread(const ChunkGeometry& geometry, JobQueue& writeQueue)
        : geometry_(geometry),
          writeQueue_(writeQueue),
          decompressor_(CreateDecompressor(geometry.algorithm)) {}

    void Process(void* job) override {
        std::unique_ptr<unsigned char[]> stored(static_cast<unsigned char*>(job));
        const unsigned bitmapBytes = geometry_.BitmapBytes();
        const std::uint32_t size = GetU32(stored.get() + 4);
        if (size <= bitmapBytes) {
            throw Error(ERR_CorruptImage);
        }
        const unsigned char* bitmap = stored.get() + kJobHead;
        const unsigned used = _Count(bitmap, 0, geometry_.chunk_blocks);
        if (used == 0) {
            throw Error(ERR_CorruptImage);
        }
        const std::size_t sectorSize = geometry_.sector_size;
        const std::size_t dataBytes = used * geometry_.BlockBytes();
        std::unique_ptr<unsigned char[]> out(
            new unsigned char[bitmapBytes + dataBytes + sectorSize + 7]);
        const auto start = reinterpret_cast<std::uintptr_t>(out.get());
        const std::uintptr_t data = (start + bitmapBytes + sectorSize + 7) & ~(sectorSize - 1);
        const auto offset = static_cast<std::uint32_t>(data - start);
        std::memcpy(out.get(), stored.get(), 4);
        PutU32(out.get() + 4, offset);
        std::memcpy(out.get() + kJobHead, bitmap, bitmapBytes);
        const unsigned got = decompressor_->Process(bitmap + bitmapBytes, size - bitmapBytes,
                                                    out.get() + offset,
                                                    static_cast<unsigned>(dataBytes));
        if (got != dataBytes) {
            throw Error(ERR_CorruptImage);
        }
        stored.reset();
        // The queue owns the job from here, also when it refuses it.
        writeQueue_.NewJob(out.release());
    }

    Thread* Clone() const override { return new DecompressWorkerThread(geometry_, writeQueue_); }

  private:
    ChunkGeometry geometry_;
    JobQueue& writeQueue_;
    std::unique_ptr<Compressor> decompressor_;
};

// Writes the used blocks of each decompressed chunk, one run of consecutive
// used blocks per disk write, and reports progress. It does not clone: one
// writer per disk.
class WriteWorkerThread : public JobQueue::Thread {
  public:
    WriteWorkerThread(const ChunkGeometry& geometry, std::uint64_t sectorCount,
                      unsigned storedChunks, Fdisk::SimpleDisk* target, std::uint64_t targetFirst,
                      ProgressFunction progress)
        : geometry_(geometry),
          sectorCount_(sectorCount),
          target_(target),
          targetFirst_(targetFirst),
          progress_(progress != nullptr ? progress : &NoProgress),
          total_(std::uint64_t{storedChunks} * geometry.ChunkSectors()) {
        // The callback counts in 32 bits; a larger image reports the same
        // fraction in coarser units.
        while ((total_ >> shift_) > 0xFFFFFFFFu) {
            ++shift_;
        }
        Report();
    }

    void Process(void* job) override {
        std::unique_ptr<unsigned char[]> chunk(static_cast<unsigned char*>(job));
        const std::uint64_t blockSectors = geometry_.block_size;
        const std::uint64_t blockBytes = geometry_.BlockBytes();
        const std::uint64_t firstBlock = std::uint64_t{GetU32(chunk.get())} * geometry_.chunk_blocks;
        const unsigned char* bitmap = chunk.get() + kJobHead;
        unsigned char* data = chunk.get() + GetU32(chunk.get() + 4);
        const std::uint64_t begin = geometry_.alignment;
        const std::uint64_t end = begin + sectorCount_;
        unsigned d = 0;
        while (d < geometry_.chunk_blocks) {
            if (!GetBit(bitmap, d)) {
                ++d;
                continue;
            }
            unsigned r = 1;
            while (d + r < geometry_.chunk_blocks && GetBit(bitmap, d + r)) {
                ++r;
            }
            std::uint64_t s = (firstBlock + d) * blockSectors;
            std::uint64_t e = s + r * blockSectors;
            unsigned char* from = data;
            if (s < begin) {
                from += std::min(begin - s, r * blockSectors) * geometry_.sector_size;
                s = begin;
            }
            e = std::min(e, end);
            if (s < e) {
                const Common::Error error =
                    target_->IoOp(Fdisk::DISK_OP_WRITE, s + targetFirst_ - begin, from, e - s);
                if (error.Code() != 0) {
                    Common::Error raised = Error(ERR_WriteError);
                    raised.AddSuberror(error);
                    throw raised;
                }
            }
            data += r * blockBytes;
            d += r + 1;  // the clear bit that ended the run
        }
        done_ += geometry_.ChunkSectors();
        Report();
    }

  private:
    void Report() {
        progress_(static_cast<unsigned>(done_ >> shift_), static_cast<unsigned>(total_ >> shift_));
    }

    ChunkGeometry geometry_;
    std::uint64_t sectorCount_;
    Fdisk::SimpleDisk* target_;
    std::uint64_t targetFirst_;
    ProgressFunction progress_;
    std::uint64_t total_;
    std::uint64_t done_ = 0;
    unsigned shift_ = 0;
};

void CopyChunks(const ChunkGeometry& geometry, StoredChunks& chunks, Fdisk::SimpleDisk* target,
                std::uint64_t targetFirst, std::uint64_t sectorCount, volatile bool* cancel,
                ProgressFunction progress) {
    const std::vector<unsigned> order = chunks.ReadOrder();
    if (order.empty()) {
        return;
    }
    const std::uint64_t maxStored = geometry.MaxStoredBytes();
    const unsigned depth = RestoreQueueDepth(geometry);
    // The write queue outlives the decompress queue, whose workers feed it.
    JobQueue writeQueue(new WriteWorkerThread(geometry, sectorCount,
                                              static_cast<unsigned>(order.size()), target,
                                              targetFirst, progress),
                        depth);
    JobQueue decompressQueue(new DecompressWorkerThread(geometry, writeQueue), depth);
    for (const unsigned index : order) {
        const std::uint32_t size = chunks.StoredSize(index);
        // Sized only from a stored size a chunk of this geometry can have.
        if (size == 0 || size > maxStored) {
            throw Error(ERR_CorruptImage);
        }
        std::unique_ptr<unsigned char[]> job(new unsigned char[kJobHead + size]);
        PutU32(job.get(), index);
        PutU32(job.get() + 4, size);
        chunks.ReadStored(index, job.get() + kJobHead);
        // The queue owns the job from here, also when it refuses it.
        decompressQueue.NewJob(job.release());
        if (cancel != nullptr && *cancel) {
            throw Error(ERR_Canceled);
        }
    }
    decompressQueue.Finish();
    writeQueue.Finish();
}

}  // namespace resizer
