/*
 * Opens, creates and clears items on the local disk through folder descriptors, so that a link put
 * in the way is refused or removed instead of followed. Functions return 0 or an errno value, and
 * hand over a descriptor only on success. A caller typically splits a path, opens its folder part,
 * then works on the last name relative to that descriptor.
 */
#include "plugins/QXABackupCompat91/lister/no_follow_fs.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace QXA::Jqr91 {

namespace {

// O_NOFOLLOW guards only the last component of a path, which is why folders are opened one
// component at a time.
constexpr int kFolderFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

}  // namespace

// The old descriptor is closed before the new one is taken; the self check keeps an object from
// closing the descriptor it is about to keep.
UniqueFd& UniqueFd::operator=(UniqueFd&& other) noexcept {
    if (this != &other) {
        if (fd_ >= 0)
            ::close(fd_);
        fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
}

UniqueFd::~UniqueFd() {
    if (fd_ >= 0)
        ::close(fd_);
}

int OpenFolderNoFollow(const std::string& path, bool make, mode_t mode, UniqueFd& out) {
    if (path.empty())
        return ENOENT;
    UniqueFd current(::open(path[0] == '/' ? "/" : ".", kFolderFlags));
    if (!current.valid())
        return errno;
    std::size_t start = 0;
    while (start < path.size()) {
        std::size_t end = path.find('/', start);
        if (end == std::string::npos)
            end = path.size();
        const std::string part = path.substr(start, end - start);
        start = end + 1;
        // Skips the empty parts that a leading, doubled or trailing "/" gives. A ".." is not
        // skipped: it is opened like any other name.
        if (part.empty() || part == ".")
            continue;
        UniqueFd next(::openat(current.get(), part.c_str(), kFolderFlags));
        if (!next.valid() && errno == ENOENT && make) {
            // EEXIST means someone else made the item meanwhile; the open that follows decides
            // whether it is a folder.
            if (::mkdirat(current.get(), part.c_str(), mode) != 0 && errno != EEXIST)
                return errno;
            // next holds no descriptor here, so the assignment closes nothing and the errno of a
            // failed openat survives for the check below.
            next = UniqueFd(::openat(current.get(), part.c_str(), kFolderFlags));
        }
        if (!next.valid())
            return errno;
        current = std::move(next);
    }
    out = std::move(current);
    return 0;
}

bool SplitLastComponent(const std::string& path, std::string& folder, std::string& name) {
    // "/a/b//" gives "/a" and "b", "/b" gives "/" and "b", and "b" gives "." and "b". "/" keeps
    // its slash, so its name is empty and the result is false.
    std::string trimmed = path;
    while (trimmed.size() > 1 && trimmed.back() == '/')
        trimmed.pop_back();
    const std::size_t slash = trimmed.rfind('/');
    if (slash == std::string::npos) {
        folder = ".";
        name = trimmed;
    } else {
        folder = slash == 0 ? "/" : trimmed.substr(0, slash);
        name = trimmed.substr(slash + 1);
    }
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos;
}

int ClearForItem(int folder, const std::string& name) {
    struct stat status {};
    if (::fstatat(folder, name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0)
        return errno == ENOENT ? 0 : errno;
    if (S_ISDIR(status.st_mode))
        return EISDIR;
    // An item that vanished after the check counts as cleared.
    return ::unlinkat(folder, name.c_str(), 0) == 0 || errno == ENOENT ? 0 : errno;
}

int MakeChildFolder(int folder, const std::string& name, mode_t mode, UniqueFd& out) {
    struct stat status {};
    // A failed status check is not reported here: if the name is missing, mkdirat makes it, and
    // other troubles show up in the calls below.
    if (::fstatat(folder, name.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0 &&
        !S_ISDIR(status.st_mode)) {
        if (::unlinkat(folder, name.c_str(), 0) != 0 && errno != ENOENT)
            return errno;
    }
    if (::mkdirat(folder, name.c_str(), mode) != 0 && errno != EEXIST)
        return errno;
    UniqueFd opened(::openat(folder, name.c_str(), kFolderFlags));
    if (!opened.valid())
        return errno;
    out = std::move(opened);
    return 0;
}

}  // namespace QXA::Jqr91
