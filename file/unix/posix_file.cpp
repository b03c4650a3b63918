/*
 * Carries out reads, writes, seeks, locks and tagged requests on one open descriptor. Reads go
 * through the sparse reader, while the other operations call the kernel directly and first make
 * the reader forget its state where they may move the offset or change the contents. A failed call
 * passes through RecordFailure, which takes the cause from errno and stores it as the file's
 * error; from then on everything but the seeks returns early.
 */
#include "file/unix/posix_file.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "file/ioctl_requests.h"
#include "file/unix/posix_error.h"
#include "file/unix/posix_time.h"

posix_file::~posix_file() {
    ::close(descriptor_);
}

// Reads errno itself, so it must run straight after the failed call, before anything else can
// overwrite the value.
file_error posix_file::ConvertErrorCode(Common::LineTag tag, unsigned base) {
    return PosixFileError(tag, base, errno);
}

void posix_file::RecordFailure(Common::LineTag tag, unsigned base) {
    SetError(ConvertErrorCode(tag, base));
}

void posix_file::Read(void* buffer, unsigned size, unsigned& got) {
    got = 0;
    if (Bad()) {
        return;
    }
    if (!reader_.Read(descriptor_, buffer, size, got)) {
        RecordFailure(LINE_TAG, FILE_READ_ERROR);
    }
}

void posix_file::Write(const void* data, unsigned size, unsigned& put) {
    put = 0;
    if (Bad()) {
        return;
    }
    // Dropped before the write is tried, so even a failed or partial write leaves the reader
    // nothing outdated to answer the next Read from.
    reader_.Forget();
    const ssize_t result = ::write(descriptor_, data, size);
    if (result < 0) {
        RecordFailure(LINE_TAG, FILE_WRITE_ERROR);
        return;
    }
    // May be less than size: if 1000 of 4096 bytes were taken, put is 1000 and the file stays
    // good, so the caller has to send the rest.
    put = static_cast<unsigned>(result);
}

void posix_file::Flush() {
    if (Bad()) {
        return;
    }
    if (::fsync(descriptor_) != 0) {
        RecordFailure(LINE_TAG, FILE_WRITE_ERROR);
    }
}

// The 0 given on failure is also a valid offset, so callers tell the two apart by the file's
// error.
file_off_t posix_file::SeekFrom(file_off_t offset, int whence, Common::LineTag tag) {
    reader_.Forget();
    const off_t result = ::lseek(descriptor_, offset, whence);
    if (result < 0) {
        RecordFailure(tag, FILE_SEEK_ERROR);
        return 0;
    }
    return result;
}

file_off_t posix_file::Seek(file_off_t position) {
    return SeekFrom(position, SEEK_SET, LINE_TAG);
}

file_off_t posix_file::SeekRel(file_off_t offset) {
    return SeekFrom(offset, SEEK_CUR, LINE_TAG);
}

file_off_t posix_file::SeekEnd(file_off_t offset) {
    return SeekFrom(offset, SEEK_END, LINE_TAG);
}

void posix_file::Truncate(file_off_t length) {
    if (Bad()) {
        return;
    }
    // ftruncate leaves the offset alone but changes where data and holes lie; growing the file
    // adds a range that reads as zeros.
    reader_.Forget();
    if (::ftruncate(descriptor_, length) != 0) {
        RecordFailure(LINE_TAG, FILE_WRITE_ERROR);
    }
}

void posix_file::Lock(short type, file_off_t start, file_off_t length, bool wait,
                      Common::LineTag tag) {
    if (Bad()) {
        return;
    }
    // The zeroed record matters: the kernel refuses these lock commands unless l_pid is 0. A
    // length of 0 locks from start to the end of the file, however far it grows.
    struct flock lock = {};
    lock.l_type = type;
    lock.l_whence = SEEK_SET;
    lock.l_start = start;
    lock.l_len = length;
    // Held by the open file, not by the process: two openers in one process
    // (the agent runs several requests at once) exclude each other too, and
    // closing another descriptor of the file keeps the lock.
    if (::fcntl(descriptor_, wait ? F_OFD_SETLKW : F_OFD_SETLK, &lock) != 0) {
        // Without wait, a conflicting lock fails at once with EAGAIN, which has no code of its own
        // in the errno map and so becomes FILE_LOCK_ERROR.
        RecordFailure(tag, FILE_LOCK_ERROR);
    }
}

void posix_file::LockShared(file_off_t start, file_off_t length, bool wait) {
    Lock(F_RDLCK, start, length, wait, LINE_TAG);
}

void posix_file::LockExclusive(file_off_t start, file_off_t length, bool wait) {
    Lock(F_WRLCK, start, length, wait, LINE_TAG);
}

void posix_file::Unlock(file_off_t start, file_off_t length) {
    Lock(F_UNLCK, start, length, false, LINE_TAG);
}

void posix_file::IOCTL(ioctl_argument& request) {
    if (Bad()) {
        return;
    }
    // The tag alone decides which type the request is cast to, so a request must carry the tag of
    // its real type.
    switch (request.tag) {
        case unix_ioctl_request::kTag: {
            auto& raw = static_cast<unix_ioctl_request&>(request);
            reader_.Forget();
            const auto code = static_cast<unsigned long>(static_cast<long>(raw.request));
            raw.result = ::ioctl(descriptor_, code, raw.argument);
            if (raw.result != 0) {
                // After a zero result, error keeps whatever the caller had put there.
                raw.error = errno;
            }
            return;
        }
        case set_file_time_ioctl::kTag: {
            const auto& times = static_cast<const set_file_time_ioctl&>(request);
            // On the descriptor itself: no path lookup per file restored.
            const timespec values[2] = {posix_time::ToTimespec(times.access_time),
                                        posix_time::ToTimespec(times.modification_time)};
            if (::futimens(descriptor_, values) != 0) {
                RecordFailure(LINE_TAG, FILE_WRITE_ERROR);
            }
            return;
        }
        case get_open_file_state_ioctl::kTag: {
            auto& state = static_cast<get_open_file_state_ioctl&>(request);
            struct stat status;
            if (::fstat(descriptor_, &status) != 0) {
                RecordFailure(LINE_TAG, FILE_READ_ERROR);
                return;
            }
            state.size = static_cast<file_off_t>(status.st_size);
            state.modification_time = posix_time::ToMilliseconds(status.st_mtim);
            state.volume = static_cast<std::uint64_t>(status.st_dev);
            return;
        }
        case flush_data_ioctl::kTag: {
            const auto& flush = static_cast<const flush_data_ioctl&>(request);
            // Offset 0 with length 0 covers the whole file. The first form only starts writing
            // dirty pages and promises nothing about durability; fdatasync waits until the data is
            // on the device.
            const int result =
                flush.start != 0
                    ? ::sync_file_range(descriptor_, 0, 0, SYNC_FILE_RANGE_WRITE)
                    : ::fdatasync(descriptor_);
            if (result != 0) {
                RecordFailure(LINE_TAG, FILE_WRITE_ERROR);
            }
            return;
        }
        case read_ahead_ioctl::kTag: {
            auto& range = static_cast<read_ahead_ioctl&>(request);
            // Cleared first, so each early return below reports that nothing was asked for.
            range.asked = 0;
            if (range.start < 0 || range.length < 0) {
                // No system call has failed here, so errno means nothing and the code is set
                // directly.
                SetError(LINE_TAG, FILE_SEEK_ERROR);
                return;
            }
            struct stat status;
            if (::fstat(descriptor_, &status) != 0) {
                RecordFailure(LINE_TAG, FILE_READ_ERROR);
                return;
            }
            const auto size = static_cast<file_off_t>(status.st_size);
            if (!S_ISREG(status.st_mode) || range.start >= size) {
                return;  // nothing to read ahead (a pipe or device, or the end)
            }
            // The check above keeps size - start positive. With size 1000, start 800 and length
            // 500, the range is clipped to 200.
            const file_off_t length = std::min(range.length, size - range.start);
            if (const int failed = ::posix_fadvise(descriptor_, range.start, length,
                                                   POSIX_FADV_WILLNEED);
                failed != 0) {
                // posix_fadvise returns its error number instead of setting errno, so it is copied
                // to where RecordFailure looks.
                errno = failed;
                RecordFailure(LINE_TAG, FILE_READ_ERROR);
                return;
            }
            // Counts the bytes requested, not bytes already in memory: the kernel reads them in
            // the background.
            range.asked = length;
            return;
        }
        case set_file_owner_ioctl::kTag: {
            const auto& owner = static_cast<const set_file_owner_ioctl&>(request);
            // Linux may clear the set-user-ID and set-group-ID bits on a change of owner, so a
            // caller restoring both sets the owner before the mode.
            if (::fchown(descriptor_, owner.owner, owner.group) != 0) {
                RecordFailure(LINE_TAG, FILE_ACCESS_DENIED);
            }
            return;
        }
        case set_file_mode_ioctl::kTag: {
            const auto& mode = static_cast<const set_file_mode_ioctl&>(request);
            // The mask keeps the permission, set-ID and sticky bits and drops the file type:
            // 0100644 becomes 0644.
            if (::fchmod(descriptor_, static_cast<mode_t>(mode.mode & 07777)) != 0) {
                RecordFailure(LINE_TAG, FILE_ACCESS_DENIED);
            }
            return;
        }
        default:
            rio_file::IOCTL(request);
    }
}
