// The multi-volume reader: finding the volume set, its last volume and the
// size table when an archive is opened.
#include <limits>
#include <new>

#include "backup/archive_reader.h"
#include "file/chunk_io.h"
#include "file/dir_iterator.h"

namespace backupmedia {

namespace {

// The size table is read in pieces of this many entries.
constexpr unsigned kTableEntriesPerRead = 8192;

// Failures that say nothing about the volumes themselves: the link to the
// medium broke, memory ran out, the user cancelled. The search for the last
// volume stops with them. Taken for a missing volume or one without a
// trailer, they would show an older archive as if it were the whole one (a
// lost link to an appended volume hides its points) or end in the wrong
// error.
bool EndsTheSearch(unsigned code) {
    return code == FILE_NETWORK_ERROR || code == FILE_NETWORK_TIMEOUT ||
           code == FILE_OUT_OF_MEMORY || code == FILE_CANCELED;
}

}  // namespace

void MultiFileArchiveReader::InitArchive() {
    if (Bad()) {
        return;
    }
    bool plain_name_used = true;
    std::unique_ptr<ri_file> file(OpenVolumeFile(GetName(0)));
    if (!file) {
        Common::Error error = GetError();
        if (error.Code() != FILE_NOT_FOUND) {
            SetError(error);
            return;
        }
        file.reset(OpenVolumeFile(GetName(1)));
        if (!file) {
            return;
        }
        plain_name_used = false;
    }
    BackupVolumeHeader header;
    if (!ReadHeader(*file, header)) {
        return;
    }
    if (!header.Plausible()) {
        SetError(LINE_TAG, FILE_CORRUPTED);
        return;
    }
    if (!plain_name_used && (header.magic != volume::kHeaderMagic || header.volume != 1)) {
        SetError(LINE_TAG, FILE_NOT_LAST_VOLUME);
        return;
    }
    magic_ = header.magic;
    archive_id_ = header.archive_id;
    const std::uint32_t index = header.volume - 1;
    volumes_[index] = std::move(file);
    std::int64_t area = 0;
    if (magic_ == volume::kLastNamedMagic) {
        FindLastNamedSet(index, area);
    } else {
        FindNumberedSet(index, plain_name_used, area);
    }
    if (Good()) {
        ReadSizeTable(area);
    }
}

std::int64_t MultiFileArchiveReader::CheckLastVolume(std::uint32_t index) {
    OpenVolume(index);
    if (Bad()) {
        return 0;
    }
    ri_file& file = *volumes_.at(index);
    const file_off_t magic_at = file.SeekEnd(-static_cast<file_off_t>(volume::kTrailerMagicSize));
    if (file.Bad()) {
        SetError(file.GetError());
        return 0;
    }
    // A trailer for index + 1 volumes must fit behind the header.
    const std::int64_t area =
        magic_at + volume::kTrailerMagicSize - volume::NonPayloadBytes(std::uint64_t{index} + 1);
    if (area < 0) {
        SetError(LINE_TAG, FILE_CORRUPTED);
        return 0;
    }
    unsigned char magic[volume::kTrailerMagicSize];
    if (Common::Error error = ReadExact(file, magic, sizeof magic); error.Code() != 0) {
        SetError(error);
        return 0;
    }
    if (volume::LoadU32(magic) != volume::kTrailerMagic) {
        SetError(LINE_TAG, FILE_CORRUPTED);
        return 0;
    }
    volume_count_ = index + 1;
    return area;
}

void MultiFileArchiveReader::FindNumberedSet(std::uint32_t index, bool plain_name_used,
                                             std::int64_t& area) {
    // From now on the generator gives this archive's names.
    if (index > 0 && !StripOutIndex(index + 1)) {
        SetError(LINE_TAG, FILE_CORRUPTED);
        return;
    }
    // Upward: the highest volume with a trailer is the last one.
    std::uint32_t k = index;
    do {
        const std::int64_t found = CheckLastVolume(k);
        if (Good()) {
            area = found;
        } else if (EndsTheSearch(CurrentError().Code())) {
            return;
        } else {
            DiscardError();
        }
        if (k == std::numeric_limits<std::uint32_t>::max() - 1) {
            break;  // no volume number after it
        }
        ++k;
        OpenVolume(k);
        if (Bad() && k == 1 && plain_name_used && StripOutIndex(1)) {
            // The name given was the first volume's numbered name.
            DiscardError();
            OpenVolume(1);
        }
    } while (Good());
    if (EndsTheSearch(CurrentError().Code())) {
        return;
    }
    DiscardError();
    // Downward, when opened at a volume behind the last one.
    for (k = index; volume_count_ == 0;) {
        if (k == 0) {
            SetError(LINE_TAG, FILE_NOT_LAST_VOLUME);
            return;
        }
        --k;
        const std::int64_t found = CheckLastVolume(k);
        if (Good()) {
            area = found;
        } else if (EndsTheSearch(CurrentError().Code())) {
            return;
        } else {
            DiscardError();
        }
    }
    volumes_.erase(volumes_.lower_bound(volume_count_), volumes_.end());
}

void MultiFileArchiveReader::FindLastNamedSet(std::uint32_t index, std::int64_t& area) {
    area = CheckLastVolume(index);
    if (Bad()) {
        // Not the last one: the given name must end with the volume's number,
        // and the plain name of the stem is the last volume.
        const Common::Error not_last = GetError();
        if (!StripOutIndex(index + 1)) {
            SetError(not_last);
            return;
        }
        std::unique_ptr<ri_file> last(OpenVolumeFile(GetName(0)));
        if (!last) {
            const Common::Error error = GetError();
            SetError(error.Code() == FILE_NOT_FOUND
                         ? Common::Error(LINE_TAG, FILE_NOT_LAST_VOLUME).AddSuberror(error)
                         : error);
            return;
        }
        BackupVolumeHeader header;
        if (!ReadHeader(*last, header)) {
            return;
        }
        if (header.magic != volume::kLastNamedMagic || header.archive_id != archive_id_ ||
            header.volume <= index + 1) {
            SetError(LINE_TAG, FILE_CORRUPTED);
            return;
        }
        volumes_[header.volume - 1] = std::move(last);
        area = CheckLastVolume(header.volume - 1);
        if (Bad()) {
            return;
        }
    }
    const std::unique_ptr<i_dir::iterator> item(dir_->GetIterator(GetName(0)));
    if (item) {
        file_time_ = item->ModificationTime();
    }
    dir_->DiscardError();
}

void MultiFileArchiveReader::ReadSizeTable(std::int64_t area) {
    try {
        offsets_.assign(std::uint64_t{volume_count_} + 1, 0);
    } catch (const std::bad_alloc&) {
        SetError(LINE_TAG, FILE_OUT_OF_MEMORY);
        return;
    }
    ri_file& last = *volumes_.at(volume_count_ - 1);
    last.Seek(volume::kHeaderSize + area);
    if (last.Bad()) {
        SetError(last.GetError());
        return;
    }
    unsigned char entries[kTableEntriesPerRead * volume::kSizeEntrySize];
    for (std::uint32_t done = 0; done < volume_count_;) {
        const std::uint32_t count = std::min(volume_count_ - done, kTableEntriesPerRead);
        if (Common::Error error = ReadExact(last, entries, count * volume::kSizeEntrySize);
            error.Code() != 0) {
            SetError(error);
            return;
        }
        for (std::uint32_t i = 0; i < count; ++i) {
            offsets_[done + i + 1] = volume::LoadU64(entries + i * volume::kSizeEntrySize);
        }
        done += count;
    }
    if (offsets_.back() > static_cast<std::uint64_t>(area)) {
        SetError(LINE_TAG, FILE_CORRUPTED);
        return;
    }
    // Sizes become start positions; the total must stay a file position.
    constexpr std::uint64_t kMaxTotal = std::numeric_limits<std::int64_t>::max();
    for (std::uint32_t i = 0; i < volume_count_; ++i) {
        if (offsets_[i + 1] > kMaxTotal - offsets_[i]) {
            SetError(LINE_TAG, FILE_CORRUPTED);
            return;
        }
        offsets_[i + 1] += offsets_[i];
    }
}

}  // namespace backupmedia
