// An ext2, ext3 or ext4 file system opened read-only over a sector device.
//
// Why: a stored partition (an image stream) or a device is browsed and
// checked where it lies, without copying it anywhere or asking the kernel to
// mount it. Debian's libext2fs parses the file system; its block reads come
// through an I/O manager of ours that calls the device's IoOp, and every write
// it could attempt fails there, so nothing can reach the device whatever the
// library does. The library is never asked for write access either.
//
// Contract: one ExtVolume per opened file system, shared (shared_ptr) by every
// directory, iterator and file made from it, which may live on different
// threads: every libext2fs call on the volume holds its lock. The device is
// borrowed and must outlive the volume. A failure of the device (or the
// cancel flag, polled before each block read) is kept and given back instead
// of the library's code, so the caller sees the real cause.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>

#include "common/error.h"
#include "resizer/library/reserror.h"
#include "resizer/library/simple_disk.h"

struct struct_ext2_filsys;

namespace resizer::kit {

struct ExtDiskChannel;

class ExtVolume {
  public:
    ~ExtVolume();
    ExtVolume(const ExtVolume&) = delete;
    ExtVolume& operator=(const ExtVolume&) = delete;

    // What an open failure of the library means to the caller: the record for
    // a device that holds no ext file system, and the one for a file system
    // whose superblock or group descriptors are damaged.
    struct OpenMeaning {
        ErrorData* notExt;
        ErrorData* damaged;
    };

    // Opens the file system on sectors [first, first + count) of disk.
    // cancel (may be null) is polled before each block read (ERR_Canceled).
    [[nodiscard]] static Common::Error Open(Fdisk::SimpleDisk* disk, std::uint64_t first,
                                            std::uint64_t count, volatile bool* cancel,
                                            const OpenMeaning& meaning,
                                            std::shared_ptr<ExtVolume>& volume);

    // The library's handle; use it only while holding Lock().
    struct_ext2_filsys* Fs() const noexcept { return fs_; }
    std::mutex& Lock() noexcept { return lock_; }

    // The error for a failed library call made on this volume: the device's
    // own failure or the cancel when one happened since the last call (taken
    // and cleared), otherwise `fallback`. Call it holding Lock().
    [[nodiscard]] Common::Error TakeFailure(long code, ErrorData& fallback);

    // Stops polling the cancel flag (the volume outlives the check that set it).
    void ForgetCancel() noexcept;

    // Keeps the device (and whatever it needs) alive as long as the volume.
    void KeepAlive(std::shared_ptr<void> owner) noexcept { owner_ = std::move(owner); }

  private:
    ExtVolume() = default;

    // Declared first so that it goes last, after the library's handle.
    std::shared_ptr<void> owner_;

    std::mutex lock_;
    struct_ext2_filsys* fs_ = nullptr;
    std::unique_ptr<ExtDiskChannel> channel_;
};

}  // namespace resizer::kit
