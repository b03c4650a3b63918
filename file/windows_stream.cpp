// Restoring the file data of Windows backup-stream records into a file.
#include <algorithm>
#include <cstdint>
#include <limits>

#include "file/backup_stream.h"
#include "file/chunk_io.h"
#include "file/windows_stream.h"

using namespace backup_stream;

namespace {

constexpr std::uint64_t kMaxPosition = std::numeric_limits<std::int64_t>::max();

bool Canceled(backup_callback* callback) {
    return callback != nullptr && callback->GetCanceled();
}

// Copies length bytes from the chunk to the target in pieces of one data block,
// asking for cancellation before and after each read.
file_error CopyRange(i_file& chunk, o_file& target, std::int64_t length, backup_callback* callback,
                     long long& total) {
    unsigned char buffer[kDataBlockSize];
    while (length > 0) {
        const auto piece = static_cast<unsigned>(std::min<std::int64_t>(length, kDataBlockSize));
        if (Canceled(callback)) {
            return file_error(LINE_TAG, FILE_CANCELED);
        }
        if (file_error error = ReadExact(chunk, buffer, piece); error.Code() != 0) {
            return error;
        }
        if (Canceled(callback)) {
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
        unsigned char head_bytes[kWinHeadSize];
        const unsigned got = ReadUpTo(*chunk, head_bytes, kWinHeadSize);
        if (chunk->Bad()) {
            return chunk->GetError();
        }
        if (got == 0) {
            break;
        }
        if (got < kWinHeadSize) {
            return file_error(LINE_TAG, FILE_EOF);
        }
        const win_stream_head head = DecodeWinHead(head_bytes);
        std::uint64_t start = 0;
        std::uint64_t length = 0;
        if (head.name_size == 0 && head.id == kWinBackupData) {
            length = head.body_size;
        } else if (head.name_size == 0 && head.id == kWinBackupSparseBlock) {
            if (head.body_size < kWinSparseOffsetSize) {
                return file_error(LINE_TAG, FILE_CORRUPTED);
            }
            unsigned char offset[kWinSparseOffsetSize];
            if (file_error error = ReadExact(*chunk, offset, sizeof offset); error.Code() != 0) {
                return error;
            }
            start = LoadU64(offset);
            length = head.body_size - kWinSparseOffsetSize;
        } else {
            if (file_error error = SkipBytes(*chunk, head.name_size, callback); error.Code() != 0) {
                return error;
            }
            if (file_error error = SkipBytes(*chunk, head.body_size, callback); error.Code() != 0) {
                return error;
            }
            continue;
        }
        // Positions are signed 64-bit: a range must end inside them.
        if (start > kMaxPosition || length > kMaxPosition - start ||
            static_cast<std::int64_t>(start) < end) {
            return file_error(LINE_TAG, FILE_CORRUPTED);
        }
        end = static_cast<std::int64_t>(start + length);
        if (length == 0) {
            continue;
        }
        if (written < static_cast<std::int64_t>(start)) {
            target->SeekRel(static_cast<std::int64_t>(start) - written);
            if (target->Bad()) {
                return target->GetError();
            }
        }
        written = end;
        if (file_error error =
                CopyRange(*chunk, *target, static_cast<std::int64_t>(length), callback, total);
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
