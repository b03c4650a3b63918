// The multi-volume writer: writing, starting and filling volumes, requests
// and the end of an unfinished archive. Finishing an archive (Flush) is
// backup/archive_writer_flush.cpp.
#include "backup/archive_writer.h"

#include <algorithm>
#include <limits>
#include <new>
#include <utility>

#include "backup/archive_reader.h"
#include "common/assert.h"
#include "common/random.h"
#include "file/ioctl_requests.h"

namespace backupmedia {

// Bytes given to Write gather in cache_; once it is full, FlushCache starts a volume if none is
// open (StartVolume) and moves whole sectors into it (WriteVolume). A full volume is closed, its
// payload size and name number are recorded, and what is left in the cache goes into the next one.
// medium_ready_ carries over whether that next volume may start without a question. A failed start
// keeps its bytes in the cache, so the error can be shown with the next question and the attempt
// repeated. ClaimNames or SetReader belongs before the first Write: they settle which existing
// files may be replaced.
MultiFileArchiveWriter::MultiFileArchiveWriter(std::unique_ptr<ExtendedFileSpace> filespace,
                                               const file_char_t* name,
                                               std::unique_ptr<MultiFileArchiveCallBack> callback,
                                               bool silent)
    : ArchiveNameGenerator(name),
      file_space_(std::move(filespace)),
      callback_(std::move(callback)),
      sector_size_(file_space_->GetSectorSize()),
      cache_(std::min<unsigned>(sector_size_, volume::kMaxPieceSize) + volume::kCacheBufferExtra),
      medium_ready_(silent) {
    Randomize(&header_.archive_id, sizeof header_.archive_id);
    // WriteVolume rounds down to whole sectors with the mask ~(sector_size_ - 1), which works for
    // powers of two and for no other size.
    if (sector_size_ == 0 || (sector_size_ & (sector_size_ - 1)) != 0 ||
        sector_size_ > volume::kMaxPieceSize) {
        SetError(LINE_TAG, FILE_UNSUPPORTED);  // no whole sectors in a piece
    } else if (GetName(0) == nullptr || cache_.MaxAppend() < volume::kMaxPieceSize) {
        SetError(LINE_TAG, FILE_OUT_OF_MEMORY);
    }
}

MultiFileArchiveWriter::~MultiFileArchiveWriter() {
    // An archive that was not finished is taken away, newest volume first.
    if (file_) {
        // The open volume is not in volume_names_ yet, so it is removed by name_index_, after it
        // has been closed.
        file_space_->Close(file_.release());
        (void)RemoveVolumeName(name_index_);
    }
    // Volumes up to kept_volumes_ belong to the archive that SetReader continues and stay. The
    // first failed removal ends the loop, so what remains is an unbroken run from the first
    // volume.
    while (index_ > kept_volumes_) {
        if (RemoveVolumeName(volume_names_[index_ - 1]).Code() != 0) {
            break;
        }
        --index_;
    }
    if (session_open_) {
        file_space_->Eject();
    }
    file_space_->DiscardError();
}

Common::Error MultiFileArchiveWriter::RemoveVolumeName(std::uint32_t n) {
    const file_char_t* name = GetName(n);
    if (name == nullptr) {
        return Common::Error(LINE_TAG, FILE_OUT_OF_MEMORY);
    }
    file_space_->Remove(name);
    return file_space_->GetError();
}

// Makes a name free for a new volume. The name is probed again right before the removal, so a file
// that came after the first search is still recognised as foreign and refused. Without
// names_checked_ nothing is probed or removed here.
Common::Error MultiFileArchiveWriter::ClaimName(const file_char_t* name) {
    if (!names_checked_) {
        return Common::Success;
    }
    const std::u16string own(name);
    volume_probe probe;
    if (const Common::Error error = file_space_->Probe(own.c_str(), &probe); error.Code() != 0) {
        return error;
    }
    if (!probe.exists) {
        return Common::Success;
    }
    if (!probe.is_volume || !owner_known_ || probe.header.archive_id != owner_id_) {
        return ForeignVolumeName(own.c_str(), probe);
    }
    file_space_->Remove(own.c_str());
    const Common::Error removed = file_space_->GetError();
    // A file that vanished between the probe and the removal leaves the name free, which is all
    // the caller needs.
    return removed.Code() == FILE_NOT_FOUND ? Common::Success : removed;
}

Common::Error MultiFileArchiveWriter::RemoveReplacedArchive() {
    // The list is emptied up front, so the calls for later media find nothing to do here.
    std::vector<std::u16string> names = std::move(replaced_);
    replaced_.clear();
    for (const std::u16string& name : names) {
        if (const Common::Error error = ClaimName(name.c_str()); error.Code() != 0) {
            return error;
        }
    }
    return Common::Success;
}

// Removes nothing: the volumes found are kept in replaced_ until StartVolume is about to create a
// file. If creation is refused before that, the old archive is still there.
void MultiFileArchiveWriter::ClaimNames(bool every_number) {
    if (Good()) {
        if (const Common::Error error = FindReplacedArchive(every_number); error.Code() != 0) {
            SetError(error);
        }
    }
}

// A missing plain name does not end the first pass, a missing number does. With no plain name and
// volumes 1, 2 and 5 present, it records 1 and 2 and stops at 3; volume 5 is found by the second
// pass, which runs with every_number. names_checked_ and replaced_ change just when the whole
// search has succeeded.
Common::Error MultiFileArchiveWriter::FindReplacedArchive(bool every_number) {
    std::vector<std::u16string> found;
    // The plain name, then the numbered names up to the first free one; the
    // first volume met names the archive that is replaced.
    for (std::uint32_t n = 0; n < std::numeric_limits<std::uint32_t>::max(); ++n) {
        const file_char_t* at = GetName(n);
        if (at == nullptr) {
            return Common::Error(LINE_TAG, FILE_OUT_OF_MEMORY);
        }
        const std::u16string name(at);
        volume_probe probe;
        const Common::Error error = file_space_->Probe(name.c_str(), &probe);
        // names_checked_ stays false here, which makes ClaimName let every name pass and
        // StartVolume remove the other name form instead.
        if (error.Code() == FILE_UNSUPPORTED && n == 0) {
            return Common::Success;  // the file space cannot tell
        }
        if (error.Code() != 0) {
            return error;
        }
        if (!probe.exists) {
            if (n == 0) {
                continue;
            }
            break;
        }
        // The owner must be set before the comparison below, so that the first volume met matches
        // itself.
        if (probe.is_volume && !owner_known_) {
            owner_known_ = true;
            owner_id_ = probe.header.archive_id;
        }
        if (!probe.is_volume || probe.header.archive_id != owner_id_) {
            return ForeignVolumeName(name.c_str(), probe);
        }
        found.push_back(name);
    }
    if (every_number) {
        // Numbered names after a gap: the run would meet them later, after
        // the replaced archive is gone.
        std::vector<std::u16string> names;
        const Common::Error listed = file_space_->ListNames(&names);
        if (listed.Code() != 0 && listed.Code() != FILE_UNSUPPORTED) {
            return listed;
        }
        // Sorted so that the name reported as foreign does not depend on the order of the listing.
        std::sort(names.begin(), names.end());
        for (const std::u16string& name : names) {
            std::uint32_t n = 0;
            if (!NumberOf(name.c_str(), &n) ||
                std::find(found.begin(), found.end(), name) != found.end()) {
                continue;
            }
            volume_probe probe;
            if (const Common::Error error = file_space_->Probe(name.c_str(), &probe);
                error.Code() != 0) {
                return error;
            }
            if (!probe.exists) {
                continue;
            }
            // If the first pass met no volume there is no owner to compare with, and a numbered
            // volume found here is refused: with the plain name and 1 free but 3 present, 3 is
            // reported.
            if (!probe.is_volume || !owner_known_ || probe.header.archive_id != owner_id_) {
                return ForeignVolumeName(name.c_str(), probe);
            }
            found.push_back(name);
        }
    }
    names_checked_ = true;
    replaced_ = std::move(found);
    return Common::Success;
}

// Room up to the fill target cache_size_. The difference can be negative: WriteVolume lowers the
// target when it closes a volume while the rest of a large cache is still held, so a target of 100
// with 130 bytes held gives 0. The upper bound keeps one append within the MaxAppend that the
// constructor checked.
std::uint32_t MultiFileArchiveWriter::CacheFree() const {
    const std::int64_t free = cache_size_ - static_cast<std::int64_t>(cache_.Size());
    return static_cast<std::uint32_t>(std::clamp<std::int64_t>(free, 0, volume::kMaxPieceSize));
}

// written counts bytes taken into the cache, not bytes on the medium.
void MultiFileArchiveWriter::Write(const void* data, unsigned size, unsigned& written) {
    written = 0;
    if (Bad()) {
        return;
    }
    if (max_volume_size_ != volume::kNoLimit) {
        SetError(LINE_TAG, FILE_UNSUPPORTED);  // a Flush failed and the archive is closed
        return;
    }
    const auto* from = static_cast<const unsigned char*>(data);
    Common::Error pending;
    while (written < size) {
        const std::uint32_t free = CacheFree();
        if (free > 0) {
            const unsigned piece = std::min(free, size - written);
            if (!cache_.Append(from + written, piece)) {
                SetError(LINE_TAG, FILE_OUT_OF_MEMORY);
                return;
            }
            written += piece;
            continue;
        }
        // True does not mean that room was made. After a failed start the cache is still full, and
        // the next round tries again with the pending error; after a deferred start cache_size_
        // has grown and the loop goes on filling.
        if (!FlushCache(false, pending)) {
            return;
        }
        pending = GetError();  // shown with the next question
    }
}

// False means that the error is final. True leaves it to the caller to look at the error, which
// may be the reason for another attempt. GetError takes the error away, which is what lets Write
// meet the assertion in its next round.
bool MultiFileArchiveWriter::FlushCache(bool last, Common::Error error) {
    QVA_ASSERT(Good());
    if (!file_ && !StartVolume(last, error)) {
        return false;
    }
    if (!file_) {
        return true;  // given up or deferred; the error (if any) is the caller's
    }
    return WriteVolume(last);
}

bool MultiFileArchiveWriter::StartVolume(bool last, const Common::Error& error) {
    // Readiness is used up by one attempt, so a start that fails from here on leads to a question
    // the next time.
    const bool ready = medium_ready_;
    medium_ready_ = false;
    if (!ready) {
        file_space_->Eject();
        file_space_->DiscardError();
        session_open_ = false;
        // Without a callback this error stands and ends the writing. With one, its answer replaces
        // the error: success goes on, FILE_FORMAT_MEDIUM formats the medium first, and other
        // errors end the writing.
        SetError(error);
        if (callback_) {
            SetError(callback_->DisplayMessage(index_ + 1, GetError()));
        }
        if (CurrentError().Code() == FILE_FORMAT_MEDIUM) {
            ClearError();
            session_open_ = true;
            file_space_->FormatDisk();
            SetError(file_space_->GetError());
            if (Bad()) {
                return true;
            }
        } else if (Bad()) {
            return false;
        }
    }
    // Set before the session is opened, so that the destructor ejects the medium even when opening
    // fails.
    session_open_ = true;
    file_space_->OpenSession();
    SetError(file_space_->GetError());
    if (Bad()) {
        return true;
    }
    std::int64_t min_size = min_volume_size_;
    std::int64_t max_size = max_volume_size_;
    std::uint32_t name_index = index_ + 1;
    const std::int64_t limit = file_space_->MaxFileSize(GetName(name_index), last);
    file_space_->DiscardError();  // a failed answer is a limit of 0
    if (limit != volume::kNoLimit) {
        max_size = std::min(max_size, limit);
        if (min_size > max_size) {
            SetError(LINE_TAG, FILE_DISK_FULL);
            return true;
        }
        // Where the file space names a limit, the volume is created with exactly that size.
        min_size = max_size;
        if (last) {
            // The final volume must take everything still to be written.
            if (cache_.Size() + volume::kHeaderSize != static_cast<std::uint64_t>(max_size)) {
                SetError(LINE_TAG, FILE_DISK_FULL);
                return true;
            }
            if (index_ == 0) {
                // Without a limit the first volume starts under number 1, as more may follow;
                // WriteVolume can rename it when it turns out to be the last.
                name_index = 0;  // the only volume gets the plain name
            }
        } else {
            // The volume is written once the cache holds all of it.
            const std::int64_t whole = sector_size_ + max_size - volume::kHeaderSize;
            if (cache_.Size() < static_cast<std::uint64_t>(whole)) {
                // Both steps are needed to defer the start: the larger target gives Write room to
                // go on, and medium_ready_ spares the user a second question for the same volume.
                cache_size_ = std::max(cache_size_, whole);
                medium_ready_ = true;
                return true;
            }
        }
    }
    // Old files go at this late point, after the session is open and the size limits have been
    // met, and not at all when an archive is continued.
    if (kept_volumes_ == 0 && (index_ == 0 || !ready) && names_checked_) {
        if (const Common::Error removed = RemoveReplacedArchive(); removed.Code() != 0) {
            SetError(removed);
            return true;
        }
    } else if (kept_volumes_ == 0 && (index_ == 0 || !ready)) {
        // The other name form may hold an archive of the same name: it goes.
        const Common::Error removed = RemoveVolumeName(name_index == 0 ? 1 : 0);
        if (removed.Code() == FILE_REMOVE_ERROR) {
            SetError(Common::Error(LINE_TAG, FILE_CREATE_ERROR).AddSuberror(removed));
            return true;
        }
        if (removed.Code() != 0 && removed.Code() != FILE_NOT_FOUND) {
            SetError(removed);
            return true;
        }
    }
    const file_char_t* name = GetName(name_index);
    if (name != nullptr) {
        if (const Common::Error claimed = ClaimName(name); claimed.Code() != 0) {
            SetError(claimed);
            return true;
        }
        name = GetName(name_index);
    }
    file_.reset(name != nullptr ? file_space_->Create(name, min_size, max_size) : nullptr);
    if (!file_) {
        SetError(file_space_->GetError());
        // A null name or a silent failure of Create still needs an error, or the next question
        // would come without a reason.
        if (Good()) {
            SetError(LINE_TAG, FILE_CREATE_ERROR);
        }
        return true;
    }
    file_space_->DiscardError();
    name_index_ = name_index;
    return true;
}

bool MultiFileArchiveWriter::WriteVolume(bool last) {
    const unsigned header = position_ == 0 ? volume::kHeaderSize : 0;
    // The header counts towards the first sectors of a volume. With sectors of 512, 1300 bytes
    // cached and a header of 12, 1312 is rounded down to 1024; 1012 bytes leave the cache and 288
    // wait for the next call.
    std::uint64_t left = (cache_.Size() + header) & ~std::uint64_t{sector_size_ - 1};
    std::uint64_t done = 0;
    bool close = last;
    const unsigned alignment = file_space_->GetBufferAlignment();
    while (left > 0) {
        const auto piece =
            static_cast<unsigned>(std::min<std::uint64_t>(left, volume::kMaxPieceSize));
        // The first piece leaves room for the header in front of the cached bytes. Later pieces
        // start at done - header, because the header is part of done but not of the cache.
        auto* buffer = static_cast<unsigned char*>(
            done == 0 ? cache_.Get(0, header, alignment) : cache_.Get(done - header, 0, alignment));
        if (buffer == nullptr) {
            SetError(LINE_TAG, FILE_OUT_OF_MEMORY);
            break;
        }
        if (done == 0 && header != 0) {
            header_.Encode(buffer);
        }
        unsigned put = 0;
        {
            // The lock is held for one piece at a time, so others sharing it get their turn
            // between pieces.
            Common::Locker<Mutex> lock(write_lock_);
            file_->Write(buffer, piece, put);
        }
        SetError(file_->GetError());
        // left is unsigned and would wrap around if more were subtracted than was asked for.
        if (Good() && put > piece) {
            SetError(LINE_TAG, FILE_WRITE_ERROR);  // more than asked: nothing to trust
        }
        if (Bad()) {
            break;
        }
        done += put;
        left -= put;
        if (put != piece) {
            if (position_ == 0 && done < min_volume_size_) {
                SetError(LINE_TAG, FILE_DISK_FULL);  // not even the smallest volume
            } else {
                close = true;  // the medium is full
            }
            break;
        }
    }
    if (Good() && last && name_index_ == 1 && file_space_->RenameBeforeClose()) {
        RenameToPlainName();
    }
    if (Good() && close) {
        file_->Flush();
        SetError(file_->GetError());
    } else if (Good() && write_back_) {
        // The pages written so far start on their way to the medium now, so
        // that the flush that closes the volume waits only for the last ones
        // instead of for the whole volume after the data area is done. A hint:
        // a file that cannot take it is not asked again.
        flush_data_ioctl start;
        start.start = 1;
        {
            Common::Locker<Mutex> lock(write_lock_);
            file_->IOCTL(start);
        }
        if (file_->Bad()) {
            file_->DiscardError();
            write_back_ = false;
        }
    }
    // The cache has not been shortened yet, so a volume that failed in its first pass can be
    // written again in full elsewhere. Once position_ is above 0, earlier bytes have left the
    // cache and the error is final.
    if (Bad() && position_ == 0) {
        // The fresh volume is given up and tried again after the next question.
        file_space_->Close(file_.release());
        (void)RemoveVolumeName(name_index_);
        return true;
    }
    position_ += done;
    // done is 0 when cache and header together fill no sector; nothing is removed then, and the
    // header is counted again next time.
    cache_.RemoveFromBegin(done >= header ? done - header : 0);
    if (Bad()) {
        return false;
    }
    if (!close) {
        return true;
    }
    // Close tells whether the next volume may start without a question.
    medium_ready_ = file_space_->Close(file_.release());
    file_space_->DiscardError();
    QVA_ASSERT(index_ == volume_sizes_.size() && position_ >= volume::kHeaderSize);
    // Sizes and names are added in volume order, one entry for each finished volume, so index_
    // also serves as the position of the next entry.
    volume_sizes_.push_back(position_ - volume::kHeaderSize);
    volume_names_.push_back(name_index_);
    position_ = 0;
    ++index_;
    header_.volume = index_ + 1;
    // A deferred start may have raised the target to a whole volume.
    cache_size_ = volume::kMaxPieceSize;
    if (medium_ready_ || last) {
        return true;
    }
    file_space_->CloseSession();
    SetError(file_space_->GetError());
    return Good();
}

void MultiFileArchiveWriter::IOCTL(ioctl_argument& request) {
    switch (request.tag) {
        // Accepted even after an error, unlike the requests below that check for one.
        case set_write_lock_ioctl::kTag:
            write_lock_ = static_cast<set_write_lock_ioctl&>(request).lock;
            return;
        case set_split_ioctl::kTag:
            medium_ready_ = static_cast<set_split_ioctl&>(request).silent_media_allowed != 0;
            file_space_->IOCTL(request);
            // A file space that does not know this request must not put the writer into error.
            file_space_->DiscardError();
            return;
        case write_padding_ioctl::kTag: {
            auto& padding = static_cast<write_padding_ioctl&>(request);
            padding.written = 0;
            if (Bad()) {
                return;
            }
            if (!file_space_->NeedPadding()) {
                SetError(LINE_TAG, FILE_UNSUPPORTED);
                return;
            }
            const unsigned wanted = file_space_->PaddingSize();
            if (max_volume_size_ != volume::kNoLimit || !file_ || wanted == 0) {
                return;
            }
            std::uint64_t rest = wanted;
            // The padding ends with the volume: when a flush closes it, file_ becomes null and the
            // rest is dropped.
            do {
                const std::uint64_t piece = std::min<std::uint64_t>(CacheFree(), rest);
                if (!cache_.AppendPadding(static_cast<unsigned>(piece))) {
                    SetError(LINE_TAG, FILE_OUT_OF_MEMORY);
                    break;
                }
                rest -= piece;
                (void)FlushCache(false, Common::Success);
            } while (Good() && rest > 0 && file_);
            // Zeros that did not leave the cache are taken back.
            const std::uint64_t appended = wanted - rest;
            // The zeros are the newest bytes in the cache, so those not yet written are at its
            // end. With 4096 appended and 288 bytes still cached, 288 are taken back and 3808 are
            // reported.
            const std::uint64_t held = std::min(appended, cache_.Size());
            cache_.RemoveFromEnd(held);
            padding.written = static_cast<std::uint32_t>(appended - held);
            return;
        }
        case get_system_path_ioctl::kTag: {
            if (Bad()) {
                return;
            }
            file_space_->IOCTL(request);
            Common::Error answer = file_space_->GetError();
            if (answer.Code() == FILE_UNSUPPORTED) {
                answer = cache_.IOCTL(request);
            }
            SetError(answer);
            return;
        }
        default:
            if (Good()) {
                file_space_->IOCTL(request);
                SetError(file_space_->GetError());
            }
    }
}

// Belongs before the first volume is written, because it replaces the volume count, sizes and
// names with those of the archive being continued.
void MultiFileArchiveWriter::SetReader(MultiFileArchiveReader* reader) {
    if (Bad()) {
        return;
    }
    if (reader->Magic() == volume::kLastNamedMagic) {
        SetError(LINE_TAG, FILE_UNSUPPORTED);  // such archives are not continued
        return;
    }
    // The archive's names, even when it was opened by the name of a volume.
    static_cast<ArchiveNameGenerator&>(*this) = static_cast<const ArchiveNameGenerator&>(*reader);
    if (GetName(0) == nullptr) {
        SetError(LINE_TAG, FILE_OUT_OF_MEMORY);
        return;
    }
    const std::uint32_t count = reader->VolumeCount();
    index_ = count;
    // Protects the existing volumes from the destructor, and keeps StartVolume from removing an
    // archive as replaced.
    kept_volumes_ = count;
    header_.archive_id = reader->ArchiveId();
    header_.volume = count + 1;
    volume_sizes_.clear();
    volume_names_.clear();
    for (std::uint32_t i = 0; i < count; ++i) {
        // Start positions become sizes again: starts of 0 and 100 with a total of 250 give 100 and
        // 150.
        volume_sizes_.push_back(reader->VolumeStart(i + 1) - reader->VolumeStart(i));
        volume_names_.push_back(i + 1);
    }
    // The names the new volumes take: free, or what an append of this
    // archive that never finished left there.
    owner_known_ = true;
    owner_id_ = header_.archive_id;
    // Nothing is removed here. With 3 volumes, leftovers 4 and 5 of the same archive and 6 free,
    // the search ends at 6, and ClaimName removes 4 and 5 when new volumes take their names. A
    // foreign file at 5 refuses the append before anything is written.
    for (std::uint32_t n = count + 1; n < std::numeric_limits<std::uint32_t>::max(); ++n) {
        const std::u16string name(GetName(n));
        volume_probe probe;
        Common::Error error = file_space_->Probe(name.c_str(), &probe);
        if (error.Code() == FILE_UNSUPPORTED) {
            return;
        }
        names_checked_ = true;
        if (error.Code() == 0 && probe.exists &&
            (!probe.is_volume || probe.header.archive_id != owner_id_)) {
            error = ForeignVolumeName(name.c_str(), probe);
        }
        if (error.Code() != 0) {
            SetError(error);
            return;
        }
        if (!probe.exists) {
            return;
        }
    }
}

}  // namespace backupmedia

// The callback is owned here in every case and is destroyed with a failed attempt. Null carries no
// reason, as the error of dir is dropped.
std::unique_ptr<o_file> CreateMultiFileArchive(rio_dir* dir, const file_char_t* name,
                                               std::unique_ptr<MultiFileArchiveCallBack> callback,
                                               const MultiFileArchiveParameters& parameters) {
    using namespace backupmedia;
    if (dir == nullptr) {
        return nullptr;
    }
    const file_char_t* file_name = name;
    std::unique_ptr<ExtendedFileSpace> space(
        CreateFileSpaceWrapper(dir->OpenDirOfFile(file_name), parameters));
    if (!space) {
        dir->DiscardError();
        return nullptr;
    }
    std::unique_ptr<MultiFileArchiveWriter> writer(new (std::nothrow) MultiFileArchiveWriter(
        std::move(space), file_name, std::move(callback), parameters.SilentMedia));
    if (!writer || writer->Bad()) {
        return nullptr;
    }
    // A name conflict does not give null: the writer is returned with the error set, and the
    // caller must check it. With a split size, numbers after a gap are searched too.
    writer->ClaimNames(parameters.SplitSize != volume::kNoLimit);
    return writer;
}
