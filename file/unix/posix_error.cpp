/*
 * Sorts the errno of a failed system call into a file error code and wraps that code, together
 * with the errno itself, in a file_error.
 */
#include "file/unix/posix_error.h"

#include <cerrno>

unsigned PosixFileErrorCode(unsigned base, int error_number) noexcept {
    switch (error_number) {
        case ENOENT:
            return FILE_NOT_FOUND;
        case ENOMEM:
            return FILE_OUT_OF_MEMORY;
        case EBUSY:
        case ENODEV:
        case ENOMEDIUM:
            return FILE_NOT_READY;
        case EEXIST:
            return FILE_ALREADY_EXIST;
        case ENOSPC:
            return FILE_DISK_FULL;
        case EROFS:
            return FILE_READONLY;
        default:
            // EACCES, for one, ends here, so a refused read with base FILE_READ_ERROR reports just
            // that code.
            return base;
    }
}

file_error PosixFileError(Common::LineTag tag, unsigned base, int error_number) {
    file_error error(tag, PosixFileErrorCode(base, error_number));
    error.AddPosixError(error_number);
    return error;
}
