/*
 * Sets the times or mode of one item by trying three calls in turn, remembering in the instance
 * which one this kernel answers. Each setter keeps its own method number: ENOSYS moves it on and
 * the same call tries again, so the caller sees only the last answer and later calls start where
 * that one ended. The free functions share one process-wide instance, so what one caller learns
 * spares the others the same failures.
 */
#include "file/unix/link_safe.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <string>

#include "common/event_log.h"
#include "common/release_at_unload.h"
#include "file/unix/posix_time.h"
#include "platform/container/container_kernel.h"

namespace {

// The module number of the file layer's events.
constexpr unsigned kFileModule = 4;

// A path that reaches name inside the folder held by the descriptor, for calls
// that take a path only. The descriptor's magic link leads to that very folder.
std::string PathAt(int folder, const char* name) {
    // AT_FDCWD is a special value, not an open descriptor, so /proc/self/fd has no entry for it;
    // name is already a usable path.
    if (folder == AT_FDCWD) {
        return name;
    }
    // The longest text is 14 characters, 10 digits, a slash and the closing zero, 26 bytes in all,
    // so nothing is cut off.
    char prefix[32];
    std::snprintf(prefix, sizeof prefix, "/proc/self/fd/%d/", folder);
    return prefix + std::string(name);
}

// Whole seconds, as the container kernel's call takes them (rounded down, so a
// time before 1970 does not move forwards).
std::int64_t Seconds(std::int64_t ms) {
    return static_cast<std::int64_t>(posix_time::Split(ms).seconds);
}

}  // namespace

LinkSafeCalls::LinkSafeCalls()
    : notices_([](const char* text) { Common::Event(Common::EventDebug, kFileModule, 0, text); }) {}

LinkSafeCalls::LinkSafeCalls(notice_sink notices) : notices_(std::move(notices)) {}

// A case that meets ENOSYS breaks out of the switch, not the loop, so the number is read again.
// Where both first methods are lacking, the first call goes through 0, 1 and 2; the next starts at
// 2.
int LinkSafeCalls::SetTimes(int folder, const char* name, std::int64_t access_ms,
                            std::int64_t modification_ms) {
    const timespec times[2] = {posix_time::ToTimespec(access_ms),
                               posix_time::ToTimespec(modification_ms)};
    for (;;) {
        switch (Common::atomic_read(times_method_)) {
            case 0: {
                const std::int64_t seconds[2] = {Seconds(access_ms), Seconds(modification_ms)};
                const int result =
                    ContainerPlatform::SetLinkTimes(PathAt(folder, name).c_str(), seconds);
                // errno counts only after a failure. An error such as ENOENT concerns the item,
                // not the method, so it goes back to the caller and the number stays.
                if (result == 0 || errno != ENOSYS) {
                    return result;
                }
                Common::atomic_assign(times_method_, 1);
                Notice(" * _lutimes: syscall QX failed");
                break;
            }
            case 1: {
                // Takes the folder's descriptor as it is, without a /proc path, and the full times
                // instead of whole seconds.
                const int result = ::utimensat(folder, name, times, AT_SYMLINK_NOFOLLOW);
                if (result == 0 || errno != ENOSYS) {
                    return result;
                }
                Common::atomic_assign(times_method_, 2);
                Notice(" * _lutimes: syscall lutimes failed");
                break;
            }
            default:
                // With flag 0 utimensat would change the link's target. If the status cannot be
                // read the answer is false, and utimensat is left to report the error.
                if (IsSymbolikLinkAt(folder, name)) {
                    Notice(" * _lutimes: skipped utimes for link");
                    return 0;
                }
                return ::utimensat(folder, name, times, 0);
        }
    }
}

int LinkSafeCalls::SetMode(int folder, const char* name, unsigned mode) {
    for (;;) {
        switch (Common::atomic_read(mode_method_)) {
            case 0: {
                const int result =
                    ContainerPlatform::SetLinkMode(PathAt(folder, name).c_str(), mode);
                if (result == 0 || errno != ENOSYS) {
                    return result;
                }
                Common::atomic_assign(mode_method_, 1);
                Notice(" * _lchmod: syscall QX failed");
                break;
            }
            case 1: {
                // lchmod has no folder argument, so unlike case 1 of SetTimes this one needs
                // PathAt too.
                const int result = ContainerPlatform::lchmod(PathAt(folder, name).c_str(), mode);
                if (result == 0 || errno != ENOSYS) {
                    return result;
                }
                Common::atomic_assign(mode_method_, 2);
                Notice(" * _lchmod: syscall lchmod failed");
                break;
            }
            default:
                if (IsSymbolikLinkAt(folder, name)) {
                    // The text is the one the host's logs know.
                    Notice(" * _lutimes: skipped chmod for link");
                    return 0;
                }
                return ::fchmodat(folder, name, static_cast<mode_t>(mode), 0);
        }
    }
}

LinkSafeCalls& LinkSafeCalls::Process() {
    // Kept past the static destructors, so that it stays usable while the
    // process exits; freed when the library unloads.
    static LinkSafeCalls* const calls = [] {
        static LinkSafeCalls* made = nullptr;
        made = new LinkSafeCalls();
        Common::ReleaseAtUnload([] { delete made; });
        return made;
    }();
    return *calls;
}

void LinkSafeCalls::Notice(const char* text) const {
    const int saved = errno;  // the callers' answers carry errno
    // Calling an empty std::function throws, so an instance without a sink stays silent.
    if (notices_) {
        notices_(text);
    }
    errno = saved;
}

int _lutimes(const char* path, std::int64_t access_ms, std::int64_t modification_ms) {
    return LinkSafeCalls::Process().SetTimes(path, access_ms, modification_ms);
}

int _lchmod(const char* path, unsigned mode) {
    return LinkSafeCalls::Process().SetMode(path, mode);
}

int _lutimesat(int folder, const char* name, std::int64_t access_ms, std::int64_t modification_ms) {
    return LinkSafeCalls::Process().SetTimes(folder, name, access_ms, modification_ms);
}

int _lchmodat(int folder, const char* name, unsigned mode) {
    return LinkSafeCalls::Process().SetMode(folder, name, mode);
}

bool IsSymbolikLink(const char* path) {
    return IsSymbolikLinkAt(AT_FDCWD, path);
}

bool IsSymbolikLinkAt(int folder, const char* name) {
    struct stat status;
    // False covers both an item that is no link and one whose status cannot be read.
    return ::fstatat(folder, name, &status, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(status.st_mode);
}
