/*
 * Checks that an errno value becomes its matching file error code, or the caller's fallback code
 * when it has none, and that the number itself stays readable in the suberror.
 */
#include "file/unix/posix_error.h"

#include <gtest/gtest.h>

#include <cerrno>

namespace {

TEST(PosixErrorTest, ErrnoMap) {
    struct Case {
        int error_number;
        unsigned code;
    };
    const Case cases[] = {
        {ENOENT, FILE_NOT_FOUND}, {ENOMEM, FILE_OUT_OF_MEMORY}, {EBUSY, FILE_NOT_READY},
        {ENODEV, FILE_NOT_READY}, {ENOMEDIUM, FILE_NOT_READY},  {EEXIST, FILE_ALREADY_EXIST},
        {ENOSPC, FILE_DISK_FULL}, {EROFS, FILE_READONLY},       {EACCES, FILE_CREATE_ERROR},
        {EIO, FILE_CREATE_ERROR}, {ELOOP, FILE_CREATE_ERROR},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.error_number);
        // FILE_CREATE_ERROR is the fallback here, so EACCES, EIO and ELOOP in the table exercise
        // the unmapped path.
        const file_error error = PosixFileError(LINE_TAG, FILE_CREATE_ERROR, c.error_number);
        EXPECT_EQ(error.Code(), c.code);
        const file_error cause = error.Suberror();
        EXPECT_EQ(cause.Code(), Common::kPlatformErrorCode);
        EXPECT_EQ(cause.GetNumberField("code"), static_cast<std::uint64_t>(c.error_number));
    }
}

}  // namespace
