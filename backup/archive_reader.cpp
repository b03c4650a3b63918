// The multi-volume reader: reading, positioning, requests and the volume
// files. Finding the volume set is backup/archive_reader_open.cpp.
#include "backup/archive_reader.h"

#include <algorithm>
#include <new>
#include <utility>

#include "file/chunk_io.h"
#include "file/ioctl_requests.h"

namespace backupmedia {

namespace {

// How far ahead of the front a read takes what already open volumes hold.
constexpr std::uint32_t kReadAheadVolumes = 31;

}  // namespace

MultiFileArchiveReader::MultiFileArchiveReader(ri_dir* dir, const file_char_t* name,
                                               std::unique_ptr<MultiFileArchiveCallBack> callback)
    : ArchiveNameGenerator(name), dir_(dir), callback_(std::move(callback)) {}

// Closes the volume files before any member, such as dir_, is destroyed.
MultiFileArchiveReader::~MultiFileArchiveReader() {
    CloseVolumes();
}

ri_file* MultiFileArchiveReader::OpenVolumeFile(const file_char_t* name) {
    if (name == nullptr) {
        SetError(LINE_TAG, FILE_OUT_OF_MEMORY);
        return nullptr;
    }
    ri_file* file = dir_->OpenI(name, false);
    SetError(dir_->GetError());
    // Null never comes back without an error, even when the directory reports none.
    if (file == nullptr && Good()) {
        SetError(LINE_TAG, FILE_OPEN_ERROR);
    }
    return file;
}

bool MultiFileArchiveReader::ReadHeader(ri_file& file, BackupVolumeHeader& header) {
    unsigned char bytes[volume::kHeaderSize];
    const unsigned got = ReadUpTo(file, bytes, sizeof bytes);
    if (file.Bad()) {
        SetError(file.GetError());
        return false;
    }
    if (got != sizeof bytes) {
        SetError(LINE_TAG, FILE_CORRUPTED);
        return false;
    }
    header = BackupVolumeHeader::Decode(bytes);
    return true;
}

// index counts from 0, names and header numbers from 1. The outcome is left in the reader's error;
// while one stands nothing is opened, so it must be cleared before a retry.
void MultiFileArchiveReader::OpenVolume(std::uint32_t index) {
    if (Bad() || IsOpen(index)) {
        return;
    }
    std::uint32_t k = index + 1;
    if (magic_ == volume::kLastNamedMagic && volume_count_ == index + 1) {
        k = 0;  // the older layout's last volume carries the plain name
    }
    for (bool retried = false;; retried = true) {
        std::unique_ptr<ri_file> file(OpenVolumeFile(GetName(k)));
        BackupVolumeHeader header;
        if (file && ReadHeader(*file, header)) {
            // A file of the right name may still belong to another archive or be another volume,
            // so magic, number and id must all match.
            if (header.magic == magic_ && header.volume == index + 1 &&
                header.archive_id == archive_id_) {
                volumes_[index] = std::move(file);
                return;
            }
            SetError(LINE_TAG, FILE_CORRUPTED);
        }
        // Volume 1 may carry the plain name.
        if (k != 1 || magic_ == volume::kLastNamedMagic || retried) {
            return;
        }
        // Drops the numbered name's error, so that the one reported is that of the plain name.
        DiscardError();
        k = 0;
    }
}

void MultiFileArchiveReader::CloseVolumes() {
    volumes_.clear();
    // 0 makes the next DoRead seek: a reopened file does not stand where the last read ended, and
    // position 0 seeks anyway as the start of a volume.
    last_read_end_ = 0;
}

// offsets_ holds the volumes' starts and, last, the total. The search takes the first end above
// position, which passes over empty volumes: with 0, 100, 100, 250, position 100 gives volume 2.
// From the total on, the answer is the volume count, which is no valid index.
std::uint32_t MultiFileArchiveReader::FindVolume(std::uint64_t position) const {
    const auto ends = offsets_.begin() + 1;
    return static_cast<std::uint32_t>(std::upper_bound(ends, offsets_.end(), position) - ends);
}

unsigned MultiFileArchiveReader::DoRead(unsigned char* buffer, std::uint32_t index,
                                        std::uint64_t position, unsigned size) {
    ri_file& file = *volumes_.at(index);
    const std::uint64_t start = offsets_[index];
    // last_read_end_ is shared by the volumes, so a read at a volume's start must seek even if the
    // last read ended at that very position, in the volume before. Elsewhere a read that continues
    // the last one saves the seek.
    if (position == start || position != last_read_end_) {
        file.Seek(static_cast<file_off_t>(position - start + volume::kHeaderSize));
        if (file.Bad()) {
            SetError(file.GetError());
            return 0;
        }
    }
    const unsigned got = ReadUpTo(file, buffer, size);
    last_read_end_ = position + got;
    if (file.Bad()) {
        SetError(file.GetError());
    } else if (got != size) {
        SetError(LINE_TAG, FILE_CORRUPTED);  // the volume is shorter than recorded
    }
    return got;
}

// Works in two passes, because asking for a missing volume closes all the others: what open
// volumes hold is taken first, even beyond a gap. got and position_ count only the unbroken run
// from the start, so after an error bytes read further on are not counted. At the end of the
// archive got is 0 and no error is set.
void MultiFileArchiveReader::Read(void* buffer, unsigned size, unsigned& got) {
    got = 0;
    if (Bad() || size == 0 || position_ < 0 || offsets_.empty()) {
        return;
    }
    const std::uint64_t total = offsets_.back();
    if (static_cast<std::uint64_t>(position_) >= total) {
        return;
    }
    size = static_cast<unsigned>(std::min<std::uint64_t>(size, total - position_));
    auto* out = static_cast<unsigned char*>(buffer);
    std::uint32_t front = FindVolume(position_);
    if (IsOpen(front) && static_cast<std::uint64_t>(position_) + size <= offsets_[front + 1]) {
        got = DoRead(out, front, position_, size);
        position_ += got;
        return;
    }
    // First what the open volumes hold; bit i of `done`: volume front + i is read.
    std::uint32_t done = 0;
    std::uint32_t j = front;
    std::uint64_t at = position_;
    std::uint64_t rest = size;
    // The limit keeps the bit number within the 32 bits of done; volumes further on are left to
    // the second loop.
    while (rest != 0 && j - front <= kReadAheadVolumes) {
        const auto piece = static_cast<unsigned>(std::min(rest, offsets_[j + 1] - at));
        if (piece != 0 && IsOpen(j)) {
            // Say the volumes end at 100, 200 and 300, 0 and 2 are open and 300 bytes are wanted
            // from 0. Volume 0 is counted at once and front becomes 1; volume 2 is read to out +
            // 100 and sets bit 1. The second loop opens volume 1, shifts done and finds volume 2
            // read.
            const unsigned read = DoRead(out + (at - position_), j, at, piece);
            if (j == front) {
                ++front;
                got += read;
                position_ += read;
                out += read;
                size -= read;
            } else {
                done |= 1u << (j - front);
            }
            if (Bad()) {
                return;
            }
        } else if (j == front && piece == 0) {
            ++front;
        }
        ++j;
        at += piece;
        rest -= piece;
    }
    // Then the missing ones, in order, asking for each that cannot be opened.
    while (size != 0) {
        const auto piece =
            static_cast<unsigned>(std::min<std::uint64_t>(size, offsets_[front + 1] - position_));
        if ((done & 1) == 0 && piece != 0) {
            OpenVolume(front);
            while (Bad()) {
                CloseVolumes();
                if (!callback_) {
                    return;
                }
                // The answer replaces the error: success clears it, so that OpenVolume can try
                // again, and anything else ends the read. No volume file is open during the
                // question.
                SetError(callback_->DisplayMessage(front + 1, GetError()));
                if (Bad()) {
                    return;
                }
                OpenVolume(front);
            }
            const unsigned read = DoRead(out, front, position_, piece);
            if (Bad()) {
                got += read;
                position_ += read;
                return;
            }
        }
        done >>= 1;
        ++front;
        out += piece;
        got += piece;
        position_ += piece;
        size -= piece;
    }
}

file_off_t MultiFileArchiveReader::Size() {
    return offsets_.empty() ? 0 : static_cast<file_off_t>(offsets_.back());
}

// Any position is taken, also a negative one or one past the end, where Read delivers nothing. The
// volume file itself is moved in DoRead.
file_off_t MultiFileArchiveReader::Seek(file_off_t position) {
    position_ = position;
    return position_;
}

file_off_t MultiFileArchiveReader::SeekRel(file_off_t offset) {
    position_ += offset;
    return position_;
}

file_off_t MultiFileArchiveReader::SeekEnd(file_off_t offset) {
    position_ = Size() + offset;
    return position_;
}

void MultiFileArchiveReader::IOCTL(ioctl_argument& request) {
    const std::uint64_t total = offsets_.empty() ? 0 : offsets_.back();
    switch (request.tag) {
        case preload_region_ioctl::kTag: {
            const auto& region = static_cast<preload_region_ioctl&>(request);
            if (Bad() || region.length <= 0) {
                return;
            }
            // start is compared with the total first, so that the subtraction cannot wrap around.
            if (region.start < 0 || static_cast<std::uint64_t>(region.start) > total ||
                static_cast<std::uint64_t>(region.length) > total - region.start) {
                SetError(LINE_TAG, FILE_EOF);
                return;
            }
            const std::uint64_t end = region.start + region.length;
            std::uint32_t i = FindVolume(region.start);
            // Opens volumes without reading, and leaves an error standing instead of asking. With
            // ends 100, 200 and 300, the region 150..199 opens volume 1 only, since volume 2
            // starts at the region's end.
            do {
                OpenVolume(i);
                ++i;
            } while (i < volume_count_ && offsets_[i] < end && Good());
            return;
        }
        case get_volume_bounds_ioctl::kTag: {
            auto& bounds = static_cast<get_volume_bounds_ioctl&>(request);
            if (Bad()) {
                return;
            }
            if (position_ < 0 || static_cast<std::uint64_t>(position_) >= total) {
                SetError(LINE_TAG, FILE_EOF);
                return;
            }
            // Widens to the run of open volumes around the position, whose own volume counts even
            // when closed. With ends 100, 200 and 300, only volume 0 open and position 150, the
            // answer is start 0 and size 200.
            const std::uint32_t v = FindVolume(position_);
            std::uint32_t low = v;
            while (low > 0 && IsOpen(low - 1)) {
                --low;
            }
            std::uint32_t high = v + 1;
            while (high < volume_count_ && IsOpen(high)) {
                ++high;
            }
            bounds.start = static_cast<std::int64_t>(offsets_[low]);
            bounds.size = static_cast<std::int64_t>(offsets_[high] - offsets_[low]);
            return;
        }
        case get_volume_count_ioctl::kTag:
            if (Good()) {
                static_cast<get_volume_count_ioctl&>(request).count = volume_count_;
            }
            return;
        case dismount_fs_ioctl::kTag:
            if (Good()) {
                // position_ is kept, and later reads open the volumes again as they need them.
                CloseVolumes();
            }
            return;
        case get_file_time_ioctl::kTag: {
            auto& times = static_cast<get_file_time_ioctl&>(request);
            if (Good()) {
                times.first = static_cast<std::uint64_t>(file_time_);
                times.second = static_cast<std::uint64_t>(magic_) << 32 | archive_id_;
            }
            return;
        }
        default:
            ri_file::IOCTL(request);
    }
}

}  // namespace backupmedia

std::unique_ptr<ri_file> OpenMultiFileArchive(ri_dir* dir, const file_char_t* name,
                                              std::unique_ptr<MultiFileArchiveCallBack> callback,
                                              Common::Error& error) {
    using backupmedia::MultiFileArchiveReader;
    const file_char_t* file_name = name;
    std::unique_ptr<ri_dir> holder(dir != nullptr ? dir->OpenDirOfFile(file_name) : nullptr);
    if (!holder) {
        error = dir != nullptr ? dir->GetError() : Common::Error(LINE_TAG, FILE_NOT_FOUND);
        // Makes sure that a null answer comes with an error, even when the directory reports none.
        if (error.Code() == 0) {
            error = Common::Error(LINE_TAG, FILE_NOT_FOUND);
        }
        return nullptr;
    }
    std::unique_ptr<MultiFileArchiveReader> reader(
        new (std::nothrow) MultiFileArchiveReader(holder.get(), file_name, std::move(callback)));
    if (!reader) {
        error = Common::Error(LINE_TAG, FILE_OUT_OF_MEMORY);
        return nullptr;
    }
    // The reader goes on using this directory pointer, so the holder must not delete it on return.
    holder.release();
    reader->InitArchive();
    if (reader->Bad()) {
        error = reader->GetError();
        return nullptr;
    }
    error = Common::Success;
    return reader;
}
