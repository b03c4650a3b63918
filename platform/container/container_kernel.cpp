/*
 * Routes three path calls through replaceable function pointers, each held in its own atomic. A
 * call loads the current pointer and runs it, so a swap made by SetHooks takes effect from the
 * next call. The pointers start at the defaults and are never null, because SetHooks puts the
 * default in place of a null member.
 */
#include "platform/container/container_kernel.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <atomic>
#include <cerrno>

namespace ContainerPlatform {
namespace {

int AbsentSetLinkTimes(const char*, const std::int64_t*) {
    errno = ENOSYS;
    return -1;
}

int AbsentSetLinkMode(const char*, unsigned) {
    errno = ENOSYS;
    return -1;
}

int PlatformLchmod(const char* path, unsigned mode) {
    if (::fchmodat(AT_FDCWD, path, static_cast<mode_t>(mode), AT_SYMLINK_NOFOLLOW) == 0) {
        return 0;
    }
    // Saved at once, because lstat may overwrite errno and the caller must get the error of
    // fchmodat.
    const int error = errno;
    struct stat status;
    // The path must really be a link: the same error on a regular file is still reported.
    if (error == EOPNOTSUPP && ::lstat(path, &status) == 0 && S_ISLNK(status.st_mode)) {
        return 0;
    }
    errno = error;
    return -1;
}

std::atomic<int (*)(const char*, const std::int64_t*)> g_set_link_times{AbsentSetLinkTimes};
std::atomic<int (*)(const char*, unsigned)> g_set_link_mode{AbsentSetLinkMode};
std::atomic<int (*)(const char*, unsigned)> g_lchmod{PlatformLchmod};

}  // namespace

int SetLinkTimes(const char* path, const std::int64_t times[2]) {
    return g_set_link_times.load()(path, times);
}

int SetLinkMode(const char* path, unsigned mode) {
    return g_set_link_mode.load()(path, mode);
}

int lchmod(const char* path, unsigned mode) {
    return g_lchmod.load()(path, mode);
}

Hooks DefaultHooks() noexcept {
    return Hooks{AbsentSetLinkTimes, AbsentSetLinkMode, PlatformLchmod};
}

Hooks SetHooks(const Hooks& hooks) noexcept {
    // The returned set has no null members, so passing it back to SetHooks restores the earlier
    // functions.
    const Hooks defaults = DefaultHooks();
    Hooks previous;
    previous.set_link_times = g_set_link_times.exchange(
        hooks.set_link_times != nullptr ? hooks.set_link_times : defaults.set_link_times);
    previous.set_link_mode = g_set_link_mode.exchange(
        hooks.set_link_mode != nullptr ? hooks.set_link_mode : defaults.set_link_mode);
    previous.lchmod = g_lchmod.exchange(hooks.lchmod != nullptr ? hooks.lchmod : defaults.lchmod);
    return previous;
}

}  // namespace ContainerPlatform
