/*
 * Gathers sector writes into chunks and stores them through two job queues: workers hash and
 * compress, then a single writer thread appends to the output. Jobs carry pointers into the
 * stream's map and hash arrays, which the threads update in place. When hashes are kept, a chunk
 * whose MD5 equals the previous backup's is dropped and its old map entry stands. Writes have to
 * complete one chunk before going to another, since a closed chunk cannot be reopened. WriteMap
 * comes last: it drains both queues and appends the map, the hashes and the incremental area.
 */
#include "resizer/backup/output_stream.h"

#include <algorithm>
#include <cstring>

#include "platform/diskkit/md5.h"
#include "resizer/backup/image_format.h"
#include "resizer/backup/snapshot_stream.h"
#include "resizer/library/compression.h"
#include "resizer/library/reserror.h"

namespace resizer {

namespace {

constinit StaticError g_outputRead{kInternalErrorCode,
                                   "Internal error: attempt to read from OutputStream"};
constinit StaticError g_outputOutside{kInternalErrorCode,
                                      "Internal error: attempt to write outside OutputStream"};
constinit StaticError g_outputOverwrite{
    kInternalErrorCode, "Internal error: attempt to overwrite sector in OutputStream"};
constinit StaticError g_outputBitmap{kInternalErrorCode,
                                     "Internal error: inconsistent chunk bitmap"};

}  // namespace

// One chunk in flight: owned by exactly one thread at a time.
struct OutputStream::ChunkJob {
    // Points into map_, which must not be resized while jobs are in flight. Until the writer
    // replaces it, the entry is still the previous backup's.
    ChunkMapItem* entry = nullptr;
    unsigned char* hash = nullptr;  // null: no hashes kept
    std::vector<unsigned char> bitmap;
    std::string blocks;  // present blocks, raw; after compression the stored bytes
};

namespace {

using ChunkJob = OutputStream::ChunkJob;

// The MD5 of the uncompressed chunk decides whether it equals the previous
// backup's: equal chunks are dropped and keep their old entry and hash.
bool UpdateHash(ChunkJob& job) {
    if (job.hash == nullptr) {
        return false;
    }
    unsigned char digest[16];
    MD5Context md5;
    md5.Add(job.bitmap.data(), job.bitmap.size());
    md5.Add(job.blocks.data(), job.blocks.size());
    md5.Finish(digest);
    // A size of zero means there is no earlier chunk, so the hash beside it says nothing and must
    // not count as a match.
    if (job.entry->size != 0 && std::memcmp(digest, job.hash, 16) == 0) {
        return true;
    }
    std::memcpy(job.hash, digest, 16);
    return false;
}

class ChunkWriteThread final : public JobQueue::Thread {
  public:
    explicit ChunkWriteThread(StreamWrapper& output) : output_(output) {}
    void Process(void* p) override {
        std::unique_ptr<ChunkJob> job(static_cast<ChunkJob*>(p));
        // The size counts the uncompressed bitmap and the stored blocks, but not the padding.
        // Position and bytes go through separate calls, so the entry is right only while one
        // thread writes; that is why this queue is built with one worker.
        const std::uint64_t size = job->bitmap.size() + job->blocks.size();
        *job->entry = ChunkMapItem{static_cast<std::uint64_t>(output_.GetPosition()),
                                   static_cast<std::uint32_t>(size)};
        output_.Write(job->bitmap.data(), static_cast<unsigned>(job->bitmap.size()));
        output_.Write(job->blocks.data(), static_cast<unsigned>(job->blocks.size()));
        output_.WritePadding();
    }
    void Recycle(void* p) override { delete static_cast<ChunkJob*>(p); }

  private:
    StreamWrapper& output_;
};

// Algorithm 0 stores the blocks with their Adler-32; the others deflate.
class ChunkCompressThread final : public JobQueue::Thread {
  public:
    ChunkCompressThread(compression_algorithm algorithm, JobQueue& writeQueue,
                        CompressorFactory factory)
        : algorithm_(algorithm),
          writeQueue_(writeQueue),
          factory_(std::move(factory)),
          compressor_(factory_(algorithm)) {}
    // Each clone makes its own compressor, so workers share no compression state, only the write
    // queue.
    ChunkCompressThread(const ChunkCompressThread& other)
        : JobQueue::Thread(other),
          algorithm_(other.algorithm_),
          writeQueue_(other.writeQueue_),
          factory_(other.factory_),
          compressor_(factory_(other.algorithm_)) {}
    Thread* Clone() const override { return new ChunkCompressThread(*this); }
    void Process(void* p) override {
        std::unique_ptr<ChunkJob> job(static_cast<ChunkJob*>(p));
        // Hashing has to come first, because compression replaces the raw blocks. An equal chunk
        // ends here: job frees it and the old entry stays as it was.
        if (UpdateHash(*job)) {
            return;
        }
        const auto in = static_cast<unsigned>(job->blocks.size());
        std::string stored(compressor_->MaxOutputSize(in), '\0');
        stored.resize(compressor_->Process(job->blocks.data(), in, stored.data(),
                                           static_cast<unsigned>(stored.size())));
        job->blocks.swap(stored);
        job->hash = nullptr;
        writeQueue_.NewJob(job.release());
    }
    void Recycle(void* p) override { delete static_cast<ChunkJob*>(p); }

  private:
    compression_algorithm algorithm_;
    JobQueue& writeQueue_;
    // Must stay declared before compressor_: members are initialised in this order, and
    // compressor_ is made by calling factory_.
    CompressorFactory factory_;
    std::unique_ptr<Compressor> compressor_;
};

}  // namespace

DummyPreviousBackup::DummyPreviousBackup(const PartitionParameters& partition,
                                         bool sectorBySector, std::uint32_t chunkSize,
                                         std::uint32_t backupType,
                                         std::uint64_t metadataSectors) {
    const std::uint32_t sectorSize = partition.sector_size;
    geometry_.sector_size = sectorSize;
    // The reader refuses chunks above its cap, so no wish makes one.
    const std::uint64_t wanted = std::min<std::uint64_t>(chunkSize, format::kMaxChunkBytes);
    const std::uint32_t w =
        std::max<std::uint32_t>(1, static_cast<std::uint32_t>(wanted / std::max(1u, sectorSize)));
    std::uint32_t b = std::max<std::uint32_t>(1, partition.block_size);
    // Halves the block until it fits the chunk, so that the original block stays a multiple of it;
    // an odd size that is still too large falls to one sector. With w = 5, 24 goes to 12, 6 and 3,
    // one block per chunk; with w = 4, 20 goes to 10, 5 and then 1, four blocks per chunk.
    while (w < b) {
        if (b % 2 != 0) {
            b = 1;
            break;
        }
        b /= 2;
    }
    geometry_.block_size = b;
    geometry_.chunk_blocks = w / b;
    const std::uint64_t chunkSectors = geometry_.ChunkSectors();
    // One extra chunk takes the remainder, the other the shift by alignment, which is less than a
    // chunk. With 190 sectors, 64-sector chunks and alignment 28, the last sector lands at 217, in
    // chunk 3, the last of the 4.
    geometry_.max_chunks = static_cast<std::uint32_t>(partition.sector_count / chunkSectors + 2);
    geometry_.alignment = 0;
    if (!sectorBySector) {
        // Shifts sector 0 into the first chunk so that the sector after the metadata opens a new
        // one. For 100 metadata sectors and 64-sector chunks, m is 36 and the alignment 28, and
        // 128 is two whole chunks.
        const std::uint64_t m = metadataSectors % chunkSectors;
        geometry_.alignment = m != 0 ? static_cast<std::uint32_t>(chunkSectors - m) : 0;
    }
    keepsHashes_ = backupType != 0;
}

// All entries have size zero, so UpdateHash finds no match and every chunk written is stored.
std::vector<ChunkMapItem> DummyPreviousBackup::GetChunkMap() const {
    return std::vector<ChunkMapItem>(geometry_.max_chunks);
}

std::vector<unsigned char> DummyPreviousBackup::GetChunkHash() const {
    if (!keepsHashes_) {
        return {};
    }
    return std::vector<unsigned char>(std::size_t{geometry_.max_chunks} * 16, 0);
}

OutputStream::OutputStream(StreamWrapper& output, const PreviousBackup& previous,
                           compression_algorithm algorithm, unsigned workerBudget,
                           CompressorFactory factory)
    : geometry_(previous.Geometry()), output_(output), algorithm_(algorithm) {
    SetSectorSize(geometry_.sector_size);
    const std::uint64_t sectors = geometry_.ChunkSectors() * geometry_.max_chunks;
    // The last sector a caller may write: 10 chunks of 64 sectors with alignment 28 give 611,
    // which IoOp shifts to 639, the end of the last chunk.
    SetMaxAbsSector(sectors > geometry_.alignment ? sectors - geometry_.alignment - 1 : 0);
    CalcMaxCylinder();
    map_ = previous.GetChunkMap();
    map_.resize(geometry_.max_chunks);
    if (previous.KeepsHashes()) {
        hashes_ = previous.GetChunkHash();
        hashes_.resize(std::size_t{geometry_.max_chunks} * 16);
        // Tells the entries this backup wrote or confirmed from leftovers of the previous one,
        // which WriteMap clears.
        touched_.Init(geometry_.max_chunks);
    }
    closed_.Init(geometry_.max_chunks);
    // The four extra slots keep the queues usable even when one chunk is larger than the memory
    // granted.
    queueSize_ = static_cast<unsigned>(MemoryForBackup() / geometry_.ChunkBytes() + 4);
    // The writer first: the compressors hand over to it. (A failure here
    // frees the queues already built through their owners.)
    writeQueue_ = std::make_unique<JobQueue>(new ChunkWriteThread(output_), queueSize_, 1);
    if (!factory) {
        factory = [](compression_algorithm id) { return CreateCompressor(id); };
    }
    auto* compressor = new ChunkCompressThread(algorithm_, *writeQueue_, std::move(factory));
    compressQueue_ = workerBudget != 0
                         ? std::make_unique<JobQueue>(compressor, queueSize_, workerBudget)
                         : std::make_unique<JobQueue>(compressor, queueSize_);
}

OutputStream::~OutputStream() {
    // Compressors first, so that no job reaches a destroyed write queue.
    compressQueue_.reset();
    writeQueue_.reset();
}

// Runs at the first data of a chunk; from then until CloseChunk, filled_ is above zero and job_ is
// set.
void OutputStream::OpenJob() {
    job_ = std::make_unique<ChunkJob>();
    job_->entry = &map_[current_];
    if (!hashes_.empty()) {
        job_->hash = &hashes_[current_ * 16];
        // Marked even though the chunk may turn out equal and be dropped; otherwise WriteMap would
        // erase the old entry that then stands for it.
        touched_.Set(static_cast<unsigned>(current_));
    }
    job_->bitmap.assign((geometry_.chunk_blocks + 7) / 8, 0);
    job_->blocks.reserve(geometry_.ChunkBytes());
}

Common::Error OutputStream::IoOp(Fdisk::DiskOp op, std::uint64_t first, void* buffer,
                                 std::uint64_t count) {
    if (op != Fdisk::DISK_OP_WRITE) {
        throw Error(g_outputRead);
    }
    if (count == 0) {
        return Common::Success;
    }
    const std::uint64_t chunkSectors = geometry_.ChunkSectors();
    const std::uint64_t blockSize = geometry_.block_size;
    const std::uint64_t sectorBytes = geometry_.sector_size;
    // Callers count from the partition's first sector, chunks from alignment sectors before it.
    // The first two tests catch sums that wrap round 64 bits, which the range test alone could let
    // through.
    std::uint64_t a = first + geometry_.alignment;
    if (a < first || a + count < a || a + count > chunkSectors * geometry_.max_chunks) {
        throw Error(g_outputOutside);
    }
    // A jump ends the current chunk even when it is partly filled; coming back to it later is
    // refused as an overwrite.
    if (a / chunkSectors != current_) {
        CloseChunk();
        current_ = a / chunkSectors;
    }
    const auto* data = static_cast<const char*>(buffer);
    while (count > 0) {
        const std::uint64_t o = a % chunkSectors;
        if (o < filled_ || closed_[static_cast<unsigned>(current_)]) {
            throw Error(g_outputOverwrite);
        }
        if (filled_ == 0) {
            OpenJob();
        }
        const std::uint64_t n = std::min(chunkSectors - o, count);
        // Wholly skipped blocks stay absent; the tail of a partly filled
        // block and the head of the block o falls in are zero sectors.
        if (o > filled_) {
            // With 8-sector blocks and filled_ at 10, filledEnd is 16. A write at 13 is in the
            // same block and needs 3 zero sectors; a write at 29 needs 6 to end block 1 and 5 to
            // begin block 3, while block 2 stays absent.
            const std::uint64_t filledEnd = (filled_ + blockSize - 1) / blockSize * blockSize;
            if (filledEnd > o) {
                job_->blocks.append((o - filled_) * sectorBytes, '\0');
            } else {
                job_->blocks.append((filledEnd - filled_) * sectorBytes, '\0');
                job_->blocks.append((o - o / blockSize * blockSize) * sectorBytes, '\0');
            }
        }
        // One written sector makes its whole block present, so the rest of that block must be
        // stored too: the gap filling above and the padding in CloseChunk see to it.
        for (std::uint64_t b = o / blockSize; b <= (o + n - 1) / blockSize; ++b) {
            SetBit(job_->bitmap.data(), static_cast<unsigned>(b));
        }
        job_->blocks.append(data, n * sectorBytes);
        filled_ = o + n;
        a += n;
        data += n * sectorBytes;
        count -= n;
        // After the very last chunk current_ equals max_chunks; the range test above keeps a later
        // write from using it as an index.
        if (filled_ == chunkSectors) {
            CloseChunk();
            ++current_;
        }
    }
    return Common::Success;
}

void OutputStream::CloseChunk() {
    if (filled_ == 0) {
        return;
    }
    const std::uint64_t blockSize = geometry_.block_size;
    // Completes the last present block: with 8-sector blocks and filled_ at 29, three zero sectors
    // are added. Blocks after it stay absent.
    if (filled_ % blockSize != 0) {
        job_->blocks.append((blockSize - filled_ % blockSize) * geometry_.sector_size, '\0');
    }
    closed_.Set(static_cast<unsigned>(current_));
    filled_ = 0;
    compressQueue_->NewJob(job_.release());
}

// Keeps the old entry of a chunk whose used blocks are all unchanged, and clears those blocks in
// used. This needs hashes and equal block sizes, as one bit must stand for one block of the file
// system and of the stream alike.
void OutputStream::ProcessPreservedBitmap(snapshot_volume* volume, std::uint32_t areaStart,
                                          Bitmap& used, const Bitmap& unchanged,
                                          std::uint32_t fsBlockSize) {
    if (unchanged.HighBound() == 0 || hashes_.empty() || fsBlockSize != geometry_.block_size) {
        return;
    }
    const std::uint64_t blockSize = geometry_.block_size;
    const std::uint64_t chunkBlocks = geometry_.chunk_blocks;
    const std::uint64_t a = (geometry_.alignment + std::uint64_t{areaStart}) / blockSize;
    for (std::uint64_t i = a / chunkBlocks; i < geometry_.max_chunks; ++i) {
        if (map_[i].size == 0) {
            continue;
        }
        // a counts the stream's blocks, from and to count from the area's start. With alignment
        // 28, areaStart 100 and 8-sector blocks, a is 16; at 8 blocks per chunk, chunk 2 then
        // covers area blocks 0 to 7. The max stops the subtraction from wrapping when the area
        // begins inside a chunk.
        const std::uint64_t from = std::max(i * chunkBlocks, a) - a;
        const std::uint64_t to = std::min<std::uint64_t>((i + 1) * chunkBlocks - a, used.HighBound());
        if (from >= to) {
            continue;
        }
        bool any = false, all = true;
        for (std::uint64_t b = from; b < to; ++b) {
            if (used[static_cast<unsigned>(b)]) {
                any = true;
                all = all && unchanged[static_cast<unsigned>(b)];
            }
        }
        // A chunk with no used block is not kept either: it stays untouched, and WriteMap drops
        // its entry unless it is written after all.
        if (!any || !all) {
            continue;
        }
        touched_.Set(static_cast<unsigned>(i));
        for (std::uint64_t b = from; b < to;) {
            if (!used[static_cast<unsigned>(b)]) {
                ++b;
                continue;
            }
            // Joins neighbouring used blocks into one call: blocks 4, 5 and 6 give end = 7 and a
            // read of three blocks.
            std::uint64_t end = b;
            while (end < to && used[static_cast<unsigned>(end)]) {
                ++end;
            }
            ReadSnapshot(volume, static_cast<unsigned>(b * blockSize + areaStart),
                         static_cast<unsigned>((end - b) * blockSize), nullptr);
            used.SetRange(static_cast<unsigned>(b), static_cast<unsigned>(end), false);
            b = end;
        }
    }
}

void OutputStream::WriteMap(PartitionPositions& positions, const Bitmap& incrementalBitmap,
                            const std::string& incrementalValues) {
    // The order matters: the open chunk must be queued first, and the compressors drained before
    // the writer they feed. Only then do map_ and hashes_ stop changing.
    CloseChunk();
    compressQueue_->Finish();
    writeQueue_->Finish();
    std::string packed;
    if (!hashes_.empty()) {
        for (std::uint32_t i = 0; i < geometry_.max_chunks; ++i) {
            // An untouched entry still describes the previous backup's chunk, so it is cleared. A
            // touched one was either written now or confirmed with its old size, so zero means the
            // bookkeeping broke.
            if (!touched_[i]) {
                map_[i] = ChunkMapItem{};
            } else if (map_[i].size == 0) {
                throw Error(g_outputBitmap);
            }
        }
        // Hashes are packed in index order without gaps: if only chunks 0 and 3 are stored, the
        // second 16 bytes belong to chunk 3, and the map is needed to tell.
        for (std::uint32_t i = 0; i < geometry_.max_chunks; ++i) {
            if (map_[i].size != 0) {
                packed.append(reinterpret_cast<const char*>(&hashes_[std::size_t{i} * 16]), 16);
            }
        }
    }
    MapGeometry shape;
    shape.sector_size = geometry_.sector_size;
    shape.block_size = geometry_.block_size;
    shape.chunk_blocks = geometry_.chunk_blocks;
    shape.alignment = geometry_.alignment;
    shape.algorithm = static_cast<std::uint32_t>(algorithm_);
    const auto append = [this](const std::string& bytes) {
        const ChunkMapItem item{static_cast<std::uint64_t>(output_.GetPosition()),
                                static_cast<std::uint32_t>(bytes.size())};
        output_.Write(bytes.data(), static_cast<unsigned>(bytes.size()));
        return item;
    };
    positions = PartitionPositions{};
    positions.map = append(EncodePartitionMap(shape, map_));
    if (!packed.empty()) {
        positions.hashes = append(packed);
    }
    std::vector<unsigned char> bits;
    if (incrementalBitmap.HighBound() != 0) {
        bits.assign(incrementalBitmap.RawData(),
                    incrementalBitmap.RawData() + incrementalBitmap.StorageBytes());
    }
    const std::string incremental = EncodeIncrementalArea(bits, incrementalValues);
    if (!incremental.empty()) {
        positions.incremental = append(incremental);
    }
}

}  // namespace resizer
