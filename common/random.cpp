/*
 * Tries its sources one after another, each reporting success so that the next runs only after a
 * failure. Each source starts again at the first byte, so whatever a failed one had written is
 * overwritten, and a size of 0 succeeds at once without a system call.
 */
#include "common/random.h"

#include <fcntl.h>
#include <sys/random.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <mutex>

namespace Common {

namespace {

bool FromGetrandom(unsigned char* out, unsigned size) {
    while (size > 0) {
        const ssize_t got = getrandom(out, size, 0);
        if (got < 0) {
            // Interrupted before any byte was delivered, so the same request is repeated; other
            // errors hand over to the next source.
            if (errno == EINTR)
                continue;
            return false;
        }
        // A call may deliver less than asked: after 256 of 1000 bytes, the next round requests 744
        // at out + 256.
        out += got;
        size -= static_cast<unsigned>(got);
    }
    return true;
}

// Opened once, close-on-exec, kept for the life of the process.
int UrandomDescriptor() {
    // A failed open is kept as well: later calls see the same -1 and do not try again.
    static const int fd = ::open("/dev/urandom", O_RDONLY | O_CLOEXEC);
    return fd;
}

bool FromUrandom(unsigned char* out, unsigned size) {
    const int fd = UrandomDescriptor();
    if (fd < 0)
        return false;
    while (size > 0) {
        const ssize_t got = ::read(fd, out, size);
        if (got < 0 && errno == EINTR)
            continue;
        // End of file counts as failure too, since a read of 0 bytes would repeat this loop
        // forever.
        if (got <= 0)
            return false;
        out += got;
        size -= static_cast<unsigned>(got);
    }
    return true;
}

// Last resort: repeats for processes started in the same second.
void FromCLibrary(unsigned char* out, unsigned size) {
    static std::once_flag seeded;
    static std::mutex lock;  // rand() keeps hidden state
    std::call_once(seeded, [] { std::srand(static_cast<unsigned>(std::time(nullptr))); });
    std::lock_guard<std::mutex> guard(lock);
    for (unsigned i = 0; i < size; ++i)
        out[i] = static_cast<unsigned char>(std::rand());
}

}  // namespace

void Randomize(void* buffer, unsigned size) {
    auto* out = static_cast<unsigned char*>(buffer);
    if (FromGetrandom(out, size) || FromUrandom(out, size))
        return;
    FromCLibrary(out, size);
}

}  // namespace Common
