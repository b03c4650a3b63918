// Stand-in for what the file layer uses of the container kernel and the
// container platform:
//  - system call 510: set a path's access and modification times (whole
//    seconds) without following a link;
//  - system call 509: set a path's mode without following a link;
//  - the platform's lchmod.
//
// A stock kernel does not have the two system calls, so by default they answer
// -1 with errno ENOSYS without issuing anything, and the file layer falls back
// to the C library. The platform's lchmod is fchmodat(..., AT_SYMLINK_NOFOLLOW);
// Linux keeps no mode on a symbolic link, so a link's "not supported" answer
// counts as success.
//
// Tests install fakes through SetHooks to reach the other branches.
#pragma once

#include <cstdint>

namespace ContainerPlatform {

// Each returns 0, or -1 with errno set.
struct Hooks {
    // times[0] access seconds, times[1] modification seconds.
    int (*set_link_times)(const char* path, const std::int64_t times[2]);
    int (*set_link_mode)(const char* path, unsigned mode);
    int (*lchmod)(const char* path, unsigned mode);
};

// System call 510.
int SetLinkTimes(const char* path, const std::int64_t times[2]);
// System call 509.
int SetLinkMode(const char* path, unsigned mode);
// The platform's lchmod.
int lchmod(const char* path, unsigned mode);

// The stand-in's own behaviour, described above.
Hooks DefaultHooks() noexcept;
// Installs hooks (a null member keeps the default of that call) and returns
// the ones they replace. Safe to call while other threads use the calls.
Hooks SetHooks(const Hooks& hooks) noexcept;

}  // namespace ContainerPlatform
