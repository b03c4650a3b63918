/*
 * Estimates whether syncing the volume is worthwhile and caches the answer briefly. AddOwn and
 * DropOwn keep a running sum of the callers' bytes, which Pays subtracts from what the probe
 * measures. The mutex guards only the probe; the sum and the cached answer are atomics.
 */
#include "archive/restore/volume_sync.h"

#include <chrono>
#include <utility>

#include "file/unix/dirty_memory.h"

namespace Archive {

namespace {

long long SteadyNanoseconds() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

}  // namespace

VolumeSync::VolumeSync(DirtyProbe probe) : probe_(std::move(probe)) {}

VolumeSync& VolumeSync::Shared() {
    static VolumeSync shared(&ReadDirtyMemory);
    return shared;
}

VolumeSync::DirtyProbe VolumeSync::ReplaceProbe(DirtyProbe probe) {
    std::lock_guard<std::mutex> lock(probe_lock_);
    std::swap(probe_, probe);
    probed_at_.store(0, std::memory_order_release);
    return probe;
}

void VolumeSync::AddOwn(long long bytes) noexcept {
    own_.fetch_add(bytes > 0 ? bytes : 0, std::memory_order_relaxed);
}

void VolumeSync::DropOwn(long long bytes) noexcept {
    own_.fetch_sub(bytes > 0 ? bytes : 0, std::memory_order_relaxed);
}

bool VolumeSync::Pays() {
    const long long now = SteadyNanoseconds();
    const long long at = probed_at_.load(std::memory_order_acquire);
    if (at != 0 && now - at < kProbeNanoseconds) {
        return pays_.load(std::memory_order_relaxed);
    }
    // Callers that come together may each probe; the answer is a hint.
    long long dirty = 0;
    Common::Error error;
    {
        std::lock_guard<std::mutex> lock(probe_lock_);
        error = probe_(dirty);
    }
    // With 50 MiB dirty, 20 MiB of it own, 30 MiB remain, within the 32 MiB limit: true. With 10
    // MiB own, 40 MiB remain: false.
    const bool pays =
        error.Code() == 0 && dirty - own_.load(std::memory_order_relaxed) <= kQuietBytes;
    pays_.store(pays, std::memory_order_relaxed);
    // Stored after pays_ with release order, so a thread that loads this time also sees its
    // answer.
    probed_at_.store(now, std::memory_order_release);
    return pays;
}

}  // namespace Archive
