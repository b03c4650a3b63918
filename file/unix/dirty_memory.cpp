#include "file/unix/dirty_memory.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "file/file_error.h"
#include "file/unix/posix_error.h"

namespace {

// The kB count after "name:" at the start of a line of text; false when the
// line is missing or holds no count.
bool FieldKilobytes(std::string_view text, std::string_view name, long long& kilobytes) {
    std::size_t at = 0;
    for (;;) {
        if (text.compare(at, name.size(), name) == 0 && text.size() > at + name.size() &&
            text[at + name.size()] == ':') {
            break;
        }
        const std::size_t end = text.find('\n', at);
        if (end == std::string_view::npos) {
            return false;
        }
        at = end + 1;
    }
    at += name.size() + 1;
    while (at < text.size() && text[at] == ' ') {
        ++at;
    }
    // Far below a size that could overflow once made bytes: a machine's
    // memory in kB has fewer than 13 digits.
    constexpr int kMaxDigits = 15;
    long long value = 0;
    int digits = 0;
    for (; at < text.size() && text[at] >= '0' && text[at] <= '9'; ++at) {
        if (++digits > kMaxDigits) {
            return false;
        }
        value = value * 10 + (text[at] - '0');
    }
    if (digits == 0) {
        return false;
    }
    kilobytes = value;
    return true;
}

}  // namespace

Common::Error ParseDirtyMemory(std::string_view meminfo, long long& bytes) {
    long long dirty = 0;
    long long writeback = 0;
    if (!FieldKilobytes(meminfo, "Dirty", dirty) ||
        !FieldKilobytes(meminfo, "Writeback", writeback)) {
        return file_error(LINE_TAG, FILE_CORRUPTED);
    }
    bytes = (dirty + writeback) * 1024;
    return Common::Error();
}

Common::Error ReadDirtyMemory(long long& bytes) {
    // The fields sit in the first lines; the whole text is some 1.5 KiB.
    char text[8192];
    const int descriptor = ::open("/proc/meminfo", O_RDONLY | O_CLOEXEC);
    if (descriptor < 0) {
        return PosixFileError(LINE_TAG, FILE_OPEN_ERROR, errno);
    }
    std::size_t size = 0;
    while (size < sizeof(text)) {
        const ssize_t got = ::read(descriptor, text + size, sizeof(text) - size);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got < 0) {
            const int failed = errno;
            ::close(descriptor);
            return PosixFileError(LINE_TAG, FILE_READ_ERROR, failed);
        }
        if (got == 0) {
            break;
        }
        size += static_cast<std::size_t>(got);
    }
    ::close(descriptor);
    return ParseDirtyMemory(std::string_view(text, size), bytes);
}
