/*
 * Takes advisory flock() locks on files below LockFolder(), one class locking container numbers
 * and one locking configuration EIDs. Both lock() methods build a path, have OpenLockFile create
 * the missing folders and the file, and store the descriptor in fd_ only once the lock is held, so
 * fd_ >= 0 is the one sign of ownership. The lock lasts as long as that descriptor stays open:
 * unlock() closes it, and the destructors call unlock(). The container lock also keeps a note of
 * its holder in the file, which a refused caller reads for its error text.
 */
#include "platform/container/locks/env_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/agent/last_error.h"
#include "platform/container/platform_root.h"

namespace QXA {
namespace {

// mkdir() makes one level at a time, so the loop tries /var, then /var/lock, then /var/lock/qx,
// each below the platform root. A level that exists gives EEXIST and is passed over; any other
// errno is returned.
int MakeLockFolder() {
    std::string path;
    const std::string folder = LockFolder();
    std::size_t pos = 0;
    while (pos < folder.size()) {
        std::size_t next = folder.find('/', pos + 1);
        if (next == std::string::npos) {
            next = folder.size();
        }
        path = folder.substr(0, next);
        if (!path.empty() && ::mkdir(path.c_str(), 0755) != 0 && errno != EEXIST) {
            return errno;
        }
        pos = next;
    }
    return 0;
}

int OpenLockFile(const std::string& path) {
    if (const int failure = MakeLockFolder(); failure != 0) {
        // Callers print strerror(errno) after -1, so the folder's failure is put where open()
        // would leave its own.
        errno = failure;
        return -1;
    }
    return ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644);
}

// What the holder wrote into the lock file ("pid kind"), bounded.
std::string HolderText(int fd) {
    char buffer[64];
    // A refused caller may read before the holder has written its note or after it was emptied;
    // got is then 0.
    const ssize_t got = ::pread(fd, buffer, sizeof(buffer) - 1, 0);
    if (got <= 0) {
        return "unknown";
    }
    std::string text(buffer, static_cast<std::size_t>(got));
    for (char& c : text) {
        if (c < '0' || c > '9') {
            c = ' ';
        }
    }
    return text;
}

void WriteHolder(int fd, unsigned kind) {
    // The old text is cut first, since a shorter note written over a longer one would leave the
    // tail of the old one behind.
    const std::string text = std::to_string(::getpid()) + " " + std::to_string(kind) + "\n";
    if (::ftruncate(fd, 0) == 0 && ::pwrite(fd, text.data(), text.size(), 0) < 0) {
        // The note is for people; the lock itself holds without it.
    }
}

bool IsEidText(const std::string& eid) {
    if (eid.empty() || eid.size() > 64) {
        return false;
    }
    for (const char c : eid) {
        const bool hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
        if (!hex && c != '-' && c != '{' && c != '}') {
            return false;
        }
    }
    return true;
}

}  // namespace

std::string LockFolder() {
    return ContainerPlatform::HostPath("/var/lock/qx");
}

QXAEnvLock::QXAEnvLock(unsigned veid, unsigned kind) : veid_(veid), kind_(kind) {}

QXAEnvLock::~QXAEnvLock() {
    unlock();
}

int QXAEnvLock::lock() {
    if (fd_ >= 0) {
        QXL::setErrorMessage("Container %u is already locked by this object", veid_);
        return -1;
    }
    const std::string path = LockFolder() + "/" + std::to_string(veid_) + ".lck";
    const int fd = OpenLockFile(path);
    if (fd < 0) {
        QXL::setErrorMessage("Cannot open the lock of container %u: %s", veid_, std::strerror(errno));
        return -1;
    }
    while (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        if (errno == EINTR) {
            continue;
        }
        const int failure = errno;
        if (failure == EWOULDBLOCK) {
            const std::string holder = HolderText(fd);
            QXL::setErrorMessage("Container %u is locked (pid and kind: %s)", veid_, holder.c_str());
        } else {
            QXL::setErrorMessage("Cannot lock container %u: %s", veid_, std::strerror(failure));
        }
        ::close(fd);
        return -1;
    }
    WriteHolder(fd, kind_);
    fd_ = fd;
    return 0;
}

// The file itself stays: if it were removed, one process could lock the old file while another
// locks a new one of the same name.
int QXAEnvLock::unlock() {
    if (fd_ >= 0) {
        // Emptied first so that the file never names a holder that is gone.
        if (::ftruncate(fd_, 0) != 0) {
            // Only the note stays; closing still releases the lock.
        }
        ::close(fd_);
        fd_ = -1;
    }
    return 0;
}

QXAEnvConfigLock::~QXAEnvConfigLock() {
    unlock();
}

int QXAEnvConfigLock::lock(const std::string& eid) {
    if (fd_ >= 0) {
        QXL::setErrorMessage("Configuration lock already held by this object");
        return -1;
    }
    if (!IsEidText(eid)) {
        QXL::setErrorMessage("Invalid container EID for the configuration lock");
        return -1;
    }
    // The prefix keeps the two kinds apart: an EID text of "100" gives config-100.lck, never
    // container 100's own 100.lck.
    const std::string path = LockFolder() + "/config-" + eid + ".lck";
    const int fd = OpenLockFile(path);
    if (fd < 0) {
        QXL::setErrorMessage("Cannot open the configuration lock: %s", std::strerror(errno));
        return -1;
    }
    while (::flock(fd, LOCK_EX) != 0) {
        if (errno == EINTR) {
            continue;
        }
        QXL::setErrorMessage("Cannot take the configuration lock: %s", std::strerror(errno));
        ::close(fd);
        return -1;
    }
    fd_ = fd;
    return 0;
}

int QXAEnvConfigLock::unlock() {
    if (fd_ >= 0) {
        ::close(fd_);
        fd_ = -1;
    }
    return 0;
}

}  // namespace QXA
