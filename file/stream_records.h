// The readers of the records inside per-file backup stream chunks
// (file/backup_stream.h): the POSIX record of kind 6 with its unix-flags record,
// and the heads of the Windows records of kind 2. Every reader of the stream
// takes these records through here, so that the restore and the views of
// stored items can never see one record two ways.
//
// Each reader stays inside its record: the further bytes of a POSIX record are
// bounded by the largest record an item type can have, a link target ends
// inside its record, a Windows range must fit signed 64-bit positions. The
// readers report damage; what it means (a failed restore, a field left at its
// default) is the caller's decision.
#pragma once

#include <cstdint>
#include <string>

#include "file/backup_stream.h"
#include "file/file.h"
#include "file/file_backup.h"
#include "file/file_error.h"

// The POSIX record of a kind-6 chunk. Only the fields of the item's type are
// filled; the others keep these values.
struct posix_record {
    // The head arrived and its size field is one a record can have: size,
    // type, owner, group and mode are the record's.
    bool head_read = false;
    std::uint32_t size = 0;  // the size field as stored (may be below the head's size)
    std::uint32_t type = 0;  // file_type as stored; not necessarily one this system knows
    std::uint32_t owner = backup_stream::kNotGiven;
    std::uint32_t group = backup_stream::kNotGiven;
    std::uint32_t mode = backup_stream::kNotGiven;
    std::uint32_t major = 0;  // types 1 and 2
    std::uint32_t minor = 0;
    // Type 5: the units before the zero unit that ends the target. The stored
    // length is not consulted: the terminator inside the record decides.
    std::u16string link_target;
};

// Reads the POSIX record at the chunk's position: its head, then the further
// bytes its size field announces. Errors, with what record then holds:
//  - the chunk's error, or FILE_EOF, when the head is cut (nothing) or the
//    further bytes are (the head only);
//  - FILE_CORRUPTED when the size field is larger than any record (nothing),
//    when a device record lacks its two numbers or a link record has no zero
//    unit ending its target inside the record (the head, and for a link the
//    units the record holds).
[[nodiscard]] file_error ReadPosixRecord(i_file& chunk, posix_record& record);

// Reads the unix-flags record that may follow the POSIX record in the same
// chunk: true with the flags when it is there whole and its size field says
// it is one; false otherwise (the chunk's error, if any, is left in it).
bool ReadUnixFlagsRecord(i_file& chunk, std::uint32_t& flags);

// Reads the next Windows record head of a kind-2 chunk. Success with the head,
// or with end set when no byte is left; the chunk's error; cut_head_code when
// the chunk ends inside a head (1 to 19 bytes).
[[nodiscard]] file_error ReadWinHead(i_file& chunk, backup_stream::win_stream_head& head, bool& end,
                                     unsigned cut_head_code);

// Passes over the name and body of a record whose head has been read, in
// pieces of one data block, asking the callback (may be null) before each:
// FILE_CANCELED, the chunk's error, FILE_EOF when the chunk ends first.
[[nodiscard]] file_error SkipWinRecord(i_file& chunk, const backup_stream::win_stream_head& head,
                                       backup_callback* callback);

// One range of file data: a data record covers [0, length), a sparse block
// [start, start + length). start + length fits a signed 64-bit position.
struct win_data_range {
    bool found = false;   // false: the records are over
    bool sparse = false;  // a sparse block; else a data record (start 0)
    std::uint64_t start = 0;
    std::uint64_t length = 0;
};

// Reads heads until the next range of file data, passing over every other
// record (SkipWinRecord with the callback); a sparse block's offset is read
// too, so the chunk then stands at the range's first byte. Errors: those of
// ReadWinHead and SkipWinRecord, the chunk's error or FILE_EOF for a cut
// offset, FILE_CORRUPTED for a sparse body below 8 bytes or a range beyond
// signed 64-bit positions.
[[nodiscard]] file_error NextWinDataRange(i_file& chunk, backup_callback* callback,
                                          unsigned cut_head_code, win_data_range& range);
