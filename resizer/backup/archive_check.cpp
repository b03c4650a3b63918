/*
 * Proves that the stored chunks of an archive can be read and decompressed. ArchiveCheck gathers
 * the images that have a chunk map, orders them by map offset and goes from the highest map down
 * to the lowest. Chunks of sequential maps collect in one pending list, which is read down to the
 * offset of the next lower map; random-access maps are walked block by block instead. Both paths
 * hand their bytes to a job queue, where each worker inflates a chunk and checks the size of the
 * result. Damage, read errors and cancellation leave as exceptions, so a normal return is the good
 * result.
 */
#include "resizer/backup/archive_check.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "file/file_error.h"
#include "file/ioctl_requests.h"
#include "resizer/backup/block_storage.h"
#include "resizer/backup/chunk_map.h"
#include "resizer/backup/chunk_map_cache.h"
#include "resizer/backup/image_format.h"
#include "resizer/library/bitmap.h"
#include "resizer/library/compression.h"
#include "resizer/library/jobqueue.h"
#include "resizer/library/reserror.h"
#include "resizer/library/store_reader.h"

namespace resizer {

namespace fmt = format;

namespace {

constinit StaticError g_checkUnknownType{kInternalErrorCode,
                                         "Internal error: unknown image type in CheckArchive"};

// At most this many chunks wait for a worker.
constexpr unsigned kCheckQueueJobs = 8;

// Common exit for damage found in maps, headers and chunks, on the calling thread as well as in
// the workers.
[[noreturn]] void CheckCorrupt() {
    throw Error(ERR_CorruptImage);
}

// Polled before each image, each pending chunk and each random-access chunk, so a cancel waits for
// at most one such step on this thread. A null pointer means the check cannot be cancelled.
void CheckCancel(volatile bool* cancel) {
    if (cancel != nullptr && *cancel) {
        throw Error(ERR_Canceled);
    }
}

// Turns the file's stored error into an exception. Callers run it while they still hold the file
// lock, so the error belongs to their own operation and not to that of another user.
void CheckFile(const Common::Error& error) {
    if (error.Code() != 0) {
        ThrowFileError(error, ERR_ReadError);
    }
}

// Counts set bits from the lowest bit of each byte up. Bits past the given count are ignored: the
// byte 0x0D with 3 bits gives 2, not 3.
unsigned CountBits(const unsigned char* bitmap, unsigned bits) {
    unsigned used = 0;
    for (unsigned i = 0; i < bits; ++i) {
        used += (bitmap[i / 8] >> (i % 8) & 1) != 0 ? 1 : 0;
    }
    return used;
}

// How the chunks of one image decompress; jobs refer to it.
struct ChunkFormat {
    std::uint32_t chunk_blocks = 0;  // disks: sectors per chunk
    // Zero is also the mark by which Inflate and ChunkBytes tell a disk chunk from a partition
    // chunk, so a partition format must never carry it.
    std::uint32_t block_size = 0;    // sectors; 0 for a disk
    std::uint32_t sector_size = 0;
    compression_algorithm algorithm = 0;
    // Merge compares formats by value, because two maps that name the same stored chunk each have
    // their own ChunkFormat object.
    bool operator==(const ChunkFormat&) const = default;
    // One bit per block, rounded up to whole bytes: 9 blocks need 2 bytes.
    unsigned BitmapBytes() const { return (chunk_blocks + 7) / 8; }
    // Size of a full chunk before compression. A partition chunk of 16 blocks with 8 sectors of
    // 512 bytes has 65536 bytes; a disk chunk has 4 more bytes per sector, so 128 sectors of 512
    // give 128 * 516 = 66048.
    std::uint64_t ChunkBytes() const {
        return block_size != 0 ? std::uint64_t{chunk_blocks} * block_size * sector_size
                               : std::uint64_t{chunk_blocks} * (sector_size + 4u);
    }
};

struct CheckJob {
    // Not owned: it points into a CheckInfo, which ArchiveCheck keeps until after the queue in Run
    // is gone.
    const ChunkFormat* format = nullptr;
    std::vector<unsigned char> bytes;  // bitmap and compressed data
};

// One decompression worker of the check's job queue; each clone has its own
// decompressor and scratch buffer. A job is a CheckJob the worker owns.
class CheckWorker final : public JobQueue::Thread {
  public:
    explicit CheckWorker(CheckCounters* counters) : counters_(counters) {}
    // Used by Clone. The decompressor and the buffer are left out on purpose, since workers run at
    // the same time and must not share them.
    CheckWorker(const CheckWorker& other) : JobQueue::Thread(other), counters_(other.counters_) {}

    void Process(void* job) override {
        // Takes ownership first, so the job is freed even when Inflate throws.
        const std::unique_ptr<CheckJob> owned(static_cast<CheckJob*>(job));
        // The decompressor is kept from job to job and replaced when the algorithm changes. The
        // null test is needed as well: algorithm_ starts at 0, and a first job with algorithm 0
        // would otherwise find no decompressor.
        if (!decompressor_ || algorithm_ != owned->format->algorithm) {
            algorithm_ = owned->format->algorithm;
            decompressor_ = CreateDecompressor(algorithm_);
        }
        Inflate(*owned, *decompressor_, scratch_);
        if (counters_ != nullptr) {
            ++counters_->chunks_inflated;
        }
    }
    // Frees a job that the queue drops without processing it.
    void Recycle(void* job) override { delete static_cast<CheckJob*>(job); }
    Thread* Clone() const override { return new CheckWorker(*this); }

  private:
    // Checks one chunk by inflating it. The output is thrown away; what counts is whether its size
    // fits the format.
    static void Inflate(const CheckJob& job, Compressor& decompressor,
                        std::vector<unsigned char>& scratch) {
        const ChunkFormat& f = *job.format;
        const auto size = static_cast<unsigned>(job.bytes.size());
        if (f.block_size != 0) {
            const unsigned bitmap = f.BitmapBytes();
            // Only blocks marked in the bitmap are stored, so the bitmap gives the exact output
            // size: 5 set bits with 8 sectors of 512 bytes must inflate to 20480 bytes. A chunk
            // without a set bit should not have been stored at all.
            const unsigned used = CountBits(job.bytes.data(), f.chunk_blocks);
            if (used == 0 || size <= bitmap) {
                CheckCorrupt();
            }
            const std::uint64_t expected = std::uint64_t{used} * f.block_size * f.sector_size;
            scratch.resize(static_cast<std::size_t>(expected));
            const unsigned got = decompressor.Process(job.bytes.data() + bitmap, size - bitmap,
                                                      scratch.data(),
                                                      static_cast<unsigned>(expected));
            if (got != expected) {
                CheckCorrupt();
            }
            return;
        }
        // Disk chunks have no bitmap, so the output size is not known in advance. A full chunk is
        // the upper limit, and a shorter one passes if it consists of whole records of sector size
        // plus 4 bytes.
        const std::uint64_t capacity = f.ChunkBytes();
        scratch.resize(static_cast<std::size_t>(capacity));
        const unsigned got = decompressor.Process(job.bytes.data(), size, scratch.data(),
                                                  static_cast<unsigned>(capacity));
        if (got % (f.sector_size + 4u) != 0) {
            CheckCorrupt();
        }
    }

    CheckCounters* const counters_;
    // Each worker's own (a clone starts without).
    std::unique_ptr<Compressor> decompressor_;
    compression_algorithm algorithm_ = 0;
    std::vector<unsigned char> scratch_;
};

// The check's workers: the caller's count, or one per processor, at most 8.
unsigned CheckWorkerCount(unsigned asked) {
    // The clamp applies to the detected number alone; a count given by the caller is used as it
    // is. hardware_concurrency may return 0 when it does not know, which becomes 1 worker here.
    return asked != 0 ? asked : std::clamp(std::thread::hardware_concurrency(), 1u, 8u);
}

struct CheckInfo {
    // Position in the image list. It is kept because Run sorts the infos by offset, while a base
    // is named by its list position.
    unsigned index = 0;
    ChunkMapItem map;
    bool disk = false;
    // List index of the image this one builds on; 0 means it has none.
    unsigned base = 0;
    std::uint64_t sectors = 0;  // partition image sectors, or disk sectors
    // Filled in by CheckImage or WalkRandomAccess. Jobs point to it, so it must not change once
    // the first chunk of the image is queued.
    ChunkFormat format;
};

struct PendingChunk {
    std::uint64_t offset = 0;
    std::uint32_t size = 0;
    const ChunkFormat* format = nullptr;
};

// The header of a random-access image, bounded.
struct RandomAccessHeader {
    ChunkFormat format;
    std::uint32_t alignment = 0;
    std::uint32_t chunk_count = 0;
    // Number of consecutive map entries that belong to one chunk: chunk c owns the entries from c
    // * per_chunk up to (c + 1) * per_chunk - 1.
    std::uint32_t per_chunk = 0;  // storage blocks per chunk (B)
    std::uint32_t root = CHUNK_EOF;
};

class ArchiveCheck {
  public:
    ArchiveCheck(const CheckSource& source, volatile bool* cancel, CheckProgress progress,
                 CheckCounters* counters)
        : source_(source), file_(source.file), cancel_(cancel), progress_(progress),
          counters_(counters) {}

    void Run() {
        Collect();
        if (infos_.empty()) {
            return;
        }
        // Sorting moves the pointers and not the infos themselves, so addresses inside a CheckInfo
        // stay valid.
        std::sort(infos_.begin(), infos_.end(), [](const auto& a, const auto& b) {
            return a->map.offset < b->map.offset;
        });
        file_off_t end = 0;
        {
            Common::Locker<Mutex> hold(source_.file_lock);
            end = file_->SeekEnd(0);
            CheckFile(file_->GetError());
        }
        total_ = static_cast<std::uint64_t>(std::max<file_off_t>(end, 0));
        // Progress goes out as 32-bit numbers, so sizes are halved until the total fits. A total
        // of 2^33 bytes needs a shift of 2, since 2^32 is still one too large.
        while ((total_ >> shift_) > 0xFFFFFFFFull) {
            ++shift_;
        }
        remaining_ = total_;
        Report(0);
        // The first worker error ends the check: the next NewJob or Finish
        // raises it, and the queue recycles what it still holds.
        JobQueue queue(new CheckWorker(counters_), kCheckQueueJobs,
                       CheckWorkerCount(source_.workers));
        queue_ = &queue;
        done_.assign(infos_.size(), false);
        for (std::size_t i = infos_.size(); i-- > 0;) {
            CheckCancel(cancel_);
            // Set before the check, so that an image which names itself as its base finds no
            // candidate in WalkRandomAccess.
            done_[i] = true;
            CheckImage(i);
            // Reads what lies at or above the next lower map. Chunks below it stay pending,
            // because that map may name the same ones and Merge can then drop the duplicates. The
            // last round passes 0 and empties the list.
            Dispatch(i > 0 ? infos_[i - 1]->map.offset : 0);
        }
        // Waits for the workers; an error in one of the last chunks comes out here.
        queue.Finish();
        queue_ = nullptr;
    }

  private:
    // Picks the images to check. A disk without a map is skipped, but a partition without one
    // counts as damage.
    void Collect() {
        const ImageList& list = *source_.list;
        for (unsigned i = 0; i < list.GetCount(); ++i) {
            const ImageItem& item = *list.GetByIndex(i);
            auto info = std::make_unique<CheckInfo>();
            info->index = i;
            switch (item.kind) {
                case ImageItem::kPoint:
                    continue;
                case ImageItem::kDisk:
                    if (item.disk_map.size == 0) {
                        continue;
                    }
                    info->map = item.disk_map;
                    info->disk = true;
                    // The last sector is inclusive: 99 means 100 sectors.
                    info->sectors = item.disk.last_sector + 1;
                    break;
                case ImageItem::kPartition:
                    if (item.positions.map.size == 0) {
                        CheckCorrupt();
                    }
                    info->map = item.positions.map;
                    info->base = item.extra.previous_index;
                    info->sectors = item.partition.image_sectors;
                    break;
                default:
                    throw Error(g_checkUnknownType);
            }
            infos_.push_back(std::move(info));
        }
    }

    void Report(std::uint64_t done) {
        // Clamped because the walk's figures are estimates and must not pass the total.
        if (progress_ != nullptr) {
            progress_(static_cast<unsigned>(std::min(done, total_) >> shift_),
                      static_cast<unsigned>(total_ >> shift_));
        }
    }

    std::string ReadMapArea(const ChunkMapItem& area) {
        // The lock covers just the read. Decoding works on the returned copy, so other users of
        // the file need not wait for it.
        Common::Locker<Mutex> hold(source_.file_lock);
        std::string bytes = ReadArea(file_, area, {0, source_.data_end});
        if (counters_ != nullptr) {
            counters_->bytes_read += bytes.size();
        }
        return bytes;
    }

    // --- Sequential maps ---

    void CheckImage(std::size_t i) {
        CheckInfo& info = *infos_[i];
        const std::string area = ReadMapArea(info.map);
        const auto* bytes = reinterpret_cast<const unsigned char*>(area.data());
        const MapBounds bounds{info.sectors, source_.data_end};
        std::vector<PendingChunk> added;
        if (info.disk) {
            DiskMap map;
            DecodeDiskMap(bytes, info.map.size, bounds, &map);
            info.format = {map.sectors_per_chunk, 0, map.sector_size, map.algorithm};
            // The largest output the compressor can give for a full chunk. A bigger size in the
            // map is damage, and refusing it here also keeps it from sizing the read buffer in
            // Dispatch.
            const std::uint64_t most =
                CreateCompressor(map.algorithm)
                    ->MaxOutputSize(static_cast<unsigned>(info.format.ChunkBytes()));
            for (const DiskChunkEntry& e : map.entries) {
                // Unlike in a partition map, an empty entry is not allowed for a disk.
                if (e.chunk.size == 0 || e.chunk.size > most) {
                    CheckCorrupt();
                }
                added.push_back({e.chunk.offset, e.chunk.size, &info.format});
            }
        } else {
            PartitionMap map;
            DecodePartitionMap(bytes, info.map.size, bounds, &map);
            if (map.geometry.random_access) {
                WalkRandomAccess(i, map.random_access_header);
                return;
            }
            const MapGeometry& g = map.geometry;
            info.format = {g.chunk_blocks, g.block_size, g.sector_size, g.algorithm};
            const std::uint64_t bitmap = info.format.BitmapBytes();
            // The bitmap is stored uncompressed in front of the data, so it is added to the
            // compressor's limit.
            const std::uint64_t most =
                bitmap + CreateCompressor(g.algorithm)
                             ->MaxOutputSize(static_cast<unsigned>(info.format.ChunkBytes()));
            for (const ChunkMapItem& e : map.entries) {
                if (e.size == 0) {
                    continue;  // not stored
                }
                // The worker reads the bitmap and at least one byte after it.
                if (e.size <= bitmap || e.size > most) {
                    CheckCorrupt();
                }
                added.push_back({e.offset, e.size, &info.format});
            }
        }
        Merge(added);
    }

    // Adds the new chunks and restores the order that Dispatch relies on: sorted by offset,
    // without overlap. A chunk at 100 with 50 bytes may be followed by one at 150, while one at
    // 140 is damage.
    void Merge(std::vector<PendingChunk>& added) {
        pending_.insert(pending_.end(), added.begin(), added.end());
        std::sort(pending_.begin(), pending_.end(), [](const PendingChunk& a, const PendingChunk& b) {
            return a.offset != b.offset ? a.offset < b.offset : a.size < b.size;
        });
        std::vector<PendingChunk> merged;
        merged.reserve(pending_.size());
        for (const PendingChunk& chunk : pending_) {
            if (!merged.empty()) {
                const PendingChunk& last = merged.back();
                if (chunk.offset < last.offset + last.size) {
                    // The same stored chunk named by two maps is read once.
                    if (chunk.offset == last.offset && chunk.size == last.size &&
                        *chunk.format == *last.format) {
                        continue;
                    }
                    CheckCorrupt();
                }
            }
            merged.push_back(chunk);
        }
        pending_ = std::move(merged);
    }

    // Reads the pending chunks at or above the threshold, the highest volume first but in
    // ascending order within it. Each round removes at least one chunk, so the loop ends.
    void Dispatch(std::uint64_t threshold) {
        while (!pending_.empty() && pending_.back().offset >= threshold) {
            const PendingChunk& highest = pending_.back();
            const std::uint64_t highest_end = highest.offset + highest.size;
            get_volume_bounds_ioctl bounds;
            Common::Error error;
            {
                Common::Locker<Mutex> hold(source_.file_lock);
                // Seeks to the last byte of the highest chunk, so that the bounds asked for next
                // are those of the volume holding it. Sizes of 0 never get into the list, so the
                // subtraction stays inside the chunk.
                file_->Seek(static_cast<file_off_t>(highest_end - 1));
                CheckFile(file_->GetError());
                file_->IOCTL(bounds);
                error = file_->GetError();
            }
            // Without volume bounds, the whole range down to the threshold is one batch. With a
            // threshold of 1000 and a volume starting at 5000, chunks from 5000 up are read first
            // and the rest in later rounds.
            std::uint64_t limit = threshold;
            if (error.Code() == 0) {
                limit = std::max<std::uint64_t>(static_cast<std::uint64_t>(
                                                    std::max<std::int64_t>(bounds.start, 0)),
                                                threshold);
            } else if (error.Code() != FILE_UNSUPPORTED) {
                ThrowFileError(error, ERR_ReadError);
            }
            auto first = std::lower_bound(
                pending_.begin(), pending_.end(), limit,
                [](const PendingChunk& c, std::uint64_t at) { return c.offset < at; });
            // The highest chunk begins in an earlier volume than it ends in. It is read by itself,
            // otherwise the round would remove nothing and repeat forever.
            if (first == pending_.end()) {
                first = pending_.end() - 1;
            }
            const std::uint64_t first_offset = first->offset;
            std::uint64_t position = ~0ull;
            for (auto it = first; it != pending_.end(); ++it) {
                CheckCancel(cancel_);
                // Counts all above the batch as done, plus the way made inside it. With a total of
                // 1000 and a batch from 600 to 900, the chunk at 700 reports 100 + 100 = 200.
                Report(total_ - highest_end + it->offset - first_offset);
                CheckJob job;
                job.format = it->format;
                job.bytes.resize(it->size);
                {
                    // Another user may have moved the file meanwhile.
                    Common::Locker<Mutex> hold(source_.file_lock);
                    // Adjoining chunks are read without a new seek, but only when there is no lock
                    // and so no other user to move the file. The start value of position forces
                    // the first seek.
                    if (position != it->offset || source_.file_lock != nullptr) {
                        file_->Seek(static_cast<file_off_t>(it->offset));
                    }
                    file_->Read(job.bytes.data(), it->size);
                    CheckFile(file_->GetError());
                }
                position = it->offset + it->size;
                if (counters_ != nullptr) {
                    counters_->bytes_read += it->size;
                }
                queue_->NewJob(new CheckJob(std::move(job)));
            }
            // Hands the progress over to WalkRandomAccess, which counts down from here.
            remaining_ = first_offset;
            pending_.erase(first, pending_.end());
        }
    }

    // --- Random-access maps ---

    static RandomAccessHeader ParseRandomAccess(const std::string& store, unsigned block) {
        StoreReader reader(store.data(), static_cast<unsigned>(store.size()));
        RandomAccessHeader h;
        reader.Get(fmt::kMapSectorSize, h.format.sector_size);
        reader.Get(fmt::kMapBlockSize, h.format.block_size);
        reader.Get(fmt::kMapChunkBlocks, h.format.chunk_blocks);
        reader.Get(fmt::kMapAlignment, h.alignment);
        reader.Get(fmt::kMapCount, h.chunk_count);
        reader.Get(fmt::kMapStorageBlocksPerChunk, h.per_chunk);
        unsigned per_block = 0;
        reader.Get(fmt::kMapSectorsPerStorageBlock, per_block);
        // A map without a root entry has no blocks; CHUNK_EOF stands for that.
        if (!reader.Get(fmt::kMapRoot, h.root)) {
            h.root = CHUNK_EOF;
        }
        reader.Get(fmt::kMapRandomAccess);
        h.format.algorithm = DecodeCompressionAlgorithm(reader);
        reader.Done();
        const ChunkFormat& f = h.format;
        // Bounds the values used later as divisors and buffer sizes. The mask test accepts powers
        // of two: 512 & 511 is 0, but 520 & 519 is 512. A block size of 0 would make the format
        // look like a disk's.
        if (f.sector_size < fmt::kMinSectorSize || f.sector_size > fmt::kMaxSectorSize ||
            (f.sector_size & (f.sector_size - 1)) != 0 || f.block_size == 0 ||
            f.chunk_blocks == 0 || f.ChunkBytes() > fmt::kMaxChunkBytes || h.per_chunk == 0 ||
            std::uint64_t{h.chunk_count} * h.per_chunk > OFFSET_MASK ||
            (h.root != CHUNK_EOF && h.root >= CHUNK_OLD_FORMAT)) {
            CheckCorrupt();
        }
        // Most storage blocks a chunk can need: 4 bytes for the padding length, the bitmap and the
        // worst compressed size, rounded up to blocks. 65600 bytes in blocks of 4096 make 17. The
        // limit is never below the entries an old-format reference takes.
        const std::uint64_t head = 4 + f.BitmapBytes();
        const std::uint64_t most = std::max<std::uint64_t>(
            OLD_CHUNK_REFERENCE_SIZE,
            (compression_format::ZlibBound(static_cast<unsigned>(f.ChunkBytes())) + head +
             block - 1) /
                block);
        if (h.per_chunk > most) {
            CheckCorrupt();
        }
        return h;
    }

    struct Level {
        explicit Level(unsigned block_size) : entry(block_size) {}
        // The map block now held in entry; CHUNK_EOF means none.
        unsigned block = CHUNK_EOF;
        ChunkMapCache::ChunkMapCacheEntry entry;
    };

    // One path through a map tree, with one loaded block per level. Neighbouring indices mostly
    // share that path, so a walk in order seldom reloads.
    struct Tree {
        std::vector<std::unique_ptr<Level>> levels;
        unsigned root = CHUNK_EOF;
        bool counts = true;  // its loads count as progress
    };

    // Where a lookup stopped: its value, level and the entry's position.
    struct Found {
        dword value = CHUNK_EOF;
        unsigned level = 0;
        unsigned entry = 0;
        std::uint64_t within = 0;  // the index's offset within that entry's span
    };

    // Follows an index from the root down, one digit per level. If address_base_ were 10 and
    // max_aligned_ 100, index 235 would use the entries 2, 3 and 5. An empty entry stops the
    // descent early; stopping at the first level leaves within at 35.
    Found Lookup(Tree& tree, BlockStorage& storage, std::uint64_t index) {
        Found found;
        unsigned block = tree.root;
        std::uint64_t divisor = max_aligned_;
        std::uint64_t remainder = index;
        const auto levels = static_cast<unsigned>(tree.levels.size());
        for (unsigned level = 0; level < levels; ++level) {
            Level& at = *tree.levels[level];
            // The root must not be CHUNK_EOF: it would match the mark of a level with nothing
            // loaded, and the entry would be used unread. Callers rule that out beforehand.
            if (at.block != block) {
                // Cleared before loading, so a failed load does not leave the old number on a
                // half-changed entry.
                at.block = CHUNK_EOF;
                if (block >= blocks_count_) {
                    CheckCorrupt();
                }
                Common::Locker<Mutex> hold(source_.file_lock);
                at.entry.Load(&storage, block);
                at.block = block;
                if (tree.counts) {
                    remaining_ -= std::min<std::uint64_t>(remaining_, storage.GetBlockSize());
                }
            }
            const bool leaf = level + 1 == levels;
            found.level = level;
            found.entry = static_cast<unsigned>(leaf ? remainder : remainder / divisor);
            found.within = leaf ? 0 : remainder % divisor;
            found.value = at.entry.GetBlockOffset(found.entry) & OFFSET_MASK;
            if (leaf || found.value == CHUNK_EOF) {
                return found;
            }
            block = found.value;
            remainder %= divisor;
            divisor /= address_base_;
        }
        return found;
    }

    // Indices from the one looked up that are empty: the run of CHUNK_EOF
    // entries in the map block where the lookup stopped.
    std::uint64_t EmptyRun(Tree& tree, const Found& found) const {
        const Level& at = *tree.levels[found.level];
        const auto levels = static_cast<unsigned>(tree.levels.size());
        std::uint64_t unit = 1;
        for (unsigned l = found.level + 1; l < levels; ++l) {
            unit *= address_base_;
        }
        std::uint64_t run = 0;
        for (unsigned e = found.entry;
             e < address_base_ && (at.entry.Words()[e] & OFFSET_MASK) == CHUNK_EOF; ++e) {
            ++run;
        }
        return run * unit - found.within;
    }

    void LoadTree(Tree& tree, unsigned root, unsigned levels) {
        tree.root = root;
        for (unsigned l = 0; l < levels; ++l) {
            tree.levels.push_back(std::make_unique<Level>(source_.block_size));
        }
    }

    // Checks a random-access map and queues its chunks. max_aligned_, address_base_ and
    // blocks_count_ are set here for Lookup and EmptyRun, so they must be in place before the
    // first lookup.
    void WalkRandomAccess(std::size_t i, const std::string& store) {
        CheckInfo& info = *infos_[i];
        // The trailer's block size sizes the map's base: a wrong one would
        // divide by zero or never end.
        if (!ValidBlockSize(source_.block_size)) {
            CheckCorrupt();
        }
        const unsigned block = source_.block_size;
        const RandomAccessHeader h = ParseRandomAccess(store, block);
        info.format = h.format;
        const std::uint64_t total = std::uint64_t{h.chunk_count} * h.per_chunk;
        const unsigned levels = CalculateMapLevels(block, total);
        max_aligned_ = CalculateMaxAlignedOffset(block, total);
        address_base_ = ChunkMapCache::ChunkMapCacheEntry::AddressBase(block);

        BlockStorage storage(file_);
        storage.SetBlockSize(block);
        {
            Common::Locker<Mutex> hold(source_.file_lock);
            // The cap keeps CHUNK_OLD_FORMAT out of the valid block numbers, so a plain range
            // check also refuses that mark where a block is expected.
            blocks_count_ = std::min<std::uint64_t>(storage.GetBlocksCount(), CHUNK_OLD_FORMAT);
            CheckFile(storage.GetError());
        }

        // A map used by two images is walked once.
        if (!walked_.insert(info.map.offset).second) {
            return;
        }
        Tree tree;
        LoadTree(tree, h.root, levels);
        Tree base;
        base.counts = false;
        bool has_base = false;
        if (info.base != 0) {
            std::size_t b = infos_.size();
            for (std::size_t j = 0; j < infos_.size(); ++j) {
                // Only images not yet checked qualify, so the base's own turn, in which its blocks
                // are read, is still to come.
                if (!done_[j] && infos_[j]->index == info.base) {
                    b = j;
                }
            }
            // The index is file content: one that names no image still to be
            // checked is damage, never a slot taken at that position.
            if (b == infos_.size() || infos_[b]->disk) {
                CheckCorrupt();
            }
            const std::string base_area = ReadMapArea(infos_[b]->map);
            PartitionMap base_map;
            DecodePartitionMap(reinterpret_cast<const unsigned char*>(base_area.data()),
                               infos_[b]->map.size, {infos_[b]->sectors, source_.data_end},
                               &base_map);
            if (base_map.geometry.random_access) {
                const RandomAccessHeader bh =
                    ParseRandomAccess(base_map.random_access_header, block);
                // Both trees are looked up with the same levels, divisors and entries per chunk,
                // so a base of another geometry would give entries that cannot be compared.
                if (bh.format.block_size != h.format.block_size ||
                    bh.format.sector_size != h.format.sector_size ||
                    bh.format.chunk_blocks != h.format.chunk_blocks ||
                    bh.chunk_count != h.chunk_count || bh.per_chunk != h.per_chunk ||
                    bh.root == h.root ||
                    (bh.format.algorithm == 0) != (h.format.algorithm == 0)) {
                    CheckCorrupt();
                }
                LoadTree(base, bh.root, levels);
                // An empty base has nothing to share, and its root could not be looked up.
                has_base = bh.root != CHUNK_EOF;
            }
        }
        if (h.root == CHUNK_EOF) {
            return;  // no map: every chunk empty
        }
        // Each data block belongs to one chunk of this image.
        Bitmap seen(static_cast<unsigned>(std::min<std::uint64_t>(blocks_count_, CHUNK_EOF)));

        const unsigned per_chunk = h.per_chunk;
        const unsigned bitmap = h.format.BitmapBytes();
        const std::uint64_t most =
            bitmap + CreateCompressor(h.format.algorithm)
                         ->MaxOutputSize(static_cast<unsigned>(h.format.ChunkBytes()));
        std::vector<unsigned char> buffer;
        for (std::uint64_t c = 0; c < h.chunk_count;) {
            CheckCancel(cancel_);
            std::uint64_t next = c + 1;
            bool ended = false;
            bool old_format = false;
            bool shared = false;
            unsigned blocks = 0;
            // Room for a full chunk. Its blocks may lie anywhere in the file and are packed here
            // one after another.
            buffer.assign(std::size_t{per_chunk} * block, 0);
            for (unsigned n = 0; n < per_chunk; ++n) {
                const std::uint64_t index = c * per_chunk + n;
                const Found found = Lookup(tree, storage, index);
                const dword v = found.value;
                const bool leaf = found.level + 1 == levels;
                // In an old-format chunk, the entries after the mark hold plain numbers. They must
                // not be taken for block numbers, nor for a block shared with the base when they
                // happen to be equal.
                const bool value_word = old_format && n < OLD_CHUNK_REFERENCE_SIZE;
                if (has_base) {
                    const dword b = Lookup(base, storage, index).value;
                    // The first entry decides for the whole chunk. Entries 7, 8 against 7, 9 in
                    // the base begin as shared and then differ, which is damage.
                    if (n == 0) {
                        shared = v == b && v != CHUNK_EOF;
                    } else if (shared ? v != b : !value_word && v == b && v != CHUNK_EOF) {
                        // A chunk is the base's or its own, never a mix.
                        CheckCorrupt();
                    }
                }
                if (value_word) {
                    continue;  // offset and size of the reference
                }
                if (v == CHUNK_EOF) {
                    ended = true;
                    if (n == 0 || !leaf) {
                        // A run of empty entries: when it covers the rest of
                        // the chunk, go on at the chunk of its end; otherwise
                        // check the rest of this one from there.
                        const std::uint64_t run_end = index + EmptyRun(tree, found);
                        if (run_end >= (c + 1) * per_chunk) {
                            // With 4 entries per chunk, a run from index 8 to 21 goes on at chunk
                            // 21 / 4 = 5: chunks 3 and 4 are wholly empty, while chunk 5 still has
                            // entries to look at.
                            next = std::max(c + 1, run_end / per_chunk);
                            break;
                        }
                        // One less than the target, because the loop adds it again: in chunk 2
                        // with 4 entries, a run ending at 10 sets n to 1 and goes on with entry 2.
                        // A run is at least 1 long, so this cannot go below zero.
                        n = static_cast<unsigned>(run_end - c * per_chunk) - 1;
                    }
                    continue;
                }
                if (v == CHUNK_OLD_FORMAT) {
                    // The mark is valid as the first entry only. After the reference words, the
                    // rest of the chunk must be empty.
                    if (n != 0) {
                        CheckCorrupt();
                    }
                    old_format = true;
                    continue;
                }
                if (ended || old_format) {
                    CheckCorrupt();  // a block after the chunk's end
                }
                // Blocks taken from the base are left to the base's own check, so they are not
                // read twice.
                if (shared) {
                    continue;
                }
                // The range test must come first, as it keeps the index inside the bitmap. A block
                // seen before would belong to two places in this image.
                if (v >= blocks_count_ || seen[v]) {
                    CheckCorrupt();
                }
                seen.Set(v);
                {
                    Common::Locker<Mutex> hold(source_.file_lock);
                    storage.ReadBlock(v, buffer.data() + std::size_t{blocks} * block);
                    CheckFile(storage.GetError());
                }
                if (counters_ != nullptr) {
                    counters_->bytes_read += block;
                }
                ++blocks;
            }
            if (blocks != 0) {
                const std::uint64_t stored = std::uint64_t{blocks} * block;
                std::uint32_t padding = 0;
                // The first 4 bytes say how many bytes at the end are filler. Three blocks of 4096
                // hold 12288 bytes; with a padding of 100, the bitmap and data are 12288 - 4 - 100
                // = 12184 bytes long. Testing the padding against the stored size first keeps the
                // later subtractions from wrapping.
                std::memcpy(&padding, buffer.data(), 4);
                // The padding lies in the last block; what is left must hold
                // the bitmap and at least one byte of data.
                if (padding > stored - 4 || stored - 4 - padding <= bitmap ||
                    stored - 4 - padding > most) {
                    CheckCorrupt();
                }
                const std::uint64_t length = stored - 4 - padding;
                remaining_ -= std::min(remaining_, stored);
                Report(total_ - remaining_);
                CheckJob job;
                job.format = &info.format;
                // Leaves out the length word and the filler, so the job has the same layout as a
                // sequential partition chunk and Inflate needs no special case.
                job.bytes.assign(buffer.begin() + 4,
                                 buffer.begin() + 4 + static_cast<std::ptrdiff_t>(length));
                queue_->NewJob(new CheckJob(std::move(job)));
            }
            c = next;
        }
    }

    CheckSource source_;
    ri_file* file_;
    volatile bool* cancel_;
    CheckProgress progress_;
    CheckCounters* counters_;
    std::vector<std::unique_ptr<CheckInfo>> infos_;
    std::vector<bool> done_;
    // Sorted and free of overlaps after each Merge. Between two images it holds just the chunks
    // below the last threshold.
    std::vector<PendingChunk> pending_;
    // Offsets of the random-access maps already walked.
    std::set<std::uint64_t> walked_;
    JobQueue* queue_ = nullptr;
    std::uint64_t total_ = 0;
    // Estimate of the bytes still to go, used for progress alone. Dispatch sets it to an offset;
    // the walk subtracts the blocks it loads and stops at 0.
    std::uint64_t remaining_ = 0;
    unsigned shift_ = 0;
    std::uint64_t max_aligned_ = 1;
    unsigned address_base_ = 0;
    std::uint64_t blocks_count_ = 0;
};

}  // namespace

// Runs the whole check before it returns. Reading, map checks and the progress callback stay on
// the calling thread; only decompression runs on the workers.
void CheckImages(const CheckSource& source, volatile bool* cancel, CheckProgress progress,
                 CheckCounters* counters) {
    ArchiveCheck check(source, cancel, progress, counters);
    check.Run();
}

}  // namespace resizer
