/*
 * Builds the shared defaults of the file interfaces on their virtual operations: exact transfers
 * on counted ones, rewind and size on seeks, and locks that report no support.
 */
#include "file/file.h"

void i_file::Read(void* buffer, unsigned size) {
    unsigned got = 0;
    Read(buffer, size, got);
    // Asking for 100 bytes and getting 60 is FILE_EOF, but an error the counted read has set
    // stays.
    if (Good() && got != size) {
        SetError(LINE_TAG, FILE_EOF);
    }
}

void o_file::Write(const void* data, unsigned size) {
    unsigned put = 0;
    Write(data, size, put);
    if (Good() && put != size) {
        SetError(LINE_TAG, FILE_DISK_FULL);
    }
}

void raccess_file::Rewind() {
    Seek(0);
}

file_off_t raccess_file::Size() {
    // Must be read before SeekEnd moves the position.
    const file_off_t position = SeekRel(0);
    const file_off_t size = SeekEnd(0);
    Seek(position);
    return size;
}

void raccess_file::Unlock(file_off_t, file_off_t) {
    if (Good()) {
        SetError(LINE_TAG, FILE_UNSUPPORTED);
    }
}

void ri_file::LockShared(file_off_t, file_off_t, bool) {
    if (Good()) {
        SetError(LINE_TAG, FILE_UNSUPPORTED);
    }
}

void ro_file::LockExclusive(file_off_t, file_off_t, bool) {
    if (Good()) {
        SetError(LINE_TAG, FILE_UNSUPPORTED);
    }
}
