/*
 * Wraps file-system calls and an MD5 digest for the agent. The functions that change the disk
 * return 0 or an errno value directly, so callers need not read errno themselves. Removal works
 * down from an open folder descriptor, while path cleaning handles text alone and never asks the
 * disk.
 */
#include "platform/agent/fs_utils.h"

#include <sys/stat.h>

#include <fcntl.h>
#include <unistd.h>
#include <dirent.h>

#include <cerrno>
#include <cstdio>
#include <vector>

#include "platform/diskkit/md5.h"

namespace QXL {

int mkDeepDir(const std::string& path, mode_t mode, bool exclusive) {
    if (path.empty())
        return ENOENT;
    // Each prefix that ends before a '/', then the whole path.
    for (std::size_t end = path.find('/', 1);; end = path.find('/', end + 1)) {
        const bool last = end == std::string::npos;
        const std::string folder = last ? path : path.substr(0, end);
        // Prefixes ending in a slash come from doubled slashes and name a folder already handled:
        // "/a//b" gives "/a", then "/a/", which is skipped, then "/a//b".
        if (!folder.empty() && folder.back() != '/') {
            if (::mkdir(folder.c_str(), mode) != 0) {
                const int error_number = errno;
                if (error_number != EEXIST)
                    return error_number;
                if (last && exclusive)
                    return EEXIST;
                // EEXIST also covers files and links. stat follows a link, so a link to a folder
                // is accepted on the way, and so is a folder another process has just made.
                struct stat status;
                if (::stat(folder.c_str(), &status) != 0)
                    return errno;
                if (!S_ISDIR(status.st_mode))
                    return ENOTDIR;
            }
        }
        if (last)
            return 0;
    }
}

bool fentryExists(const std::string& path, unsigned kind) {
    struct stat status;
    // lstat looks at the link itself: a dangling link exists for kind 0, and a link to a folder
    // does not match the folder type.
    if (path.empty() || ::lstat(path.c_str(), &status) != 0)
        return false;
    return kind == 0 || (status.st_mode & S_IFMT) == kind;
}

std::string canonizePath(const std::string& path) {
    const bool absolute = !path.empty() && path.front() == '/';
    std::vector<std::string> parts;
    std::size_t start = 0;
    while (start <= path.size()) {
        std::size_t end = path.find('/', start);
        if (end == std::string::npos)
            end = path.size();
        const std::string part = path.substr(start, end - start);
        if (part.empty() || part == ".") {
            // nothing
        } else if (part == "..") {
            // A ".." cancels a preceding name but not another "..": "a/../../b" drops "a", keeps
            // the second ".." and gives "../b". At the root of an absolute path it is dropped.
            if (!parts.empty() && parts.back() != "..")
                parts.pop_back();
            else if (!absolute)
                parts.push_back(part);
        } else {
            parts.push_back(part);
        }
        start = end + 1;
    }
    std::string out = absolute ? "/" : "";
    for (std::size_t i = 0; i < parts.size(); ++i) {
        if (i != 0)
            out += '/';
        out += parts[i];
    }
    if (out.empty())
        out = ".";
    return out;
}

namespace {

// Empties the folder open as descriptor (taken over), depth first.
int RemoveBelow(int descriptor) {
    // On success the stream owns the descriptor and closedir closes it; on failure it is still
    // ours to close.
    DIR* folder = ::fdopendir(descriptor);
    if (folder == nullptr) {
        const int error_number = errno;
        ::close(descriptor);
        return error_number;
    }
    int result = 0;
    while (result == 0) {
        // readdir returns null both at the end and on an error; clearing errno first tells them
        // apart, with 0 meaning the end.
        errno = 0;
        dirent* entry = ::readdir(folder);
        if (entry == nullptr) {
            result = errno;
            break;
        }
        const std::string name = entry->d_name;
        if (name == "." || name == "..")
            continue;
        struct stat status;
        if (::fstatat(::dirfd(folder), name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0) {
            result = errno;
            break;
        }
        if (S_ISDIR(status.st_mode)) {
            // Opened relative to the parent's descriptor. If the entry has become a link since
            // fstatat, O_NOFOLLOW makes this fail instead of leaving the tree.
            const int child = ::openat(::dirfd(folder), name.c_str(),
                                       O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            if (child < 0) {
                result = errno;
                break;
            }
            // The child must be empty before unlinkat can remove it. Each level of depth keeps one
            // descriptor open during the recursion.
            result = RemoveBelow(child);
            if (result == 0 && ::unlinkat(::dirfd(folder), name.c_str(), AT_REMOVEDIR) != 0)
                result = errno;
        } else if (::unlinkat(::dirfd(folder), name.c_str(), 0) != 0) {
            result = errno;
        }
    }
    ::closedir(folder);
    return result;
}

}  // namespace

int removeDirectory(const std::string& path) {
    const int descriptor = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (descriptor < 0)
        return errno;
    const int result = RemoveBelow(descriptor);
    // After an error the folder stays, with whatever had not been removed yet.
    if (result != 0)
        return result;
    return ::rmdir(path.c_str()) == 0 ? 0 : errno;
}

int renameFile(const std::string& from, const std::string& to) {
    return ::rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
}

std::string md5Digest(const void* data, std::size_t size) {
    MD5Context md5;
    md5.Add(data, size);
    unsigned char digest[16];
    md5.Finish(digest);
    std::string text;
    // Two digits and the terminating NUL. The zero padding keeps the length at 32: byte 10 becomes
    // "0a", not "a".
    char digits[3];
    for (unsigned char byte : digest) {
        std::snprintf(digits, sizeof digits, "%02x", byte);
        text += digits;
    }
    return text;
}

}  // namespace QXL
