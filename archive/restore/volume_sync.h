// Whether one sync of a volume may stand for many flushes of one's own files.
//
// Making a restored file durable on its own (fdatasync) ends in a flush of
// the device's cache, and a restore of many small files pays one per file:
// on a disk that is most of the restore. A sync of the whole volume
// (syncfs) writes all of them and flushes the cache once, but it also
// writes whatever else is waiting there; on a host where other writers keep
// the volume busy, that wait is the larger one. Pays() tells whether the
// system holds little written data besides the callers' own (their bytes
// added with AddOwn, dropped with DropOwn once durable): the kernel's count of
// dirty memory (file/unix/dirty_memory.h) minus those, asked at most every
// kProbeNanoseconds. The answer is a hint: either way the files end durable.
//
// One instance for the process (Shared), so that restores running at once
// count each other's data as their own; every member is safe from any thread.
#pragma once

#include <atomic>
#include <functional>
#include <mutex>

#include "common/error.h"

namespace Archive {

class VolumeSync {
  public:
    // The system's written data not yet on the media, in bytes.
    using DirtyProbe = std::function<Common::Error(long long& bytes)>;

    // Others' written data up to this much does not hold up a sync for long.
    static constexpr long long kQuietBytes = 32ll << 20;
    static constexpr long long kProbeNanoseconds = 2'000'000;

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

  private:
    std::mutex probe_lock_;
    DirtyProbe probe_;  // under probe_lock_
    std::atomic<long long> own_{0};
    std::atomic<long long> probed_at_{0};  // steady clock, nanoseconds; 0: never
    std::atomic<bool> pays_{false};
};

}  // namespace Archive
