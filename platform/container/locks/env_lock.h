// The platform's container locks. Backups, restores and the platform's own
// programs may run in several processes at once, so the locks are flock()s on
// files below the platform root (/var/lock/qx/): they hold across processes,
// and the kernel drops them when their holder ends, killed or not, so a
// crashed agent never leaves a container locked. Two lock objects in one
// process exclude each other too (each opens the file anew).
//
//   QXAEnvLock(N, kind)   /var/lock/qx/N.lck; never waits: a container held
//                         by somebody else is an error naming the holder's
//                         process and lock kind (15 backup, 16 restore).
//   QXAEnvConfigLock      /var/lock/qx/config-EID.lck; waits for the holder,
//                         since it only guards short edits of a
//                         container's configuration.
#pragma once

#include <string>

namespace QXA {

class QXAEnvLock {
public:
    QXAEnvLock(unsigned veid, unsigned kind);
    ~QXAEnvLock();
    QXAEnvLock(const QXAEnvLock&) = delete;
    QXAEnvLock& operator=(const QXAEnvLock&) = delete;

    // 0, or -1 with the agent's last-error text set.
    [[nodiscard]] int lock();
    // 0; does nothing when not held.
    int unlock();
    bool held() const { return fd_ >= 0; }
    unsigned veid() const { return veid_; }

private:
    unsigned veid_;
    unsigned kind_;
    int fd_ = -1;
};

class QXAEnvConfigLock {
public:
    QXAEnvConfigLock() = default;
    ~QXAEnvConfigLock();
    QXAEnvConfigLock(const QXAEnvConfigLock&) = delete;
    QXAEnvConfigLock& operator=(const QXAEnvConfigLock&) = delete;

    // eid: the container's GUID text (hex digits, '-', braces; at most 64
    // characters, since it becomes part of a file name). 0, or -1 with the
    // last-error text set.
    [[nodiscard]] int lock(const std::string& eid);
    int unlock();
    bool held() const { return fd_ >= 0; }

private:
    int fd_ = -1;
};

// The folder of the lock files, below the platform root.
std::string LockFolder();

}  // namespace QXA
