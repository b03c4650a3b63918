#include "archive/restore/volume_sync.h"

#include <chrono>
#include <utility>

#include "file/ioctl_requests.h"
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
    const bool pays =
        error.Code() == 0 && dirty - own_.load(std::memory_order_relaxed) <= kQuietBytes;
    pays_.store(pays, std::memory_order_relaxed);
    probed_at_.store(now, std::memory_order_release);
    return pays;
}

Common::Error VolumeSync::Sync(std::uint64_t volume, file_object& file) {
    std::unique_lock<std::mutex> lock(mutex_);
    Volume& state = volumes_[volume];  // stays: map nodes do not move
    const std::uint64_t ticket = ++state.issued;
    state.waiting.emplace(ticket, &file);
    while (state.synced < ticket) {
        if (state.running) {
            synced_.wait(lock);
            continue;
        }
        const long long now = SteadyNanoseconds();
        const std::size_t unanswered = static_cast<std::size_t>(state.issued - state.synced);
        if (now - state.began < kRoundNanoseconds && unanswered < kFullRound) {
            synced_.wait_for(lock, std::chrono::nanoseconds(state.began + kRoundNanoseconds - now));
            continue;
        }
        state.began = now;
        // This caller runs the next sync for everyone waiting now, through
        // the file of the one that has waited longest. Among those not
        // answered yet: an answered one may return and close its file now.
        state.running = true;
        const std::uint64_t after = state.synced;
        const std::uint64_t through = state.issued;
        file_object& through_file = *state.waiting.upper_bound(after)->second;
        lock.unlock();
        sync_volume_ioctl request;
        through_file.IOCTL(request);
        Common::Error error = through_file.Bad() ? through_file.GetError() : Common::Error();
        lock.lock();
        state.running = false;
        state.synced = through;
        if (error.Code() != 0) {
            state.failures.push_back(Failure{after, through, std::move(error)});
        }
        synced_.notify_all();
    }
    state.waiting.erase(ticket);
    Common::Error answer;
    for (const Failure& failure : state.failures) {
        if (ticket > failure.after && ticket <= failure.through) {
            answer = failure.error;
            break;
        }
    }
    if (state.waiting.empty()) {
        // No one left whom a kept failure answers.
        state.failures.clear();
    }
    return answer;
}

std::size_t VolumeSync::Waiting(std::uint64_t volume) {
    std::lock_guard<std::mutex> lock(mutex_);
    const auto found = volumes_.find(volume);
    return found == volumes_.end() ? 0 : found->second.waiting.size();
}

}  // namespace Archive
