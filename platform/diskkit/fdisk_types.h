// Value types of the disk kit that cross into the engine through its
// callbacks: the disk operation that failed, the answers to the disk layer's
// questions and the answer to whether a locked disk may restart the machine.
// Header only; nothing here calls the disk kit.
#pragma once

#include <cstdint>

namespace Fdisk {

// The operation a disk-level call performs; passed back in error callbacks and
// printed as a signed number.
enum DiskOp : std::int32_t {
    DISK_OP_READ = 2,
    DISK_OP_WRITE = 3,
    DISK_OP_FLUSH = 4,
    DISK_OP_VERIFY = 5,
    DISK_OP_SYNC = 6,  // bringing the disk and the operating system's view of it together
};

}  // namespace Fdisk

using disk_op = Fdisk::DiskOp;

// The answer to a question of the disk layer (a sector that cannot be read or
// written, a disk or volume that cannot be locked). The disk layer acts on it:
//   ABORT              the operation or lock fails; the answer when nobody asks
//   IGNORE             skip the sector, or go on without (or as if with) the lock
//   IGNORE_ALL         as IGNORE, and later failures of the same kind are not asked
//   LOCK_AT_RESTART    the volume is taken at the next restart
//   RETRY              repeat the sector operation or the lock
//   UNMOUNT_AND_RETRY  unmount the volume, then lock it again
// NONE (and any other value) lets the disk layer decide by itself.
enum fdisk_error_callback_reply : std::uint32_t {
    FDISK_REPLY_NONE = 0,
    FDISK_REPLY_ABORT = 1,
    FDISK_REPLY_IGNORE = 2,
    FDISK_REPLY_IGNORE_ALL = 3,
    FDISK_REPLY_LOCK_AT_RESTART = 4,
    FDISK_REPLY_RETRY = 5,
    FDISK_REPLY_UNMOUNT_AND_RETRY = 6,
};

namespace DaProcessor {

// The answer to whether the disk layer may restart the machine to take a
// locked disk. Only the default answer has a fixed meaning.
enum reboot_reply : std::uint32_t {
    REBOOT_REPLY_NONE = 0,
};

}  // namespace DaProcessor
