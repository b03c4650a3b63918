// One sync of a volume in place of many flushes of one's own files.
//
// Making a restored file durable on its own (fdatasync) ends in a flush of
// the device's cache, and a restore of many small files pays one per file:
// on a disk that is most of the restore. A sync of the whole volume
// (syncfs) writes all of them and flushes the cache once, but it also
// writes whatever else is waiting there; on a host where other writers keep
// the volume busy, that wait is the larger one. So:
//
// - Pays() tells whether the system holds little written data besides the
//   callers' own (their bytes added with AddOwn, dropped with DropOwn): the
//   kernel's count of dirty memory (file/unix/dirty_memory.h) minus those,
//   asked at most every kProbeNanoseconds;
// - Sync(volume, file) returns once a sync of the volume that began after the
//   call has ended, with its result. Callers of one volume share the syncs:
//   while one runs, every caller that comes waits for the next, which one of
//   them runs for all (through the file of the caller that has waited
//   longest, so that the sync reports write-back failures since the oldest
//   of their files was opened). A failed sync answers its own callers only.
//   A sync begins at most every kRoundNanoseconds unless kFullRound callers
//   wait: a sync that finds little to write still flushes the device's
//   cache, and back to back they would come nearly one per caller.
//
// One instance for the process (Shared), so that restores running at once
// share their syncs; every member is safe from any thread.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <vector>

#include "common/error.h"
#include "file/file.h"

namespace Archive {

class VolumeSync {
  public:
    // The system's written data not yet on the media, in bytes.
    using DirtyProbe = std::function<Common::Error(long long& bytes)>;

    // Others' written data up to this much does not hold up a sync for long.
    static constexpr long long kQuietBytes = 32ll << 20;
    static constexpr long long kProbeNanoseconds = 2'000'000;
    static constexpr long long kRoundNanoseconds = 2'000'000;
    // As many as the flushing threads (WorkPool::kIoThreads): more do not come.
    static constexpr std::size_t kFullRound = 32;

    explicit VolumeSync(DirtyProbe probe);
    VolumeSync(const VolumeSync&) = delete;
    VolumeSync& operator=(const VolumeSync&) = delete;

    // The process's, over /proc/meminfo.
    static VolumeSync& Shared();
    // Puts probe in place of the current one (a test standing in for the
    // system) and returns that one; the next Pays asks the new one.
    DirtyProbe ReplaceProbe(DirtyProbe probe);

    void AddOwn(long long bytes) noexcept;
    void DropOwn(long long bytes) noexcept;
    // False also when the probe fails: then each file is flushed on its own.
    bool Pays();

    // file: open on volume, good, the caller's until the call returns.
    [[nodiscard]] Common::Error Sync(std::uint64_t volume, file_object& file);

    // Callers waiting in Sync for volume (for tests).
    std::size_t Waiting(std::uint64_t volume);

  private:
    struct Failure {
        std::uint64_t after = 0;    // the tickets after this one ...
        std::uint64_t through = 0;  // ... up to this one were answered by
        Common::Error error;        // this
    };
    struct Volume {
        std::uint64_t issued = 0;  // tickets given to callers
        std::uint64_t synced = 0;  // every ticket up to this one is answered
        bool running = false;
        // The last sync's start, steady clock nanoseconds.
        long long began = 0;
        std::map<std::uint64_t, file_object*> waiting;  // by ticket
        std::vector<Failure> failures;                  // kept while someone waits
    };

    std::mutex probe_lock_;
    DirtyProbe probe_;  // under probe_lock_
    std::atomic<long long> own_{0};
    std::atomic<long long> probed_at_{0};  // steady clock, nanoseconds; 0: never
    std::atomic<bool> pays_{false};
    std::mutex mutex_;
    std::condition_variable synced_;
    std::map<std::uint64_t, Volume> volumes_;
};

}  // namespace Archive
