// The local tree's map from errno to file error codes.
#pragma once

#include "common/line_tag.h"
#include "file/file_error.h"

// The file error for a failed system call: ENOENT FILE_NOT_FOUND, ENOMEM
// FILE_OUT_OF_MEMORY, EBUSY/ENODEV/ENOMEDIUM FILE_NOT_READY, EEXIST
// FILE_ALREADY_EXIST, ENOSPC FILE_DISK_FULL, EROFS FILE_READONLY, any other
// errno the operation's base code; the errno is attached as an
// operating-system sub-error.
file_error PosixFileError(Common::LineTag tag, unsigned base, int error_number);

// The file code alone.
unsigned PosixFileErrorCode(unsigned base, int error_number) noexcept;
