// NTBackupStreamData: the file data of Windows backup-stream records as a
// random-access file.
#include <algorithm>
#include <cstring>

#include "file/backup_stream.h"
#include "file/chunk_io.h"
#include "file/stream_records.h"
#include "file/windows_stream.h"

using namespace backup_stream;

// The records start wherever source stands now, and backward seeks return to that position. A
// negative size counts as 0.
NTBackupStreamData::NTBackupStreamData(std::unique_ptr<ri_file> source, file_off_t size,
                                       backup_callback* callback)
    : source_(std::move(source)), callback_(callback), size_(size > 0 ? size : 0), start_(0) {
    if (source_ == nullptr) {
        SetError(LINE_TAG, FILE_READ_ERROR);
        return;
    }
    start_ = source_->SeekRel(0);
}

// Only notes the wanted position; the source moves at the next Read, so several seeks in a row
// cost nothing. A negative position is accepted here and fails in Read.
file_off_t NTBackupStreamData::Seek(file_off_t position) {
    requested_ = position;
    return position;
}

file_off_t NTBackupStreamData::SeekRel(file_off_t distance) {
    file_off_t position = 0;
    // Signed overflow is undefined in C++, so the sum is checked and the old position kept on
    // failure.
    if (__builtin_add_overflow(requested_, distance, &position)) {
        SetError(LINE_TAG, FILE_SEEK_ERROR);
        return 0;
    }
    return Seek(position);
}

file_off_t NTBackupStreamData::SeekEnd(file_off_t distance) {
    file_off_t position = 0;
    if (__builtin_add_overflow(size_, distance, &position)) {
        SetError(LINE_TAG, FILE_SEEK_ERROR);
        return 0;
    }
    return Seek(position);
}

// Brings current_, the position the records have been decoded to, up to requested_, then transfers
// the data. Records can only be decoded forwards: with current_ at 100 and requested_ at 40,
// decoding restarts at the first record and discards 40 bytes.
void NTBackupStreamData::Read(void* buffer, unsigned count, unsigned& got) {
    got = 0;
    if (Bad()) {
        return;
    }
    if (requested_ < 0) {
        SetError(LINE_TAG, FILE_SEEK_ERROR);
        return;
    }
    if (requested_ != current_) {
        if (requested_ < current_) {
            // Backwards: the records are read again from the first.
            data_left_ = 0;
            zeros_left_ = 0;
            current_ = 0;
            source_->Seek(start_);
            if (source_->Bad()) {
                SetError(source_->GetError());
                return;
            }
        }
        Transfer(nullptr, static_cast<std::uint64_t>(requested_ - current_));
        // The skip stopped early, through an error or because the request lies past the size. The
        // latter is no error: got stays 0, as at an end of file.
        if (current_ != requested_) {
            return;
        }
    }
    got = static_cast<unsigned>(Transfer(static_cast<unsigned char*>(buffer), count));
    requested_ = current_;
}

// Moves current_ forward by up to count bytes and returns how many it passed. A null buffer
// discards them. The current range is used up in order, first its hole (zeros_left_), then its
// data (data_left_), and NextRange supplies the following one.
std::uint64_t NTBackupStreamData::Transfer(unsigned char* buffer, std::uint64_t count) {
    std::uint64_t done = 0;
    if (source_->Bad()) {
        SetError(source_->GetError());
        return 0;
    }
    while (done < count && Good() && current_ < size_) {
        if (CancelRequested(callback_)) {
            SetError(LINE_TAG, FILE_CANCELED);
            break;
        }
        // Never past the size: what lies beyond it is not the file's.
        const std::uint64_t want =
            std::min<std::uint64_t>(count - done, static_cast<std::uint64_t>(size_ - current_));
        std::uint64_t take = 0;
        if (zeros_left_ > 0) {
            take = std::min<std::uint64_t>(want, static_cast<std::uint64_t>(zeros_left_));
            if (buffer != nullptr) {
                std::memset(buffer + done, 0, take);
            }
            zeros_left_ -= static_cast<std::int64_t>(take);
        } else if (data_left_ == 0) {
            if (!NextRange()) {
                break;
            }
            // Loading a range moves no bytes; the next round decides afresh whether it starts with
            // a hole, with data, or is empty and needs another.
            continue;
        } else {
            take = std::min<std::uint64_t>(want, static_cast<std::uint64_t>(data_left_));
            if (buffer != nullptr) {
                unsigned got = 0;
                // The cast loses nothing: with a buffer, count came from Read's unsigned
                // parameter.
                source_->Read(buffer + done, static_cast<unsigned>(take), got);
                if (source_->Bad()) {
                    SetError(source_->GetError());
                    break;
                }
                if (got == 0) {
                    break;
                }
                // The source may deliver less than asked; the counters follow what arrived and the
                // loop asks for the rest.
                take = got;
            } else if (!SkipSource(take)) {
                break;
            }
            data_left_ -= static_cast<std::int64_t>(take);
        }
        done += take;
        current_ += static_cast<std::int64_t>(take);
    }
    return done;
}

// Runs when the hole and the data of the previous range are both used up. With current_ at 4096, a
// sparse block of 100 bytes at offset 65536 gives 61440 zeros and then 100 data bytes.
bool NTBackupStreamData::NextRange() {
    // A cut head, like records that end before the size, is damage here.
    win_data_range range;
    if (file_error error = NextWinDataRange(*source_, callback_, FILE_CORRUPTED, range);
        error.Code() != 0) {
        SetError(error);
        return false;
    }
    // A sparse block that starts before the current position would need a hole of negative length,
    // so it is refused along with a missing range.
    if (!range.found || (range.sparse && range.start < static_cast<std::uint64_t>(current_))) {
        SetError(LINE_TAG, FILE_CORRUPTED);
        return false;
    }
    // A data record continues at the current position; a sparse block starts
    // with the hole up to its offset.
    zeros_left_ = range.sparse ? static_cast<std::int64_t>(range.start) - current_ : 0;
    data_left_ = static_cast<std::int64_t>(range.length);
    return true;
}

// Success must mean that all count bytes were passed, since Transfer then takes the full amount
// off data_left_.
bool NTBackupStreamData::SkipSource(std::uint64_t count) {
    if (file_error error = SkipBytes(*source_, count, callback_); error.Code() != 0) {
        SetError(error);
        return false;
    }
    return true;
}
