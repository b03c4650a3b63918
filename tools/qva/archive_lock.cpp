#include "tools/qva/archive_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "file/file_error.h"

namespace qva {

namespace {

// The error with the system's errno as its cause.
Common::Error WithErrno(unsigned code, int number) {
    Common::Error error(LINE_TAG, code);
    error.AddPosixError(number);
    return error;
}

// Whether fd is still the file under path.
bool StillThere(int fd, const std::string& path) {
    struct stat held {};
    struct stat named {};
    return ::fstat(fd, &held) == 0 && ::lstat(path.c_str(), &named) == 0 &&
           held.st_dev == named.st_dev && held.st_ino == named.st_ino;
}

}  // namespace

archive_lock::~archive_lock() { Release(); }

Common::Error archive_lock::Take(const std::string& archive, bool exclusive) {
    Release();
    const std::string path = archive + ".lock";
    // A few rounds at most: each one lost a race against a holder that
    // removed the file.
    for (int round = 0; round < 8; ++round) {
        int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0644);
        if (fd < 0 && !exclusive && (errno == EROFS || errno == EACCES)) {
            fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
            if (fd < 0 && errno == ENOENT) {
                return Common::Success;  // nobody can write here either
            }
        }
        if (fd < 0) {
            return WithErrno(errno == ENOENT ? FILE_NOT_FOUND : FILE_CREATE_ERROR, errno);
        }
        if (::flock(fd, (exclusive ? LOCK_EX : LOCK_SH) | LOCK_NB) != 0) {
            const int number = errno;
            ::close(fd);
            if (number == EWOULDBLOCK) {
                return Common::Error(LINE_TAG, FILE_LOCK_ERROR,
                                     "archive in use by another process");
            }
            return WithErrno(FILE_LOCK_ERROR, number);
        }
        if (StillThere(fd, path)) {
            fd_ = fd;
            path_ = path;
            return Common::Success;
        }
        ::close(fd);
    }
    return Common::Error(LINE_TAG, FILE_LOCK_ERROR, "archive in use by another process");
}

void archive_lock::Release() {
    if (fd_ < 0) {
        return;
    }
    // Only a holder that can have the lock alone removes the file; one that
    // opened it in the meantime finds it gone and makes a new one.
    if (::flock(fd_, LOCK_EX | LOCK_NB) == 0 && StillThere(fd_, path_)) {
        ::unlink(path_.c_str());
    }
    ::close(fd_);
    fd_ = -1;
}

}  // namespace qva
