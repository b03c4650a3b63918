/*
 * Repeats the counted transfers of the file interfaces until a whole run of bytes has moved.
 * SkipBytes reads through ReadExact, which judges the count that ReadUpTo returns. WriteExact is
 * the output side.
 */
#include "file/chunk_io.h"

#include <algorithm>

#include "file/backup_stream.h"

unsigned ReadUpTo(i_file& file, void* buffer, unsigned size) {
    auto* at = static_cast<unsigned char*>(buffer);
    unsigned done = 0;
    while (done < size && file.Good()) {
        unsigned got = 0;
        file.Read(at + done, size - done, got);
        // A file that is still good but delivers nothing is at its end; without this the loop
        // would spin.
        if (got == 0) {
            break;
        }
        done += got;
    }
    return done;
}

file_error ReadExact(i_file& file, void* buffer, unsigned size) {
    const unsigned got = ReadUpTo(file, buffer, size);
    // Asked first, so that a short read caused by a failure is not reported as FILE_EOF.
    if (file.Bad()) {
        return file.GetError();
    }
    return got == size ? file_error() : file_error(LINE_TAG, FILE_EOF);
}

file_error WriteExact(o_file& file, const void* data, unsigned size) {
    const auto* at = static_cast<const unsigned char*>(data);
    unsigned done = 0;
    while (done < size) {
        unsigned put = 0;
        file.Write(at + done, size - done, put);
        if (file.Bad()) {
            return file.GetError();
        }
        if (put == 0) {
            return file_error(LINE_TAG, FILE_DISK_FULL);
        }
        done += put;
    }
    return file_error();
}

file_error SkipBytes(i_file& file, std::uint64_t count, backup_callback* callback) {
    unsigned char scratch[backup_stream::kDataBlockSize];
    while (count != 0) {
        if (CancelRequested(callback)) {
            return file_error(LINE_TAG, FILE_CANCELED);
        }
        // The minimum is taken in 64 bits before the cast, so large counts keep their value:
        // 0x9000 bytes go as 0x4000, 0x4000 and 0x1000.
        const auto piece =
            static_cast<unsigned>(std::min<std::uint64_t>(count, backup_stream::kDataBlockSize));
        if (file_error error = ReadExact(file, scratch, piece); error.Code() != 0) {
            return error;
        }
        count -= piece;
    }
    return file_error();
}
