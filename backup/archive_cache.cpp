// The write cache's memory side: appending, views, removal and the layout
// checks. The spill file side is backup/archive_cache_disk.cpp.
#include "backup/archive_cache.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <utility>

#include "common/assert.h"

namespace backupmedia {

namespace {

// The buffer's own alignment: index 0 suits any sector size up to it, and the
// volume writer's aligned views then rarely need a move.
constexpr unsigned kMinBufferAlignment = 4096;

bool IsPowerOfTwo(unsigned value) {
    return value != 0 && (value & (value - 1)) == 0;
}

}  // namespace

void ArchiveCache::AlignedDelete::operator()(unsigned char* block) const {
    ::operator delete[](block, std::align_val_t(alignment));
}

ArchiveCache::Block ArchiveCache::NewBlock(std::size_t size) const {
    const std::size_t alignment = std::max(sector_, kMinBufferAlignment);
    auto* block = static_cast<unsigned char*>(
        ::operator new[](size, std::align_val_t(alignment), std::nothrow));
    return Block(block, AlignedDelete{alignment});
}

ArchiveCache::ArchiveCache(unsigned bufferSize)
    : ArchiveCache(bufferSize, CreateTempSpillSpace()) {}

ArchiveCache::ArchiveCache(unsigned bufferSize, std::unique_ptr<SpillSpace> spill)
    : spill_(std::move(spill)),
      buffer_(nullptr, AlignedDelete{kMinBufferAlignment}),
      scratch_(nullptr, AlignedDelete{kMinBufferAlignment}) {
    if (spill_) {
        const unsigned sector = spill_->GetSectorSize();
        sector_ = IsPowerOfTwo(sector) ? sector : 1;
    }
    buffer_size_ = bufferSize + 3 * (sector_ - 1);
    buffer_ = NewBlock(buffer_size_);
    if (buffer_) {
        max_unsaved_ = static_cast<unsigned>(Down(buffer_size_));
    }
}

ArchiveCache::~ArchiveCache() = default;

bool ArchiveCache::ValidateLayout() const {
    return offset_ <= memory_offset_ && memory_offset_ <= disk_last_ && disk_last_ <= End() &&
           MemoryEnd() <= End() && (disk_last_ == End() || MemoryEnd() == End()) &&
           memory_index_ + memory_size_ <= buffer_size_ &&
           Up(End()) - Down(disk_last_) <= max_unsaved_ && !PartialSectorLost();
}

bool ArchiveCache::PartialSectorLost() const {
    // A sector saved in part is saved again whole, from memory.
    return disk_last_ % sector_ != 0 && disk_last_ != End() &&
           memory_offset_ > std::max(offset_, Down(disk_last_));
}

void ArchiveCache::DropFront(std::uint64_t count) {
    memory_offset_ += count;
    memory_index_ += count;
    memory_size_ -= count;
}

void ArchiveCache::CutEnd(std::uint64_t position) {
    memory_size_ = position - memory_offset_;
}

void ArchiveCache::MoveMemory(std::uint64_t index) {
    if (index != memory_index_ && memory_size_ != 0) {
        std::memmove(buffer_.get() + index, buffer_.get() + memory_index_, memory_size_);
    }
    memory_index_ = index;
}

void ArchiveCache::EmptyMemoryAt(std::uint64_t position) {
    memory_offset_ = position;
    memory_size_ = 0;
    memory_index_ = position % sector_;
}

bool ArchiveCache::Append(const void* data, unsigned size) {
    const auto* from = static_cast<const unsigned char*>(data);
    std::uint64_t done = 0;
    while (done < size) {
        const unsigned piece = std::min<unsigned>(size - static_cast<unsigned>(done), MaxAppend());
        unsigned char* room = PrepareToAppend(piece);
        if (room == nullptr) {
            RemoveFromEnd(done);  // all or nothing
            return false;
        }
        std::memcpy(room, from + done, piece);
        done += piece;
    }
    return true;
}

bool ArchiveCache::AppendPadding(unsigned size) {
    std::uint64_t done = 0;
    while (done < size) {
        const unsigned piece = std::min<unsigned>(size - static_cast<unsigned>(done), MaxAppend());
        unsigned char* room = PrepareToAppend(piece);
        if (room == nullptr) {
            RemoveFromEnd(done);
            return false;
        }
        std::memset(room, 0, piece);
        done += piece;
    }
    return true;
}

bool ArchiveCache::ReloadLastSector(std::uint64_t from) {
    // Everything is saved here, so memory may be given up for the sector.
    const std::uint64_t sector_start = Down(End());
    if (!LoadFromDisk(buffer_.get(), sector_start, sector_)) {
        return false;
    }
    memory_offset_ = from;
    memory_index_ = from - sector_start;
    memory_size_ = End() - from;
    return true;
}

unsigned char* ArchiveCache::PrepareToAppend(unsigned size) {
    if (!buffer_ || size > MaxAppend()) {
        return nullptr;
    }
    QVA_ASSERT(ValidateLayout());
    const std::uint64_t end = End();
    // A partly saved last sector becomes unsaved again: the new bytes extend
    // it, and it is written again as a whole with them.
    if (disk_last_ == end && end > offset_ && end % sector_ != 0) {
        const std::uint64_t from = std::max(Down(end), offset_);
        if (!(memory_offset_ <= from && MemoryEnd() == end) && !ReloadLastSector(from)) {
            return nullptr;
        }
        disk_last_ = from;
        DiskRemoveFromEnd(Down(from));
    }
    // At most MaxUnsaved bytes, counted to the aligned new end, stay unsaved.
    const std::uint64_t saved_to =
        std::max<std::uint64_t>(Up(end + size), offset_ + max_unsaved_) - max_unsaved_;
    if (disk_last_ < saved_to && !SaveToDisk(saved_to)) {
        return nullptr;
    }
    if (MemoryEnd() != end) {
        EmptyMemoryAt(end);  // everything is saved
    }
    if (memory_index_ + memory_size_ + size > buffer_size_) {
        if (memory_size_ + size > buffer_size_) {
            const std::uint64_t keep_from = std::max(memory_offset_, Down(disk_last_));
            DropFront(keep_from - memory_offset_);
        }
        const std::uint64_t sector_index = memory_offset_ % sector_;
        MoveMemory(sector_index + memory_size_ + size <= buffer_size_ ? sector_index : 0);
    }
    unsigned char* room = buffer_.get() + memory_index_ + memory_size_;
    memory_size_ += size;
    total_ += size;
    QVA_ASSERT(ValidateLayout());
    return room;
}

void* ArchiveCache::Get(std::uint64_t offset, unsigned extraSize, unsigned alignment) {
    if (!buffer_ || offset >= total_ || (extraSize != 0 && offset != 0) ||
        !IsPowerOfTwo(alignment) || std::uint64_t{extraSize} + alignment >= max_unsaved_) {
        return nullptr;
    }
    QVA_ASSERT(ValidateLayout());
    const std::uint64_t position = offset_ + offset;
    const std::uint64_t end = End();
    const auto base = reinterpret_cast<std::uintptr_t>(buffer_.get());
    const std::uint64_t waste = (alignment - base % alignment) % alignment;
    const std::uint64_t target_index = waste + extraSize;
    const std::uint64_t available = buffer_size_ - target_index;
    const std::uint64_t want = std::min({Down(position) + max_unsaved_, position + available, end});
    const auto placed = [&](std::uint64_t index) {
        return index >= extraSize && (base + index - extraSize) % alignment == 0;
    };

    if (memory_offset_ <= position && MemoryEnd() >= want &&
        placed(memory_index_ + (position - memory_offset_))) {
        return buffer_.get() + memory_index_ + (position - memory_offset_) - extraSize;
    }
    // Unsaved bytes outside [position, want), and the saved start of a sector
    // that is saved only in part, could not stay in memory.
    const bool partial_sector_dropped =
        disk_last_ % sector_ != 0 && position > std::max(offset_, Down(disk_last_));
    if (disk_last_ < end && (disk_last_ < position || want < end || partial_sector_dropped) &&
        !SaveToDisk(end)) {
        return nullptr;
    }
    if (memory_offset_ <= position && MemoryEnd() >= want) {
        // In memory already, only not where the caller needs it.
        DropFront(position - memory_offset_);
        CutEnd(want);
    } else if (!Assemble(position, want)) {
        return nullptr;
    }
    if (!placed(memory_index_)) {
        MoveMemory(target_index);
    }
    QVA_ASSERT(ValidateLayout());
    return buffer_.get() + memory_index_ - extraSize;
}

bool ArchiveCache::Assemble(std::uint64_t position, std::uint64_t want) {
    // The window goes into sector layout with its first sector at index 0; it
    // fits, since it spans at most MaxUnsaved bytes of whole sectors.
    const std::uint64_t first = Down(position);
    const std::uint64_t head_end = std::max(memory_offset_, position);
    const std::uint64_t tail_start = std::min(MemoryEnd(), want);
    unsigned char* at = buffer_.get();
    if (head_end >= tail_start) {
        // Memory holds nothing of the window, so nothing unsaved: load it all.
        EmptyMemoryAt(position);
        if (!LoadFromDisk(at, first, Up(want) - first)) {
            return false;
        }
        memory_index_ = position - first;
        memory_size_ = want - position;
        return true;
    }
    // Keep what memory holds of the window. Bytes outside it are saved: any
    // unsaved byte lies in [position, want) and therefore in memory.
    DropFront(head_end - memory_offset_);
    CutEnd(tail_start);
    MoveMemory(head_end - first);
    if (head_end > position) {
        // The whole sectors before the held part, then the rest of its sector,
        // which may hold unsaved bytes: through the scratch sector.
        const std::uint64_t whole_end = Down(head_end);
        if (whole_end > first && !LoadFromDisk(at, first, whole_end - first)) {
            return false;
        }
        if (head_end != whole_end) {
            if (!scratch_) {
                scratch_ = NewBlock(sector_);
            }
            if (!scratch_ || !LoadFromDisk(scratch_.get(), whole_end, sector_)) {
                return false;
            }
            const std::uint64_t from = std::max(position, whole_end);
            std::memcpy(at + (from - first), scratch_.get() + (from - whole_end), head_end - from);
        }
    }
    if (tail_start < want) {
        // Memory does not reach the end, so everything is saved and the disk
        // copy of the held sector's start equals memory.
        const std::uint64_t from = Down(tail_start);
        if (!LoadFromDisk(at + (from - first), from, Up(want) - from)) {
            return false;
        }
    }
    memory_offset_ = position;
    memory_index_ = position - first;
    memory_size_ = want - position;
    return true;
}

void ArchiveCache::RemoveFromBegin(std::uint64_t size) {
    QVA_ASSERT(size <= total_ && ValidateLayout());
    offset_ += size;
    total_ -= size;
    disk_last_ = std::max(disk_last_, offset_);
    if (memory_offset_ < offset_) {
        if (offset_ <= MemoryEnd()) {
            DropFront(offset_ - memory_offset_);
        } else {
            EmptyMemoryAt(End());
        }
    }
    DiskRemoveFromBegin(Down(offset_));
    QVA_ASSERT(ValidateLayout());
}

void ArchiveCache::RemoveFromEnd(std::uint64_t size) {
    QVA_ASSERT(size <= total_ && ValidateLayout());
    total_ -= size;
    const std::uint64_t end = End();
    disk_last_ = std::min(disk_last_, end);
    if (MemoryEnd() > end) {
        if (memory_offset_ < end) {
            CutEnd(end);
        } else {
            EmptyMemoryAt(end);
        }
    }
    DiskRemoveFromEnd(Up(disk_last_));
    QVA_ASSERT(ValidateLayout());
}

Common::Error ArchiveCache::IOCTL(ioctl_argument& request) {
    if (!spill_) {
        return Common::Error(LINE_TAG, FILE_UNSUPPORTED);
    }
    return spill_->IOCTL(request);
}

bool ArchiveCache::Validate() const {
    if (!ValidateLayout()) {
        return false;
    }
    // Fragments: whole sectors, contiguous in stream positions from the sector
    // of Offset, covering what is saved and no more than its last sector.
    std::map<std::uint64_t, std::uint64_t> used;  // spill position -> length
    std::uint64_t next = Down(offset_);
    for (const auto& [key, fragment] : disk_) {
        if (key != next || fragment.size == 0 || key % sector_ != 0 ||
            fragment.where % sector_ != 0 || fragment.size % sector_ != 0 ||
            fragment.where + fragment.size > allocated_) {
            return false;
        }
        used[fragment.where] = fragment.size;
        next = key + fragment.size;
    }
    if (disk_last_ > offset_ && (disk_.empty() || next < disk_last_)) {
        return false;
    }
    if (!disk_.empty() && next > Up(disk_last_)) {
        return false;
    }
    // Free stretches: whole sectors below the used length, never adjacent.
    std::uint64_t free_end = 0;
    bool first = true;
    for (const auto& [where, length] : free_) {
        if (length == 0 || where % sector_ != 0 || length % sector_ != 0 ||
            where + length >= allocated_ || (!first && where <= free_end)) {
            return false;
        }
        used[where] = length;
        free_end = where + length;
        first = false;
    }
    // In use and free together tile the used length exactly.
    std::uint64_t tiled = 0;
    for (const auto& [where, length] : used) {
        if (where != tiled) {
            return false;
        }
        tiled += length;
    }
    return tiled == allocated_;
}

}  // namespace backupmedia
