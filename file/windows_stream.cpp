// Restoring the file data of Windows backup-stream records into a file.
#include <algorithm>
#include <cstdint>

#include "file/backup_stream.h"
#include "file/chunk_io.h"
#include "file/stream_records.h"
#include "file/windows_stream.h"

using namespace backup_stream;

namespace {

// Copies length bytes from the chunk to the target in pieces of one data block,
// asking for cancellation before and after each read.
file_error CopyRange(i_file& chunk, o_file& target, std::int64_t length, backup_callback* callback,
                     long long& total) {
    unsigned char buffer[kDataBlockSize];
    while (length > 0) {
        const auto piece = static_cast<unsigned>(std::min<std::int64_t>(length, kDataBlockSize));
        if (CancelRequested(callback)) {
            return file_error(LINE_TAG, FILE_CANCELED);
        }
        if (file_error error = ReadExact(chunk, buffer, piece); error.Code() != 0) {
            return error;
        }
        if (CancelRequested(callback)) {
            return file_error(LINE_TAG, FILE_CANCELED);
        }
        if (file_error error = WriteExact(target, buffer, piece); error.Code() != 0) {
            return error;
        }
        length -= piece;
        if (callback != nullptr) {
            total += piece;
            callback->SetProcessed(total);
        }
    }
    return file_error();
}

}  // namespace

file_error RestoreWindowsStream(std::unique_ptr<i_file> chunk, ro_file* target,
                                backup_callback* callback) {
    if (chunk == nullptr || target == nullptr) {
        return file_error(LINE_TAG, FILE_WRITE_ERROR);
    }
    std::int64_t written = 0;  // where the target stands
    std::int64_t end = 0;      // the end of the last range
    long long total = 0;
    for (;;) {
        win_data_range range;
        if (file_error error = NextWinDataRange(*chunk, callback, FILE_EOF, range);
            error.Code() != 0) {
            return error;
        }
        if (!range.found) {
            break;
        }
        const auto start = static_cast<std::int64_t>(range.start);
        if (start < end) {
            return file_error(LINE_TAG, FILE_CORRUPTED);
        }
        end = start + static_cast<std::int64_t>(range.length);
        if (range.length == 0) {
            continue;
        }
        if (written < start) {
            target->SeekRel(start - written);
            if (target->Bad()) {
                return target->GetError();
            }
        }
        written = end;
        if (file_error error = CopyRange(*chunk, *target, static_cast<std::int64_t>(range.length),
                                         callback, total);
            error.Code() != 0) {
            return error;
        }
    }
    if (written < end) {
        // The data ends in a hole: the file still gets its full length.
        target->SeekRel(end - written - 1);
        if (target->Bad()) {
            return target->GetError();
        }
        const unsigned char zero = 0;
        return WriteExact(*target, &zero, 1);
    }
    return file_error();
}
