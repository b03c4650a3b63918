// BackupFile: one item of a directory becomes a per-file backup stream
// (file/backup_stream.h) in the writer of its parameters.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "file/dir.h"
#include "file/file_backup.h"
#include "file/file_error.h"
#include "file/file_types.h"

class file_identifier;

// A new POSIX record (kind 6) for an item type and a link length in UTF-16
// units, its size and type fields filled and the rest zero. The record's size
// is backup_stream::PosixRecordSize(type, length).
std::unique_ptr<std::uint8_t[]> CreateChunkPosixAttributes(file_type type, std::size_t length);

// The warning event of a file whose size or modification time differs after
// BackupFile has read it from what they were before: level EventWarning, the
// file layer's module, this code, and a text that ends with the item's path.
// The stream is still complete and well-formed; it may hold a mix of old and
// new content.
inline constexpr unsigned kFileEventModule = 4;
inline constexpr unsigned FILE_EVENT_CHANGED_WHILE_READ = 0x1B;

// Raises that warning with a text BackupFile held back
// (backup_file_params::held_warnings).
void RaiseHeldWarning(const std::u16string& text);

// Writes the item (null: the directory itself) through params.writer.
//
// The directory is asked first with a BKUP request; any answer but
// FILE_UNSUPPORTED is returned as it is (success: the directory wrote the
// stream). Otherwise the chunks come in the order 1, 4 (types 0 and 6), 5 (when
// the modification or creation time is known), 6 (devices, FIFOs, sockets,
// links, and any item whose mode is known), each at most once; file data moves
// in blocks of 0x4000 bytes that the chunk sink allocates. Errors: FILE_OPEN_ERROR
// for a null directory, FILE_WRITE_ERROR for a null writer, the directory's error
// when the item cannot be found or opened, the writer's or sink's error,
// FILE_CANCELED when the callback asks, FILE_BACKUP_ERROR for a link target
// longer than a record can carry. A failure stops the item at once; chunks
// already written stay in the writer. A file that changes while it is read is
// reported with the warning event above and backed up as it was read.
[[nodiscard]] file_error BackupFile(i_dir* dir, const file_identifier* item,
                                    const backup_file_params& params);

// As BackupFile, from an iterator of dir that stands on the item already and
// whose status the caller has just read (a listing's, or a look-up's): no
// BKUP request and no new look-up of the item. The data is still opened
// through dir by the iterator's name.
[[nodiscard]] file_error BackupListedFile(i_dir& dir, const file_identifier* item,
                                          i_dir::iterator& entry, const backup_file_params& params);
