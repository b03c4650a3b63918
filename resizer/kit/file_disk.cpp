/*
 * Turns a path or an open descriptor into a sector device and moves whole sectors with positioned
 * reads and writes. Both path openers end in Adopt, which builds the object, has Measure set the
 * sector size and the last sector, and hands the disk out only when that worked. IoOp checks its
 * ranges against the measured last sector, so it depends on Measure having run. A failed system
 * call comes back as three layers: the operation's record, a file-layer code inside it and the
 * errno beneath.
 */
#include "resizer/kit/file_disk.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <new>

#include "file/file_error.h"
#include "resizer/library/reserror.h"

namespace resizer::kit {

namespace {

constinit StaticError g_fileDiskOutside{kInternalErrorCode,
                                        "Internal error: sector range outside the device"};
constinit StaticError g_fileDiskOp{kInternalErrorCode, "Internal error: unknown disk operation"};

constexpr std::uint32_t kFileSectorSize = 512;

// The image error of a failed system call: the operation's record with the
// file layer's code and the errno as its cause.
Common::Error FileDiskFailure(ErrorData& record, unsigned fileCode, int errnoValue) {
    // An errno of 0 adds no POSIX cause: an end of file or a write refused on a read-only disk has
    // no failed system call behind it.
    Common::Error cause(LINE_TAG, fileCode);
    if (errnoValue != 0) {
        cause.AddPosixError(errnoValue);
    }
    Common::Error error = Error(record);
    error.AddSuberror(cause);
    return error;
}

}  // namespace

Common::Error FileDisk::Open(const char* path, Access access, std::unique_ptr<FileDisk>& disk) {
    disk.reset();
    if (path == nullptr) {
        return FileDiskFailure(ERR_ReadError, FILE_OPEN_ERROR, EINVAL);
    }
    struct stat info {};
    // The kind is looked up before opening because the flags depend on it, and because opening
    // something like a pipe could block; such kinds are refused unopened.
    if (::stat(path, &info) != 0) {
        return FileDiskFailure(ERR_ReadError, errno == ENOENT ? FILE_NOT_FOUND : FILE_OPEN_ERROR,
                               errno);
    }
    const bool block = S_ISBLK(info.st_mode);
    if (!block && !S_ISREG(info.st_mode)) {
        return FileDiskFailure(ERR_ReadError, FILE_OPEN_ERROR, ENODEV);
    }
    int flags = O_CLOEXEC | O_NOCTTY;
    if (access == Access::kReadOnly) {
        flags |= O_RDONLY;
    } else {
        flags |= O_RDWR;
        // Without O_CREAT, Linux defines O_EXCL only for block devices, so a regular file is
        // opened without it.
        if (block) {
            flags |= O_EXCL;
        }
    }
    const int fd = ::open(path, flags);
    if (fd < 0) {
        return FileDiskFailure(ERR_ReadError, FILE_OPEN_ERROR, errno);
    }
    return Adopt(fd, access, disk);
}

Common::Error FileDisk::OpenSized(const char* path, std::uint64_t bytes,
                                  std::unique_ptr<FileDisk>& disk) {
    disk.reset();
    if (path == nullptr) {
        return FileDiskFailure(ERR_WriteError, FILE_CREATE_ERROR, EINVAL);
    }
    // O_NOFOLLOW: a link planted at the target's name is not written through.
    const int fd = ::open(path, O_RDWR | O_CREAT | O_CLOEXEC | O_NOCTTY | O_NOFOLLOW, 0644);
    if (fd < 0) {
        return FileDiskFailure(ERR_WriteError, FILE_CREATE_ERROR, errno);
    }
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        const int error = errno;
        ::close(fd);
        return FileDiskFailure(ERR_WriteError, FILE_CREATE_ERROR, error != 0 ? error : ENODEV);
    }
    // Only a shorter file is changed, and existing content stays. With bytes = 4096, a file of
    // 1000 bytes grows to 4096, while one of 8192 keeps its length and is later measured as 16
    // sectors, not 8.
    if (static_cast<std::uint64_t>(info.st_size) < bytes &&
        ::ftruncate(fd, static_cast<off_t>(bytes)) != 0) {
        // Saved before close, which may set errno itself.
        const int error = errno;
        ::close(fd);
        return FileDiskFailure(ERR_WriteError, FILE_DISK_FULL, error);
    }
    return Adopt(fd, Access::kReadWrite, disk);
}

// The descriptor belongs to this call from the start: it is closed by hand until the object
// exists, and by the destructor afterwards. The block-device flag comes from the descriptor
// itself, not from an earlier look at the path.
Common::Error FileDisk::Adopt(int fd, Access access, std::unique_ptr<FileDisk>& disk) {
    disk.reset();
    struct stat info {};
    if (fd < 0 || ::fstat(fd, &info) != 0) {
        const int error = fd < 0 ? EBADF : errno;
        if (fd >= 0) {
            ::close(fd);
        }
        return FileDiskFailure(ERR_ReadError, FILE_OPEN_ERROR, error);
    }
    std::unique_ptr<FileDisk> made(new (std::nothrow)
                                       FileDisk(fd, access == Access::kReadOnly,
                                                S_ISBLK(info.st_mode)));
    if (!made) {
        ::close(fd);
        return NotEnoughMemory();
    }
    // On failure made goes out of scope and its destructor closes the descriptor, so no close is
    // needed here.
    if (Common::Error error = made->Measure(); error.Code() != 0) {
        return error;
    }
    disk = std::move(made);
    return Common::Success;
}

FileDisk::~FileDisk() {
    ::close(fd_);
}

Common::Error FileDisk::Measure() {
    std::uint64_t bytes = 0;
    std::uint32_t sector = kFileSectorSize;
    if (blockDevice_) {
        int logical = 0;
        if (::ioctl(fd_, BLKGETSIZE64, &bytes) != 0 || ::ioctl(fd_, BLKSSZGET, &logical) != 0) {
            return FileDiskFailure(ERR_ReadError, FILE_READ_ERROR, errno);
        }
        // A power of two shares no bit with the number below it: 4096 & 4095 is 0, but 520 & 519
        // is 512, so 520 is refused.
        sector = static_cast<std::uint32_t>(logical);
        // The kernel answers powers of two from 512 up; anything else is not
        // a device this code can address.
        if (sector < 512 || (sector & (sector - 1)) != 0) {
            return FileDiskFailure(ERR_ReadError, FILE_READ_ERROR, EINVAL);
        }
    } else {
        struct stat info {};
        if (::fstat(fd_, &info) != 0) {
            return FileDiskFailure(ERR_ReadError, FILE_READ_ERROR, errno);
        }
        bytes = static_cast<std::uint64_t>(info.st_size);
    }
    // With less than one sector, the last sector number below would wrap from 0 - 1 to a huge
    // value, and IoOp's range check would stop nothing.
    if (bytes < sector) {
        return Error(ERR_InvalidPartitionSize);
    }
    SetSectorSize(sector);
    // The division drops a partial tail: 1300 bytes in 512-byte sectors give 2 sectors, so the
    // last number is 1.
    SetMaxAbsSector(bytes / sector - 1);
    CalcMaxCylinder();
    return Common::Success;
}

Common::Error FileDisk::IoOp(Fdisk::DiskOp op, std::uint64_t first, void* buffer,
                             std::uint64_t count) {
    // Handled before the range and buffer are looked at. A read-only disk has nothing to make
    // durable and succeeds without a system call.
    if (op == Fdisk::DISK_OP_FLUSH || op == Fdisk::DISK_OP_SYNC) {
        if (readOnly_ || ::fdatasync(fd_) == 0) {
            return Common::Success;
        }
        return FileDiskFailure(ERR_WriteError, FILE_WRITE_ERROR, errno);
    }
    if (op != Fdisk::DISK_OP_READ && op != Fdisk::DISK_OP_WRITE) {
        return Error(g_fileDiskOp);
    }
    // Must leave before the range check, where count - 1 would wrap. An empty transfer therefore
    // succeeds wherever it starts.
    if (count == 0) {
        return Common::Success;
    }
    // Written so that no sum can wrap: first + count - 1 <= last.
    if (first > GetMaxAbsSector() || count - 1 > GetMaxAbsSector() - first) {
        // With last sector 99 and first 98, a count of 2 passes (1 > 1 is false) and a count of 3
        // ends here (2 > 1).
        return Error(g_fileDiskOutside);
    }
    const bool write = op == Fdisk::DISK_OP_WRITE;
    if (write && readOnly_) {
        return FileDiskFailure(ERR_WriteError, FILE_READONLY, 0);
    }
    // count <= last + 1 sectors of a device whose size fits 64 bits.
    std::uint64_t left = count * GetSectorSize();
    std::uint64_t offset = first * GetSectorSize();
    auto* bytes = static_cast<unsigned char*>(buffer);
    // One call may move fewer bytes than asked, so each pass advances by what was really done.
    // Pieces are capped at 1 GiB, below the limit Linux sets on a single transfer.
    while (left != 0) {
        const std::size_t chunk = left > (std::uint64_t{1} << 30) ? (std::size_t{1} << 30)
                                                                  : static_cast<std::size_t>(left);
        const ssize_t done = write ? ::pwrite(fd_, bytes, chunk, static_cast<off_t>(offset))
                                   : ::pread(fd_, bytes, chunk, static_cast<off_t>(offset));
        // The signal came before any byte moved, so the same piece is tried again unchanged.
        if (done < 0 && errno == EINTR) {
            continue;
        }
        // A result of 0 has to end the loop, since left would never shrink. errno is read only for
        // a negative result; after a 0 it could be left over from an earlier call.
        if (done <= 0) {
            // 0: the file shrank under us (a read) or the medium is full.
            const int error = done < 0 ? errno : 0;
            if (write) {
                return FileDiskFailure(ERR_WriteError, done == 0 ? FILE_DISK_FULL : FILE_WRITE_ERROR,
                                       error);
            }
            return FileDiskFailure(ERR_ReadError, done == 0 ? FILE_EOF : FILE_READ_ERROR, error);
        }
        bytes += done;
        offset += static_cast<std::uint64_t>(done);
        left -= static_cast<std::uint64_t>(done);
    }
    return Common::Success;
}

}  // namespace resizer::kit
