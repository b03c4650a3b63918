/*
 * Creates magic files and copy-on-write directories and sets times on paths, returning errors as
 * values. Both creators log the call, check the arguments, create the item with owner-only access,
 * store the target and then set the final mode through the open descriptor. The special bit
 * therefore appears only once the target is in place, and a later failure removes what was made.
 */
#include "platform/container/fs/container_fs.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "platform/container/log/command_log.h"

namespace {

constexpr char kIndexName[] = "._qxlnk_.";

std::string ModeText(mode_t mode) {
    char text[16];
    std::snprintf(text, sizeof(text), "0%o", static_cast<unsigned>(mode));
    return text;
}

bool ValidTarget(const char* target) {
    // The limit excludes the terminating null: 4096 bytes pass, 4097 are refused.
    return target != nullptr && target[0] != '\0' && std::strlen(target) <= QXFS_MAX_TARGET;
}

}  // namespace

extern "C" {

int create_mfile(const char* path, const char* target, mode_t mode) {
    // Logged before the checks, so refused calls show up too; a null pointer is logged as an empty
    // string.
    ContainerPlatform::LogCommand(ContainerPlatform::CommandLine(
        "create_mfile", {path != nullptr ? path : "", target != nullptr ? target : "", ModeText(mode)}));
    if (path == nullptr || path[0] == '\0' || !ValidTarget(target)) {
        return EINVAL;
    }
    const int fd = ::open(path, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
        return errno;
    }
    const std::size_t length = std::strlen(target);
    std::size_t done = 0;
    int failure = 0;
    // write may take only part of the target, so each round continues at done. An interrupted call
    // changes nothing and is repeated.
    while (done < length && failure == 0) {
        const ssize_t put = ::write(fd, target + done, length - done);
        if (put < 0 && errno != EINTR) {
            failure = errno;
        } else if (put > 0) {
            done += static_cast<std::size_t>(put);
        }
    }
    // The mode goes on the open file: the name may have been swapped since.
    if (failure == 0 && ::fchmod(fd, (mode & 0777) | S_ISVTX) != 0) {
        failure = errno;
    }
    // close can report a late write error, which counts as a failure unless an earlier one is
    // already held.
    if (::close(fd) != 0 && failure == 0) {
        failure = errno;
    }
    if (failure != 0) {
        ::unlink(path);
    }
    return failure;
}

int create_cowdir(const char* path, const char* target, mode_t mode) {
    ContainerPlatform::LogCommand(ContainerPlatform::CommandLine(
        "create_cowdir", {path != nullptr ? path : "", target != nullptr ? target : "", ModeText(mode)}));
    if (path == nullptr || path[0] == '\0' || !ValidTarget(target)) {
        return EINVAL;
    }
    if (::mkdir(path, 0700) != 0) {
        return errno;
    }
    const int dir = ::open(path, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    int failure = dir < 0 ? errno : 0;
    // Created relative to the open descriptor, so the index lands in this directory even if the
    // path is renamed meanwhile.
    if (failure == 0 && ::symlinkat(target, dir, kIndexName) != 0) {
        failure = errno;
    }
    // Only the permission bits of mode are used, and fchmod ignores the umask: 0755 becomes 04755.
    if (failure == 0 && ::fchmod(dir, (mode & 0777) | S_ISUID) != 0) {
        failure = errno;
    }
    if (dir >= 0) {
        // The index has to go first, because rmdir refuses a directory that is not empty.
        if (failure != 0) {
            ::unlinkat(dir, kIndexName, 0);
        }
        ::close(dir);
    }
    if (failure != 0) {
        ::rmdir(path);
    }
    return failure;
}

int lutime(const char* path, const struct timespec times[2]) {
    ContainerPlatform::LogCommand(ContainerPlatform::CommandLine("lutime", {path != nullptr ? path : ""}));
    if (path == nullptr || times == nullptr) {
        return EINVAL;
    }
    // times is passed on unchanged, so UTIME_NOW and UTIME_OMIT work as in utimensat.
    return ::utimensat(AT_FDCWD, path, times, AT_SYMLINK_NOFOLLOW) == 0 ? 0 : errno;
}

}  // extern "C"
