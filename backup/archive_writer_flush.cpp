// The multi-volume writer: finishing an archive with padding and trailer.
#include <string>

#include "backup/archive_writer.h"
#include "common/assert.h"

namespace backupmedia {

// Feeds the bytes into the cache piece by piece and calls FlushCache whenever the cache is full.
// On true, everything has been accepted and the cache still has room; on false, the current
// attempt cannot be completed.
bool MultiFileArchiveWriter::WriteExtra(const void* data, std::uint64_t size,
                                        const Common::Error& error, bool& flushed) {
    if (Bad()) {
        return false;
    }
    const auto* from = static_cast<const unsigned char*>(data);
    for (;;) {
        const std::uint32_t free = CacheFree();
        if (free > 0) {
            if (size == 0) {
                return true;
            }
            const auto piece = static_cast<unsigned>(std::min<std::uint64_t>(free, size));
            const bool appended =
                from != nullptr ? cache_.Append(from, piece) : cache_.AppendPadding(piece);
            if (!appended) {
                SetError(LINE_TAG, FILE_OUT_OF_MEMORY);
                flushed = false;
                return false;
            }
            if (from != nullptr) {
                from += piece;
            }
            size -= piece;
            // piece is the smaller of free and size, so room left in the cache proves that nothing
            // of size remains.
            if (CacheFree() > 0) {
                return true;
            }
        }
        // The cache is full: whole sectors go into the current volume.
        flushed = FlushCache(false, error);
        // A closed volume stops the attempt even without an error, because the trailer was
        // computed for the volume that has just ended.
        if (Bad() || !file_) {
            return false;
        }
    }
}

// Plans the whole last volume before writing any of its trailer. If the volume ends early, the
// cache is cut back to unwritten payload, so that Flush can call this again with a new plan.
bool MultiFileArchiveWriter::FlushAttempt(bool& done) {
    const Common::Error saved = GetError();
    const std::uint32_t last_index = index_;
    // The final volume before its trailer, and its payload.
    const std::uint64_t before_trailer =
        position_ + cache_.Size() + (position_ == 0 ? volume::kHeaderSize : 0);
    std::uint64_t last_size = before_trailer - volume::kHeaderSize;
    const std::uint64_t exact = before_trailer +
                                volume::kSizeEntrySize * (std::uint64_t{index_} + 1) +
                                volume::kTrailerMagicSize;
    const std::uint64_t sector = sector_size_;
    // Rounds up to a whole sector. With exact at 1000 and a sector of 512, (1000 + 511) & ~511
    // gives 1024; the 24 zero bytes go in before the size entries, so the magic stays at the very
    // end.
    std::uint64_t final_size = (exact + sector - 1) & ~(sector - 1);
    if (file_) {
        final_size += file_space_->PaddingSizeAtEOF(static_cast<unsigned>(final_size - position_));
    }
    max_volume_size_ = static_cast<std::int64_t>(final_size);
    // A small archive may end below the usual minimum, so the planned size becomes the minimum for
    // this volume.
    min_volume_size_ = before_trailer < volume::kMinVolumeSize
                           ? static_cast<std::uint32_t>(final_size)
                           : volume::kMinVolumeSize;

    bool flushed = true;
    bool written = WriteExtra(nullptr, final_size - exact, saved, flushed);
    unsigned char entry[volume::kSizeEntrySize];
    for (std::uint32_t i = 0; written && i < volume_sizes_.size(); ++i) {
        volume::StoreU64(entry, volume_sizes_[i]);
        written = WriteExtra(entry, sizeof entry, saved, flushed);
    }
    if (written) {
        volume::StoreU64(entry, last_size);
        written = WriteExtra(entry, sizeof entry, saved, flushed);
    }
    if (written) {
        volume::StoreU32(entry, volume::kTrailerMagic);
        written = WriteExtra(entry, volume::kTrailerMagicSize, saved, flushed);
    }
    done = false;
    if (written) {
        flushed = FlushCache(true, saved);
        done = Good() && cache_.Size() == 0;
    }
    if (!flushed) {
        return false;  // max_volume_size_ stays set: the archive accepts no more
    }
    QVA_ASSERT(!file_ && position_ == 0);
    if (index_ != last_index) {
        // One volume was completed during the attempt.
        QVA_ASSERT(index_ == last_index + 1);
        std::uint64_t& recorded = volume_sizes_[last_index];
        // With 1000 payload bytes planned, a recorded size of 1010 means 10 bytes of padding or
        // trailer got in: the entry becomes 1000 and no payload waits. A recorded size of 600
        // leaves 400 payload bytes in the cache.
        if (recorded > last_size) {
            recorded = last_size;  // it took trailer bytes, which do not count
            last_size = 0;
        } else {
            last_size -= recorded;  // payload still waiting
        }
    }
    // Only waiting payload stays for the next attempt.
    QVA_ASSERT(last_size <= cache_.Size());
    // Payload lies in front of padding and trailer in the cache, so cutting from the end removes
    // just the material that the next attempt builds anew.
    cache_.RemoveFromEnd(cache_.Size() - last_size);
    return true;
}

void MultiFileArchiveWriter::Flush() {
    // A failed attempt leaves max_volume_size_ set, so another Flush returns here and adds no
    // second trailer.
    if (Bad() || max_volume_size_ != volume::kNoLimit) {
        return;
    }
    for (bool done = false; !done;) {
        if (!FlushAttempt(done)) {
            return;
        }
    }
    if (name_index_ == 1 && !file_space_->RenameIsExpensive()) {
        RenameToPlainName();
    }
    if (Good()) {
        file_space_->CloseSession();
        SetError(file_space_->GetError());
    }
    // Volumes count as kept only once the rename and the session close have succeeded; before
    // that, destroying the writer still removes them.
    if (Good()) {
        kept_volumes_ = index_;
        min_volume_size_ = volume::kMinVolumeSize;
        max_volume_size_ = volume::kNoLimit;
        QVA_ASSERT(position_ == 0 && cache_.Size() == 0);
    }
}

void MultiFileArchiveWriter::RenameToPlainName() {
    const file_char_t* numbered = GetName(1);
    if (numbered == nullptr) {
        SetError(LINE_TAG, FILE_OUT_OF_MEMORY);
        return;
    }
    const std::u16string from(numbered);
    // The plain name was freed when the first volume started; whatever took
    // it since is not renamed over.
    if (const Common::Error claimed = ClaimName(GetName(0)); claimed.Code() != 0) {
        SetError(claimed);
        return;
    }
    file_space_->Rename(from.c_str(), GetName(0));
    const Common::Error renamed = file_space_->GetError();
    if (renamed.Code() == 0) {
        name_index_ = 0;
        // Volume files are removed by name index, so the record has to follow the file to its
        // plain name.
        if (!volume_names_.empty() && index_ == 1) {
            volume_names_[0] = 0;
        }
    } else if (renamed.Code() != FILE_DISK_FULL && renamed.Code() != FILE_UNSUPPORTED) {
        SetError(renamed);
    }
}

}  // namespace backupmedia
