// A local file: random-access read and write over one open POSIX descriptor,
// which the object owns and closes when it is destroyed.
//
// Reads, writes, flushes, truncation, locks and requests do nothing while the
// file is bad (reads and writes report 0 bytes); the seeks run regardless and
// keep an earlier error unless they fail themselves. A failing call records the
// errno map of file/unix/posix_error.h with the operation's base code: read
// FILE_READ_ERROR, write/flush/truncate FILE_WRITE_ERROR, seeks
// FILE_SEEK_ERROR, locks FILE_LOCK_ERROR.
//
// Requests answered: UIOC (a raw ioctl on the descriptor; the outcome goes to
// the record, never to the file's error), SFTM (the open file's times), SFOW
// and SFMD (its owner and its permission bits, on the descriptor, errors with
// base FILE_ACCESS_DENIED), GOFS (its size, modification time and device,
// fstat, errors with base FILE_READ_ERROR), FDAT (fdatasync, or
// sync_file_range to start the writes, errors with base FILE_WRITE_ERROR),
// RDAH (posix_fadvise WILLNEED of the range, clipped at the file's end; a
// negative range is FILE_SEEK_ERROR, other failures have base
// FILE_READ_ERROR).
#pragma once

#include <sys/types.h>

#include "common/line_tag.h"
#include "file/file.h"
#include "file/unix/sparse_reader.h"

class posix_file : public rio_file {
  public:
    explicit posix_file(int descriptor) noexcept : descriptor_(descriptor) {}
    posix_file(const posix_file&) = delete;
    posix_file& operator=(const posix_file&) = delete;
    ~posix_file() override;

    using i_file::Read;
    using o_file::Write;

    // A short read, or 0 bytes at the end of the file, is not an error. The
    // holes of a sparse file read as zeros without reading the disk
    // (file/unix/sparse_reader.h).
    void Read(void* buffer, unsigned size, unsigned& got) override;
    // Locks of the open file description (F_OFD_SETLK): a second opener of
    // the file conflicts, also in this process; released when the last
    // descriptor of this opening closes or the process ends.
    void LockShared(file_off_t start, file_off_t length, bool wait) override;
    // A short write is not an error.
    void Write(const void* data, unsigned size, unsigned& put) override;
    // fsync.
    void Flush() override;
    file_off_t Seek(file_off_t position) override;
    file_off_t SeekRel(file_off_t offset) override;
    file_off_t SeekEnd(file_off_t offset) override;
    void Truncate(file_off_t length) override;
    void LockExclusive(file_off_t start, file_off_t length, bool wait) override;
    void Unlock(file_off_t start, file_off_t length) override;
    void IOCTL(ioctl_argument& request) override;

    int Descriptor() const noexcept { return descriptor_; }

    // The error for the errno of the failed call just made (file/unix/posix_error.h).
    static file_error ConvertErrorCode(Common::LineTag tag, unsigned base);

  private:
    // A record lock of type F_RDLCK, F_WRLCK or F_UNLCK.
    void Lock(short type, file_off_t start, file_off_t length, bool wait, Common::LineTag tag);
    void RecordFailure(Common::LineTag tag, unsigned base);
    // lseek from whence; a failure records FILE_SEEK_ERROR at tag and gives 0.
    file_off_t SeekFrom(file_off_t offset, int whence, Common::LineTag tag);

    int descriptor_;
    sparse_reader reader_;
};
