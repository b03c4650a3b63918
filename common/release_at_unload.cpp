#include "common/release_at_unload.h"

#include <atomic>
#include <cstddef>

namespace Common {
namespace {

constexpr std::size_t kMaxReleases = 64;

// Built at compile time, so that registering never allocates and works at any
// point of the library's life.
std::atomic<void (*)()> releases[kMaxReleases];
std::atomic<std::size_t> registered{0};

// Priority 102 runs before the release of the per-thread object tables (101):
// a release function may still use its thread's table.
__attribute__((destructor(102))) void RunReleasesAtUnload() {
    std::size_t count = registered.exchange(0);
    if (count > kMaxReleases) {
        count = kMaxReleases;
    }
    while (count > 0) {
        --count;
        if (void (*release)() = releases[count].exchange(nullptr)) {
            release();
        }
    }
}

}  // namespace

void ReleaseAtUnload(void (*release)()) {
    const std::size_t slot = registered.fetch_add(1);
    if (slot < kMaxReleases) {
        releases[slot].store(release);
    }
}

}  // namespace Common
