// Link-safe time and mode setters: restore changes the item itself, never the
// target of a symbolic link.
//
// Each setter tries, in this order, the container kernel's own system call, the
// next method (lutimes / the container platform's lchmod), and finally the
// plain call that follows links, which it skips for a link. A method is left
// behind for good, with one line on the message stream, only when it answers
// ENOSYS; any other answer is returned as it is.
#pragma once

#include <cstdint>
#include <cstdio>

#include "common/atomic.h"

class LinkSafeCalls {
  public:
    // messages receives the fallback lines (standard error for the process).
    explicit LinkSafeCalls(std::FILE* messages) noexcept : messages_(messages) {}
    LinkSafeCalls(const LinkSafeCalls&) = delete;
    LinkSafeCalls& operator=(const LinkSafeCalls&) = delete;

    // Sets the access and modification times (milliseconds since 1970) of the
    // path itself. 0, or -1 with errno.
    int SetTimes(const char* path, std::int64_t access_ms, std::int64_t modification_ms);
    // Sets the mode of the path itself. 0, or -1 with errno.
    int SetMode(const char* path, unsigned mode);

    // The instance behind _lutimes and _lchmod.
    static LinkSafeCalls& Process();

  private:
    void Message(const char* text) const;

    std::FILE* messages_;
    // 0: the container kernel's call, 1: the next method, 2: the plain call.
    Common::atomic_int64 times_method_{0};
    Common::atomic_int64 mode_method_{0};
};

// LinkSafeCalls::Process().SetTimes / SetMode.
int _lutimes(const char* path, std::int64_t access_ms, std::int64_t modification_ms);
int _lchmod(const char* path, unsigned mode);

// True when lstat succeeds and reports a symbolic link.
bool IsSymbolikLink(const char* path);
