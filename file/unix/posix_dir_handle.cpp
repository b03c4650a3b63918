#include "file/unix/posix_dir_handle.h"

#include <unistd.h>

#include <cerrno>

std::shared_ptr<posix_dir_handle> posix_dir_handle::Root(const std::string& path) {
    return std::shared_ptr<posix_dir_handle>(new posix_dir_handle(nullptr, path, path));
}

std::shared_ptr<posix_dir_handle> posix_dir_handle::Child(std::shared_ptr<posix_dir_handle> parent,
                                                          const std::string& name) {
    std::string path = parent->Path();
    if (path != "/") {
        path += '/';
    }
    path += name;
    return std::shared_ptr<posix_dir_handle>(
        new posix_dir_handle(std::move(parent), name, std::move(path)));
}

posix_dir_handle::posix_dir_handle(std::shared_ptr<posix_dir_handle> parent, std::string name,
                                   std::string path)
    : parent_(std::move(parent)), name_(std::move(name)), path_(std::move(path)) {}

posix_dir_handle::~posix_dir_handle() {
    const int descriptor = descriptor_.load(std::memory_order_relaxed);
    if (descriptor >= 0) {
        ::close(descriptor);
    }
}

int posix_dir_handle::Descriptor() {
    int descriptor = descriptor_.load(std::memory_order_acquire);
    if (descriptor >= 0) {
        return descriptor;
    }
    std::lock_guard<std::mutex> lock(open_lock_);
    descriptor = descriptor_.load(std::memory_order_relaxed);
    if (descriptor >= 0) {
        return descriptor;
    }
    constexpr int kFlags = O_PATH | O_DIRECTORY | O_CLOEXEC;
    if (parent_ == nullptr) {
        descriptor = ::open(path_.c_str(), kFlags);
    } else {
        const int parent = parent_->Descriptor();
        if (parent < 0) {
            return -1;  // errno from the parent
        }
        descriptor = ::openat(parent, name_.c_str(), kFlags | O_NOFOLLOW);
    }
    if (descriptor >= 0) {
        descriptor_.store(descriptor, std::memory_order_release);
    }
    return descriptor;
}

bool posix_dir_handle::ReadStatus(struct stat& out) {
    // A folder not held open yet is looked up by its name in its held parent,
    // without following a link, as its open would: one call instead of an
    // open, a status read and a close, so a walk that only compares folders
    // (an unchanged increment's) never opens the ones without subfolders.
    if (parent_ != nullptr && descriptor_.load(std::memory_order_acquire) < 0) {
        const int parent = parent_->Descriptor();
        if (parent < 0 || ::fstatat(parent, name_.c_str(), &out, AT_SYMLINK_NOFOLLOW) != 0) {
            return false;
        }
        if (!S_ISDIR(out.st_mode)) {
            errno = ENOTDIR;  // what the open refuses a link or a file with
            return false;
        }
    } else if (const int descriptor = Descriptor();
               descriptor < 0 || ::fstat(descriptor, &out) != 0) {
        return false;
    }
    if (!has_status_.load(std::memory_order_acquire)) {
        std::lock_guard<std::mutex> lock(open_lock_);
        if (!has_status_.load(std::memory_order_relaxed)) {
            status_ = out;
            has_status_.store(true, std::memory_order_release);
        }
    }
    return true;
}

const struct stat* posix_dir_handle::Status() {
    if (!has_status_.load(std::memory_order_acquire)) {
        struct stat now {};
        if (!ReadStatus(now)) {
            return nullptr;
        }
    }
    return &status_;
}

bool posix_item::At(int& descriptor) const {
    if (folder == nullptr) {
        descriptor = AT_FDCWD;
        return true;
    }
    descriptor = folder->Descriptor();
    return descriptor >= 0;
}

posix_item posix_item::Of(const std::shared_ptr<posix_dir_handle>& handle) {
    if (handle->Parent() == nullptr) {
        return {nullptr, handle->Path()};
    }
    return {handle->Parent(), handle->Name()};
}

std::string posix_item::Path() const {
    if (folder == nullptr) {
        return name;
    }
    if (name == ".") {
        return folder->Path();
    }
    // Built in one allocation: listings ask for an item's path per entry.
    const std::string& base = folder->Path();
    std::string path;
    path.reserve(base.size() + 1 + name.size());
    path += base;
    if (base != "/") {
        path += '/';
    }
    path += name;
    return path;
}
