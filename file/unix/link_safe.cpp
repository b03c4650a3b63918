#include "file/unix/link_safe.h"

#include <sys/stat.h>
#include <sys/time.h>

#include <cerrno>
#include <cstring>

#include "platform/container/container_kernel.h"

namespace {

void MillisecondsToTimeval(std::int64_t ms, timeval& out) {
    out.tv_sec = static_cast<time_t>(ms / 1000);
    out.tv_usec = static_cast<suseconds_t>((ms % 1000) * 1000);
}

}  // namespace

int LinkSafeCalls::SetTimes(const char* path, std::int64_t access_ms,
                            std::int64_t modification_ms) {
    for (;;) {
        switch (Common::atomic_read(times_method_)) {
            case 0: {
                const std::int64_t seconds[2] = {access_ms / 1000, modification_ms / 1000};
                const int result = ContainerPlatform::SetLinkTimes(path, seconds);
                if (result == 0 || errno != ENOSYS) {
                    return result;
                }
                Common::atomic_assign(times_method_, 1);
                Message(" * _lutimes: syscall QX failed\n");
                break;
            }
            case 1: {
                timeval times[2];
                MillisecondsToTimeval(access_ms, times[0]);
                MillisecondsToTimeval(modification_ms, times[1]);
                const int result = ::lutimes(path, times);
                if (result == 0 || errno != ENOSYS) {
                    return result;
                }
                Common::atomic_assign(times_method_, 2);
                Message(" * _lutimes: syscall lutimes failed\n");
                break;
            }
            default: {
                if (IsSymbolikLink(path)) {
                    Message(" * _lutimes: skipped utimes for link\n");
                    return 0;
                }
                timeval times[2];
                MillisecondsToTimeval(access_ms, times[0]);
                MillisecondsToTimeval(modification_ms, times[1]);
                return ::utimes(path, times);
            }
        }
    }
}

int LinkSafeCalls::SetMode(const char* path, unsigned mode) {
    for (;;) {
        switch (Common::atomic_read(mode_method_)) {
            case 0: {
                const int result = ContainerPlatform::SetLinkMode(path, mode);
                if (result == 0 || errno != ENOSYS) {
                    return result;
                }
                Common::atomic_assign(mode_method_, 1);
                Message(" * _lchmod: syscall QX failed\n");
                break;
            }
            case 1: {
                const int result = ContainerPlatform::lchmod(path, mode);
                if (result == 0 || errno != ENOSYS) {
                    return result;
                }
                Common::atomic_assign(mode_method_, 2);
                Message(" * _lchmod: syscall lchmod failed\n");
                break;
            }
            default:
                if (IsSymbolikLink(path)) {
                    // The text is the one the host's logs know.
                    Message(" * _lutimes: skipped chmod for link\n");
                    return 0;
                }
                return ::chmod(path, static_cast<mode_t>(mode));
        }
    }
}

LinkSafeCalls& LinkSafeCalls::Process() {
    // Never destroyed, so that it stays usable while the process exits.
    static LinkSafeCalls* const calls = new LinkSafeCalls(stderr);
    return *calls;
}

void LinkSafeCalls::Message(const char* text) const {
    std::fwrite(text, 1, std::strlen(text), messages_);
    std::fflush(messages_);
}

int _lutimes(const char* path, std::int64_t access_ms, std::int64_t modification_ms) {
    return LinkSafeCalls::Process().SetTimes(path, access_ms, modification_ms);
}

int _lchmod(const char* path, unsigned mode) {
    return LinkSafeCalls::Process().SetMode(path, mode);
}

bool IsSymbolikLink(const char* path) {
    struct stat status;
    return ::lstat(path, &status) == 0 && S_ISLNK(status.st_mode);
}
