// Link-safe time and mode setters: restore changes the item itself, never the
// target of a symbolic link.
//
// Each setter tries, in this order, the container kernel's own system call, the
// next method (a time setter that does not follow links / the container
// platform's lchmod), and finally the plain call that follows links, which it
// skips for a link. A method is left behind for good, with one notice, only
// when it answers ENOSYS; any other answer is returned as it is.
//
// Items are named as the *at calls name them: a name inside a folder held open
// (its descriptor), or a path with AT_FDCWD. The container calls take a path
// only; they are given the name through the folder's descriptor
// ("/proc/self/fd/N/name"), so they too reach the item in that very folder.
//
// The notices (" * _lchmod: syscall QX failed" and the like) only say which
// method this kernel offers: they are debug events of the file layer (module
// 4), shown when the trace level lets debug events through, never written to
// standard error by themselves.
#pragma once

#include <fcntl.h>

#include <cstdint>
#include <functional>

#include "common/atomic.h"

class LinkSafeCalls {
  public:
    // Receives each notice, without a line feed.
    using notice_sink = std::function<void(const char* text)>;

    // Notices become debug events (see above).
    LinkSafeCalls();
    explicit LinkSafeCalls(notice_sink notices);
    LinkSafeCalls(const LinkSafeCalls&) = delete;
    LinkSafeCalls& operator=(const LinkSafeCalls&) = delete;

    // Sets the access and modification times (milliseconds since 1970, before
    // 1970 too) of the item name in the folder (AT_FDCWD: name is a path).
    // 0, or -1 with errno.
    int SetTimes(int folder, const char* name, std::int64_t access_ms,
                 std::int64_t modification_ms);
    int SetTimes(const char* path, std::int64_t access_ms, std::int64_t modification_ms) {
        return SetTimes(AT_FDCWD, path, access_ms, modification_ms);
    }
    // Sets the mode of the item itself. 0, or -1 with errno.
    int SetMode(int folder, const char* name, unsigned mode);
    int SetMode(const char* path, unsigned mode) { return SetMode(AT_FDCWD, path, mode); }

    // The instance behind _lutimes and _lchmod.
    static LinkSafeCalls& Process();

  private:
    void Notice(const char* text) const;

    notice_sink notices_;
    // 0: the container kernel's call, 1: the next method, 2: the plain call.
    Common::atomic_int64 times_method_{0};
    Common::atomic_int64 mode_method_{0};
};

// LinkSafeCalls::Process().SetTimes / SetMode.
int _lutimes(const char* path, std::int64_t access_ms, std::int64_t modification_ms);
int _lchmod(const char* path, unsigned mode);
int _lutimesat(int folder, const char* name, std::int64_t access_ms, std::int64_t modification_ms);
int _lchmodat(int folder, const char* name, unsigned mode);

// True when lstat succeeds and reports a symbolic link.
bool IsSymbolikLink(const char* path);
// The same for a name in a folder held open (AT_FDCWD: a path).
bool IsSymbolikLinkAt(int folder, const char* name);
