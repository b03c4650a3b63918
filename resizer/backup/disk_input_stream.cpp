/*
 * Presents a stored disk image as a disk that can be read but not written. A map lists compressed
 * chunks, and an unpacked chunk is a row of records, each a 4-byte sector number followed by the
 * sector's bytes. LoadChunk reads, unpacks and checks one chunk into a single buffer, from which
 * both ReadOp and CopyTo take their sectors. Loading another chunk overwrites that buffer, and the
 * file lock does not cover it, so one stream must not serve two threads at once.
 */
#include "resizer/backup/disk_input_stream.h"

#include <algorithm>
#include <cstring>

#include "resizer/library/reserror.h"

namespace resizer {

namespace {

constinit StaticError g_diskWrite{kInternalErrorCode,
                                  "Internal error: attempt to write to DiskInputStream"};
constinit StaticError g_diskStoredSize{
    kInternalErrorCode, "Internal error: invalid compressed chunk size in disk stream"};
constinit StaticError g_diskInflatedSize{
    kInternalErrorCode, "Internal error: invalid uncompressed chunk size in disk stream"};

void DiskNoProgress(unsigned, unsigned) {}

}  // namespace

DiskInputStream::DiskInputStream(ri_file* file, const ChunkMapItem& diskMap,
                                 const Fdisk::Locus& geometry, std::uint64_t lastSector,
                                 std::uint64_t dataEnd, Mutex* fileLock)
    : file_(file), fileLock_(fileLock) {
    {
        Common::Locker<Mutex> hold(fileLock_);
        ReadDiskMap(file, diskMap, MapBounds{lastSector + 1, dataEnd}, &map_);
    }
    // Lookups search the chunks by their first sector.
    for (std::size_t i = 1; i < map_.entries.size(); ++i) {
        // Equal first sectors are refused too, since the search could not tell which of the two
        // chunks holds a sector.
        if (map_.entries[i].first_sector <= map_.entries[i - 1].first_sector) {
            throw Error(ERR_CorruptImage);
        }
    }
    decompressor_ = CreateDecompressor(map_.algorithm);
    // With 512-byte sectors a record takes 516 bytes.
    recordBytes_ = std::size_t{map_.sector_size} + 4;
    const std::size_t chunkBytes = recordBytes_ * map_.sectors_per_chunk;
    chunk_.resize(chunkBytes);
    // Sized for the largest bound of the three formats, so the buffer serves whichever one the map
    // names; LoadChunk refuses a stored chunk that is larger.
    stored_.resize(std::max({compression_format::NoneBound(static_cast<unsigned>(chunkBytes)),
                             compression_format::FastBound(static_cast<unsigned>(chunkBytes)),
                             compression_format::ZlibBound(static_cast<unsigned>(chunkBytes))}));
    SetSectorSize(map_.sector_size);
    SetMaxAbsSector(lastSector);
    SetMaxLocus(geometry);
}

DiskInputStream::~DiskInputStream() = default;

std::uint32_t DiskInputStream::RecordSector(unsigned record) const {
    std::uint32_t sector;
    // Copied byte by byte, so the record need not be aligned; the number is taken in the machine's
    // byte order.
    std::memcpy(&sector, chunk_.data() + record * recordBytes_, 4);
    return sector;
}

const unsigned char* DiskInputStream::RecordBytes(unsigned record) const {
    return chunk_.data() + record * recordBytes_ + 4;
}

void DiskInputStream::LoadChunk(unsigned index) {
    // Successive reads from the same chunk skip reading and unpacking it again.
    if (index == loaded_) {
        return;
    }
    const ChunkMapItem& entry = map_.entries[index].chunk;
    if (entry.size == 0 || entry.size > stored_.size()) {
        throw Error(g_diskStoredSize);
    }
    // The buffer is about to be overwritten, so no chunk counts as loaded until the new one has
    // passed its checks. After a failure the next call loads afresh instead of using half-replaced
    // data.
    loaded_ = kNoChunk;
    {
        Common::Locker<Mutex> hold(fileLock_);
        file_->Seek(static_cast<file_off_t>(entry.offset));
        if (file_->Good()) {
            file_->Read(stored_.data(), entry.size);
        }
        if (file_->Bad()) {
            ThrowFileError(file_->GetError(), ERR_ReadError);
        }
    }
    const unsigned got = decompressor_->Process(stored_.data(), entry.size, chunk_.data(),
                                                static_cast<unsigned>(chunk_.size()));
    // The unpacked size must be a whole number of records: with 516-byte records, 1032 bytes make
    // two and 1000 are refused.
    if (got % recordBytes_ != 0) {
        throw Error(g_diskInflatedSize);
    }
    records_ = static_cast<unsigned>(got / recordBytes_);
    // Strictly ascending from the chunk's first sector, within the disk.
    std::uint64_t previous = 0;
    for (unsigned r = 0; r < records_; ++r) {
        const std::uint64_t sector = RecordSector(r);
        if ((r == 0 && sector != map_.entries[index].first_sector) ||
            (r > 0 && sector <= previous) || sector > GetMaxAbsSector()) {
            throw Error(ERR_CorruptImage);
        }
        previous = sector;
    }
    // The last record must lie before the next chunk's first sector. This ensures that the chunk
    // ReadOp picks is the one place where a sector can be.
    if (index + 1 < map_.entries.size() && records_ > 0 &&
        previous >= map_.entries[index + 1].first_sector) {
        throw Error(ERR_CorruptImage);
    }
    loaded_ = index;
}

Common::Error DiskInputStream::IoOp(Fdisk::DiskOp op, std::uint64_t first, void* buffer,
                                    std::uint64_t count) {
    // Errors thrown inside come back as the returned value. A read of 0 sectors succeeds without
    // looking at the start sector or the buffer.
    return Guard([&] {
        if (op != Fdisk::DISK_OP_READ) {
            throw Error(g_diskWrite);
        }
        if (count != 0) {
            ReadOp(first, static_cast<unsigned char*>(buffer), count);
        }
    });
}

void DiskInputStream::ReadOp(std::uint64_t first, unsigned char* out, std::uint64_t count) {
    const std::uint64_t last = GetMaxAbsSector();
    // Written as a subtraction so that a huge count cannot overflow. With last sector 99 and start
    // 90, a count of 10 passes and 11 fails.
    if (first > last || count > last - first + 1) {
        throw Error(ERR_ReadError);
    }
    // The last chunk whose first sector is at or before first.
    auto it = std::upper_bound(
        map_.entries.begin(), map_.entries.end(), first,
        [](std::uint64_t sector, const DiskChunkEntry& e) { return sector < e.first_sector; });
    if (it == map_.entries.begin()) {
        throw Error(ERR_ReadError);
    }
    // With chunks starting at sectors 0, 100 and 250, sector 120 makes the search stop at the
    // third, so the second is loaded.
    auto index = static_cast<unsigned>(it - map_.entries.begin() - 1);
    LoadChunk(index);
    std::uint64_t want = first;
    std::uint64_t left = count;
    unsigned r = 0;
    // Records may skip sectors, so the place is searched for instead of computed from the sector
    // number.
    while (r < records_ && RecordSector(r) < want) {
        ++r;
    }
    for (;;) {
        while (left > 0 && r < records_ && RecordSector(r) == want) {
            std::memcpy(out, RecordBytes(r), map_.sector_size);
            out += map_.sector_size;
            ++want;
            --left;
            ++r;
        }
        if (left == 0) {
            return;
        }
        // Reading goes on when this chunk is used up and the next one starts exactly at the wanted
        // sector. A sector that is not stored fails the read and is not filled with zeros; by then
        // the buffer may already hold the sectors before it.
        if (r < records_ || index + 1 >= map_.entries.size() ||
            map_.entries[index + 1].first_sector != want) {
            throw Error(ERR_ReadError);
        }
        LoadChunk(++index);
        r = 0;
    }
}

void DiskInputStream::CopyTo(Fdisk::SimpleDisk* target, unsigned total, volatile bool* cancel,
                             ProgressFunction progress) {
    if (progress == nullptr) {
        progress = &DiskNoProgress;
    }
    progress(0, total);
    const std::size_t sectorSize = map_.sector_size;
    const std::size_t runBytes = sectorSize * map_.sectors_per_chunk;
    // One extra sector leaves room to round the start up to a sector boundary. For 512-byte
    // sectors, address 1000 becomes 1024; the mask works for sector sizes that are powers of two.
    std::unique_ptr<unsigned char[]> area(new unsigned char[runBytes + sectorSize]);
    const auto start = reinterpret_cast<std::uintptr_t>(area.get());
    auto* run = reinterpret_cast<unsigned char*>((start + sectorSize - 1) & ~(sectorSize - 1));
    const std::uint64_t targetLast = target->GetMaxAbsSector();
    std::uint64_t written = 0;
    auto canceled = [cancel] { return cancel != nullptr && *cancel; };
    for (unsigned index = 0; index < map_.entries.size(); ++index) {
        LoadChunk(index);
        // Nothing of a chunk is written unless all of it fits the target.
        if (records_ > 0 && RecordSector(records_ - 1) > targetLast) {
            throw Error(ERR_CorruptImage);
        }
        unsigned r = 0;
        while (r < records_) {
            const std::uint32_t first = RecordSector(r);
            unsigned n = 0;
            // Sectors in a row are gathered into one write: records 5, 6, 7 and 20 give a write of
            // three sectors at 5 and one of a single sector at 20. The first record matches
            // itself, so n is at least 1 and the outer loop moves on.
            while (r + n < records_ && RecordSector(r + n) == first + n) {
                std::memcpy(run + n * sectorSize, RecordBytes(r + n), sectorSize);
                ++n;
            }
            const Common::Error error = target->IoOp(Fdisk::DISK_OP_WRITE, first, run, n);
            if (error.Code() != 0) {
                // The target's own error is nested in the write error, so the caller sees both.
                Common::Error raised = Error(ERR_WriteError);
                raised.AddSuberror(error);
                throw raised;
            }
            r += n;
            written += n;
            if (canceled()) {
                throw Error(ERR_Canceled);
            }
        }
        // This second check also covers a chunk without records, for which the inner loop does not
        // run.
        if (canceled()) {
            throw Error(ERR_Canceled);
        }
        // Progress counts sectors written, not chunks, and stays at the 32-bit maximum if the
        // count goes past it.
        progress(static_cast<unsigned>(std::min<std::uint64_t>(written, 0xFFFFFFFFu)), total);
    }
}

}  // namespace resizer
