// The write cache's spill file: transfers in whole sectors, the saved
// fragments (stream position -> spill position) and the free stretches.
#include <algorithm>
#include <cstring>
#include <iterator>

#include "backup/archive_cache.h"
#include "file/chunk_io.h"

namespace backupmedia {

namespace {

// The largest single transfer: a whole number of any sector size.
constexpr std::uint64_t kMaxTransfer = 1u << 30;

}  // namespace

// Creation is tried once: creation_tried_ stays set after a failure, so later calls answer false
// at once. When a transfer fails, part of the range may already be written, so the caller must not
// count it as saved.
bool ArchiveCache::Write(const unsigned char* buffer, std::uint64_t where, std::uint64_t size) {
    if (!temp_file_) {
        if (!spill_ || creation_tried_) {
            return false;
        }
        creation_tried_ = true;
        Common::Error error;
        temp_file_.reset(spill_->CreateSpillFile(error));
        if (!temp_file_) {
            return false;
        }
    }
    temp_file_->Seek(static_cast<file_off_t>(where));
    while (size != 0 && temp_file_->Good()) {
        const auto piece = static_cast<unsigned>(std::min(size, kMaxTransfer));
        if (WriteExact(*temp_file_, buffer, piece).Code() != 0) {
            return false;
        }
        buffer += piece;
        size -= piece;
    }
    return temp_file_->Good();
}

bool ArchiveCache::Read(unsigned char* buffer, std::uint64_t where, std::uint64_t size) {
    if (!temp_file_) {
        return false;
    }
    temp_file_->Seek(static_cast<file_off_t>(where));
    while (size != 0 && temp_file_->Good()) {
        const auto piece = static_cast<unsigned>(std::min(size, kMaxTransfer));
        if (ReadExact(*temp_file_, buffer, piece).Code() != 0) {
            return false;
        }
        buffer += piece;
        size -= piece;
    }
    return temp_file_->Good();
}

// Takes for each piece the fragment with the greatest key not above position. With fragments 0 ->
// {where 8192, size 4096} and 4096 -> {where 0, size 4096}, loading 4096 bytes from 2048 reads
// 2048 bytes at 10240, then 2048 at 0. A position in no fragment gives false; buffer may then be
// partly filled.
bool ArchiveCache::LoadFromDisk(unsigned char* buffer, std::uint64_t position, std::uint64_t size) {
    while (size != 0) {
        auto found = disk_.upper_bound(position);
        if (found == disk_.begin()) {
            return false;
        }
        --found;
        const auto& [key, fragment] = *found;
        if (key + fragment.size <= position) {
            return false;
        }
        const std::uint64_t piece = std::min(key + fragment.size - position, size);
        if (!Read(buffer, fragment.where + (position - key), piece)) {
            return false;
        }
        buffer += piece;
        position += piece;
        size -= piece;
    }
    return true;
}

// Each round asks for space up to the end of the cache, not just to target, and may get less. With
// 512-byte sectors, disk_last_ 1300 and End() 3000, start is 1024 and 2048 bytes are asked for; if
// a free stretch gives only 1024, disk_last_ becomes 2048 and, if target lies beyond, the next
// round asks for the other 1024.
bool ArchiveCache::SaveToDisk(std::uint64_t target) {
    while (disk_last_ < target) {
        const std::uint64_t start = Down(disk_last_);
        if (disk_last_ > start) {
            // The first sector to save was saved in part (it starts before
            // Offset): it is written again, whole.
            DiskRemoveFromEnd(start);
            disk_last_ = std::max(start, offset_);
        }
        std::uint64_t where = 0;
        const std::uint64_t count = DiskAllocate(Up(End()) - start, where);
        // Stream position `start` must sit at a sector-aligned buffer index with
        // room for count bytes; memory holds every byte from disk_last_ on.
        auto start_index = static_cast<std::int64_t>(memory_index_) +
                           static_cast<std::int64_t>(start) -
                           static_cast<std::int64_t>(memory_offset_);
        if (start_index < 0 || start_index % sector_ != 0 ||
            static_cast<std::uint64_t>(start_index) + count > buffer_size_) {
            if (memory_offset_ < start) {
                DropFront(start - memory_offset_);  // saved already
            }
            // Puts stream position start at index 0. If memory begins at 1030 and start is 1024,
            // memory moves to index 6 and the six bytes before it are zeroed below.
            MoveMemory(memory_offset_ - start);
            start_index = 0;
        }
        unsigned char* at = buffer_.get() + start_index;
        // Bytes of the sectors that memory does not hold: before Offset and
        // behind the end.
        if (memory_offset_ > start) {
            std::memset(at, 0, memory_offset_ - start);
        }
        if (start + count > MemoryEnd()) {
            std::memset(at + (MemoryEnd() - start), 0, start + count - MemoryEnd());
        }
        if (!Write(at, where, count)) {
            MarkAsFree(where, count);
            return false;
        }
        // Moved only after a good write, so that bytes of a failed one still count as unsaved. The
        // fragment includes the padding, but disk_last_ stops at End(), which marks a partly
        // filled last sector.
        disk_last_ = std::min(start + count, End());
        if (!disk_.empty()) {
            auto& [key, last] = *std::prev(disk_.end());
            // A fragment may grow only when the new stretch adjoins it both in the stream and in
            // the spill file, since LoadFromDisk computes with one fixed distance between the two.
            if (key + last.size == start && last.where + last.size == where) {
                last.size += count;
                continue;
            }
        }
        disk_[start] = Fragment{where, count};
    }
    return true;
}

// May grant less than size: a short free stretch is handed out whole, and the caller comes back
// for the rest.
std::uint64_t ArchiveCache::DiskAllocate(std::uint64_t size, std::uint64_t& where) {
    if (free_.empty()) {
        where = allocated_;
        allocated_ += size;
        return size;
    }
    const auto lowest = free_.begin();
    const auto [position, length] = *lowest;
    free_.erase(lowest);
    where = position;
    if (length > size) {
        free_[position + size] = length - size;
        return size;
    }
    return length;
}

// Keeps free stretches from touching each other or the end of the used length. With allocated_
// 4096 and 0..1023 free, freeing 3072 bytes at 1024 joins both into 0..4095; that ends at
// allocated_, so allocated_ becomes 0 and nothing is listed.
void ArchiveCache::MarkAsFree(std::uint64_t where, std::uint64_t size) {
    std::uint64_t start = where;
    std::uint64_t length = size;
    const auto after = free_.lower_bound(where);
    if (after != free_.begin()) {
        const auto before = std::prev(after);
        if (before->first + before->second == where) {
            start = before->first;
            length += before->second;
            free_.erase(before);
        }
    }
    const auto next = free_.find(where + size);
    if (next != free_.end()) {
        length += next->second;
        free_.erase(next);
    }
    if (start + length == allocated_) {
        allocated_ = start;  // the file itself is never shortened
    } else {
        free_[start] = length;
    }
}

void ArchiveCache::DiskRemoveFromBegin(std::uint64_t position) {
    while (!disk_.empty()) {
        const auto first = disk_.begin();
        const auto [key, fragment] = *first;
        if (key >= position) {
            return;
        }
        // Map keys are fixed, so a fragment cut at the front goes in again under its new start: 0
        // -> {8192, 4096} cut at 1024 frees 8192..9215 and becomes 1024 -> {9216, 3072}. key and
        // fragment are copies and outlive the erase.
        disk_.erase(first);
        if (key + fragment.size <= position) {
            MarkAsFree(fragment.where, fragment.size);
            continue;
        }
        const std::uint64_t cut = position - key;
        MarkAsFree(fragment.where, cut);
        disk_[position] = Fragment{fragment.where + cut, fragment.size - cut};
        return;
    }
}

void ArchiveCache::DiskRemoveFromEnd(std::uint64_t position) {
    while (!disk_.empty()) {
        const auto last = std::prev(disk_.end());
        auto& [key, fragment] = *last;
        if (key + fragment.size <= position) {
            return;
        }
        if (key >= position) {
            // fragment refers into the map here, so its stretch must be freed before the erase.
            MarkAsFree(fragment.where, fragment.size);
            disk_.erase(last);
            continue;
        }
        const std::uint64_t keep = position - key;
        MarkAsFree(fragment.where + keep, fragment.size - keep);
        fragment.size = keep;
        return;
    }
}

}  // namespace backupmedia
