/*
 * Marks a container's mount with a locked file, and cleans up marks whose holder is gone. The
 * flock, not the file, says that a holder lives: the kernel drops it when the holder's process
 * ends, which leaves a file that can be locked again. Take creates and locks the mark, and Release
 * gives it up. UndoStaleSnapshotMount locks a left-behind mark, unmounts the container if its
 * record says mounted, then removes the file. SnapshotMountMarks lists marks by name, held or not.
 */
#include "platform/container/snapshot/mount_mark.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "platform/container/locks/env_lock.h"
#include "platform/container/registry/registry.h"
#include "platform/container/runner/exec.h"

namespace ContainerPlatform {

namespace {

constexpr char kMarkSuffix[] = ".snapmount";
constexpr int kUnmountTimeoutMs = 80000;

// True when fd is still the file at path (nobody removed or replaced the
// mark between its open and its flock).
bool StillAtPath(int fd, const std::string& path) {
    struct stat opened {};
    struct stat named {};
    // An unlinked file can still be locked through its descriptor, yet the next taker would create
    // and lock a new one. Equal device and inode rule that out.
    return ::fstat(fd, &opened) == 0 && ::lstat(path.c_str(), &named) == 0 && opened.st_dev == named.st_dev &&
           opened.st_ino == named.st_ino;
}

}  // namespace

std::string SnapshotMountMarkPath(unsigned veid) {
    return QXA::LockFolder() + "/" + std::to_string(veid) + kMarkSuffix;
}

SnapshotMountMark::~SnapshotMountMark() {
    Release();
}

int SnapshotMountMark::Take(unsigned veid) {
    Release();
    const std::string path = SnapshotMountMarkPath(veid);
    std::error_code made;
    std::filesystem::create_directories(QXA::LockFolder(), made);
    if (made)
        return made.value();
    // A mark removed by an undo between our open and our flock is made again.
    for (int attempt = 0; attempt < 8; ++attempt) {
        const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (fd < 0)
            return errno;
        if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
            // EBUSY means that another descriptor holds the mark; EAGAIN is left to mean that all
            // eight tries lost the file.
            const int failure = errno == EWOULDBLOCK ? EBUSY : errno;
            ::close(fd);
            return failure;
        }
        if (!StillAtPath(fd, path)) {
            ::close(fd);
            continue;
        }
        const std::string note = std::to_string(::getpid()) + "\n";
        // The file is cut first because a left-behind mark may hold a longer number: 678 written
        // over 12345 would leave a stray 5 on a second line.
        if (::ftruncate(fd, 0) != 0 || ::pwrite(fd, note.data(), note.size(), 0) < 0) {
            // The note is for people; the flock is the mark.
        }
        fd_ = fd;
        path_ = path;
        return 0;
    }
    return EAGAIN;
}

// With keep the file stays but is no longer locked, so a later undo treats it as left behind.
void SnapshotMountMark::Release(bool keep) {
    if (fd_ < 0)
        return;
    // Removed while still held, so an undo never sees it unheld in between.
    if (!keep)
        ::unlink(path_.c_str());
    ::close(fd_);
    fd_ = -1;
    path_.clear();
}

StaleMount UndoStaleSnapshotMount(unsigned veid, std::string* error) {
    const std::string path = SnapshotMountMarkPath(veid);
    const int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) {
        if (errno == ENOENT)
            return StaleMount::kNone;
        *error = path + ": " + std::strerror(errno);
        return StaleMount::kFailed;
    }
    // The lock is held through the unmount and the removal, so a Take for the same container
    // meanwhile gets EBUSY.
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0 || !StillAtPath(fd, path)) {
        ::close(fd);  // a live holder's mount, or a mark just removed
        return StaleMount::kNone;
    }
    ContainerRecord record;
    std::string why;
    const int loaded = LoadContainer(veid, &record, &why);
    // ENOENT is taken as no container to unmount, so only the mark is removed. On other failures
    // the mark stays, and a later call can try again.
    if (loaded != 0 && loaded != ENOENT) {
        *error = why;
        ::close(fd);
        return StaleMount::kFailed;
    }
    StaleMount outcome = StaleMount::kDropped;
    if (loaded == 0 && record.status == kStatusMounted) {
        QXL::ExecutionArgs args;
        for (const char* word : {"/usr/sbin/qxctl", "--skiplock", "umount"})
            args.push_back(word, false);
        args.push_back(std::to_string(veid));
        QXL::HWExec runner;
        if (runner.execWithError(args, 0, kUnmountTimeoutMs) != 0) {
            *error = runner.getOutput(QXL::GenExec::kStderr);
            ::close(fd);
            return StaleMount::kFailed;
        }
        outcome = StaleMount::kUnmounted;
    }
    ::unlink(path.c_str());
    ::close(fd);
    return outcome;
}

std::vector<unsigned> SnapshotMountMarks() {
    std::vector<unsigned> veids;
    std::error_code error;
    const std::string suffix = kMarkSuffix;
    std::filesystem::directory_iterator entry(QXA::LockFolder(), error);
    for (; !error && entry != std::filesystem::directory_iterator(); entry.increment(error)) {
        const std::string name = entry->path().filename().string();
        // With the ten-character suffix, 101.snapmount leaves 101 to parse, while a file named
        // just .snapmount is passed over.
        if (name.size() <= suffix.size() || name.compare(name.size() - suffix.size(), suffix.size(), suffix) != 0)
            continue;
        unsigned veid = 0;
        if (ParseVeid(name.substr(0, name.size() - suffix.size()), &veid))
            veids.push_back(veid);
    }
    return veids;
}

}  // namespace ContainerPlatform
