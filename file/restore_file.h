// RestoreFile: a per-file backup stream (file/backup_stream.h) becomes an item
// of a target directory again: created with its kind (file, folder, link,
// device node, FIFO, socket), filled with its data, then given owner, mode,
// unix flags, DOS attributes and times, in this order.
//
// The name must be one component (IsSafeFileNameComponent), or "." for the
// target directory itself (a folder's attributes restored onto the directory);
// anything else is refused with FILE_CREATE_ERROR before the directory sees it.
//
// Safety of the restored item:
//  - files are created readable and writable by their owner only (0600; an
//    existing file that is overwritten is set to 0600 first), folders 0700,
//    device nodes, FIFOs and sockets 0600, until the stored mode is applied at
//    the end; a mode that is not given is never applied;
//  - a time that is not known (0) keeps the item's current value;
//  - an existing folder counts as restored only when it really is a folder (not
//    a link to one); file data is never written into an existing item that is
//    not a regular file (FILE_ALREADY_EXIST in both cases, the item untouched);
//  - with params.exclusive the name must be free: the item (a file, a folder
//    or any other kind) is only ever created, an existing item of that name
//    is left untouched and the restore fails with FILE_ALREADY_EXIST;
//  - a failure removes what this restore created, unless it is a folder.
//
// File data is copied in blocks of 0x4000 bytes; a block of zeros becomes a
// hole when the target can seek, so sparse files stay sparse.
#pragma once

#include "file/dir.h"
#include "file/file_backup.h"
#include "file/file_error.h"

// Restores the item called name in dir from params.reader, reporting progress
// and polling cancellation (between chunks and twice per data block) through
// params.callback.
//
// The directory is asked first with an RSTR request; any answer but
// FILE_UNSUPPORTED is returned. Errors: FILE_CREATE_ERROR for a null or unsafe
// name or a null directory, FILE_READ_ERROR for a null reader; a short or
// failed read of an attribute record: the chunk's error (FILE_EOF when short);
// chunks that ask for different kinds of item, device or link records without
// their data, a record too large for kind 6, an item type that cannot be
// created: FILE_CORRUPTED; a kind-3 chunk before anything exists:
// FILE_UNSUPPORTED; FILE_CANCELED; the directory's and the target file's errors.
[[nodiscard]] file_error RestoreFile(ro_dir* dir, const file_char_t* name,
                                     const restore_file_params& params);

// With via_temp false, the same. With via_temp true the item is restored under
// a temporary name in dir and then moved over name (which must be a single
// component; "." is refused). When an existing item must be moved aside first
// and cannot be, the move is left to the directory's deferred rename (PDRN) and
// rename_pending becomes true. No temporary item is left behind on failure.
[[nodiscard]] file_error RestoreFile(ro_dir* dir, const file_char_t* name,
                                     const restore_file_params& params, bool via_temp,
                                     bool& rename_pending);

// Copies a kind-4 chunk into the target file from its current position; zero
// blocks are skipped with SeekRel and the file's full length is written.
[[nodiscard]] file_error RestorePlainStream(i_file* chunk, ro_file* target,
                                            backup_callback* callback);

// Writes 12 units of a random temporary name ("XXXXXXXX.TMP", letters and
// digits) and a zero unit into buffer, which holds 13 units.
void GenerateTempName(file_char_t* buffer);
