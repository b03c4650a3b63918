// A sector device over a block device or an image file.
//
// Why: a stored partition or disk is restored onto something the restore can
// address in sectors, and a loop file is this machine's block device. The
// device's size comes from the kernel for a block device (BLKGETSIZE64,
// BLKSSZGET) and from the file's length for a regular file (512-byte
// sectors; a partial last sector is not addressable). Transfers are plain
// pread/pwrite of whole sectors.
//
// Contract: IoOp refuses ranges past the last sector without wrapping
// (an internal error), writes to a read-only device give ERR_WriteError with
// FILE_READONLY nested, and every failed system call gives ERR_ReadError or
// ERR_WriteError with the errno nested. Nothing is thrown. A device is used by
// one thread at a time.
#pragma once

#include <cstdint>
#include <memory>

#include "common/error.h"
#include "resizer/library/simple_disk.h"

namespace resizer::kit {

class FileDisk final : public Fdisk::SimpleDisk {
  public:
    enum class Access { kReadOnly, kReadWrite };

    // Opens an existing block device or regular file. A block device opened
    // for writing is opened exclusively, so a device the kernel has mounted is
    // refused rather than written under the mounted file system.
    [[nodiscard]] static Common::Error Open(const char* path, Access access,
                                            std::unique_ptr<FileDisk>& disk);
    // Opens the regular file at path for writing, creating it when missing,
    // and makes it at least bytes long (never shorter): the target of a
    // restore into an image file.
    [[nodiscard]] static Common::Error OpenSized(const char* path, std::uint64_t bytes,
                                                 std::unique_ptr<FileDisk>& disk);
    // Over a descriptor the caller opened (taken over, closed with the disk):
    // for tests that need a descriptor the kernel refuses transfers on.
    [[nodiscard]] static Common::Error Adopt(int fd, Access access,
                                             std::unique_ptr<FileDisk>& disk);

    ~FileDisk() override;
    FileDisk(const FileDisk&) = delete;
    FileDisk& operator=(const FileDisk&) = delete;

    // DISK_OP_READ, DISK_OP_WRITE; DISK_OP_FLUSH and DISK_OP_SYNC make what
    // was written durable (fdatasync) and ignore the range.
    [[nodiscard]] Common::Error IoOp(Fdisk::DiskOp op, std::uint64_t first, void* buffer,
                                     std::uint64_t count) override;

    bool ReadOnly() const noexcept { return readOnly_; }
    bool IsBlockDevice() const noexcept { return blockDevice_; }

  private:
    FileDisk(int fd, bool readOnly, bool blockDevice) noexcept
        : fd_(fd), readOnly_(readOnly), blockDevice_(blockDevice) {}
    [[nodiscard]] Common::Error Measure();

    int fd_;
    bool readOnly_;
    bool blockDevice_;
};

}  // namespace resizer::kit
