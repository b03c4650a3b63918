// The file interfaces: every byte stream of the engine (a local file, a file on
// the peer node, an archive volume set, a chunk of a backup stream, a file of a
// point in time) is used through them.
//
//   i_file        sequential input            o_file     sequential output
//   sized_file    size and rewind             raccess_file  positioning, unlocking
//   si_file       input with a known size     ri_file    random-access input, shared locks
//   ro_file       random-access output, truncation, exclusive locks
//   rio_file      read-write random access
//
// The bases are virtual where needed so that one object has one file_object,
// one sized_file and one raccess_file however it is reached: an implementation
// overrides each operation once and it is reached through every interface.
//
// Transfers: the counted Read/Write move at most n bytes and report the number
// moved; a short or zero count at the end of the data is not an error. The
// exact Read/Write (not virtual) turn a short transfer of a good file into
// FILE_EOF or FILE_DISK_FULL. An implementation that overrides the counted
// operation hides the exact one in its own class: add `using i_file::Read;` and
// `using o_file::Write;` to it.
//
// Byte counts of one transfer are unsigned 32-bit; positions, sizes, lock ranges
// and lengths are file_off_t. Positioning returns the new position, 0 on
// failure (test Bad(), not the position).
#pragma once

#include "file/file_object.h"
#include "file/file_types.h"

class i_file : public virtual file_object {
  public:
    // Reads at most size bytes; got receives the number read (0 on failure).
    virtual void Read(void* buffer, unsigned size, unsigned& got) = 0;
    // Reads exactly size bytes: a short read of a good file records FILE_EOF.
    void Read(void* buffer, unsigned size);
};

class o_file : public virtual file_object {
  public:
    // Writes at most size bytes; put receives the number written (0 on failure).
    virtual void Write(const void* data, unsigned size, unsigned& put) = 0;
    // Pushes buffered output to the medium; nothing to push by default.
    virtual void Flush() {}
    // Writes exactly size bytes: a short write of a good file records FILE_DISK_FULL.
    void Write(const void* data, unsigned size);
};

class sized_file : public virtual file_object {
  public:
    virtual void Rewind() = 0;
    virtual file_off_t Size() = 0;
};

class raccess_file : public virtual sized_file {
  public:
    // Seek(0).
    void Rewind() override;
    // Remembers SeekRel(0), takes SeekEnd(0), seeks back: the position is kept.
    file_off_t Size() override;

    virtual file_off_t Seek(file_off_t position) = 0;
    virtual file_off_t SeekRel(file_off_t offset) = 0;
    virtual file_off_t SeekEnd(file_off_t offset) = 0;
    // Records FILE_UNSUPPORTED when the file is good.
    virtual void Unlock(file_off_t start, file_off_t length);
};

class si_file : public i_file, public virtual sized_file {};

class ri_file : public si_file, public virtual raccess_file {
  public:
    // Locks a range for reading; wait: block until a conflicting lock goes away.
    // Records FILE_UNSUPPORTED when the file is good.
    virtual void LockShared(file_off_t start, file_off_t length, bool wait);
};

class ro_file : public o_file, public virtual raccess_file {
  public:
    virtual void Truncate(file_off_t length) = 0;
    // Locks a range for writing. Records FILE_UNSUPPORTED when the file is good.
    virtual void LockExclusive(file_off_t start, file_off_t length, bool wait);
};

class rio_file : public ri_file, public ro_file {};
