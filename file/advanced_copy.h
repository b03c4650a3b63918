// The advanced copy: an item, or a whole tree, copied from one tree into
// another with everything a backup and a restore keep (kind of item, data,
// owner, permissions, unix flags, DOS attributes, times). BackupFile writes the
// item's per-file backup stream into a data pipe (file/data_pipe.h) on a
// reader thread while RestoreFile recreates the item from the pipe on the
// caller's thread; no intermediate file, and no more in memory than the pipe
// holds. An item whose stream fits in that bound (anything but a larger file)
// is backed up into memory and restored from it on the caller's thread alone:
// for small items the hand-over between threads would cost more than the copy.
//
// Callbacks are asked from both threads, one call at a time (file/copy_callbacks.h);
// progress is reported by the restoring side, cancellation is seen by either.
// Reader threads are reused between copies (file/copy_reader_pool.h).
#pragma once

#include "file/copy_callbacks.h"
#include "file/dir.h"
#include "file/file_error.h"

class file_identifier;

// Copies item of source to name in target. via_temp and rename_pending as for
// RestoreFile (file/restore_file.h); flags become the restore flags.
//
// The result is the source's failure when the backup side failed (a source
// that cannot be opened or read, a cancellation it saw first), otherwise the
// restore's outcome. When the source fails part-way, the restore fails too
// and removes what it made: with via_temp an existing item called name is
// never replaced by a shortened copy. FILE_OUT_OF_MEMORY when no reader thread
// can be started (nothing is copied then). Source and target may be the same
// directory object: the reader thread then works on a clone of it, so that
// the two threads never share one object's error.
[[nodiscard]] file_error AdvancedCopyFile(i_dir* source, const file_identifier* item,
                                          ro_dir* target, const file_char_t* name, bool via_temp,
                                          bool& rename_pending, backup_callback* callback,
                                          unsigned flags);
// What a caller may add to a copy of one item.
struct advanced_copy_options {
    // The form without options flushes the file.
    file_durability durability = file_durability::flush_each_file;
    // The item's type and size as the caller's listing gave them, when known
    // (type -1: not known); they spare the copy a look at the item before it
    // chooses how to copy it. Either way it never holds more than its bound.
    int listed_type = -1;
    file_off_t listed_size = 0;
    // The name must be free: the item is only ever created, and whatever
    // stands under the name (someone may have put it there since the caller
    // looked) is left as it is and the copy fails with FILE_ALREADY_EXIST.
    bool exclusive = false;
};

// The same with options.
[[nodiscard]] file_error AdvancedCopyFile(i_dir* source, const file_identifier* item,
                                          ro_dir* target, const file_char_t* name, bool via_temp,
                                          bool& rename_pending, backup_callback* callback,
                                          unsigned flags, const advanced_copy_options& options);
// The same without a temporary name.
[[nodiscard]] file_error AdvancedCopyFile(i_dir* source, const file_identifier* item,
                                          ro_dir* target, const file_char_t* name,
                                          backup_callback* callback, unsigned flags);

// Copies the content of source into target, and source's own attributes onto
// target when both have a parent (".."): a folder copied into an existing
// empty folder comes out as the same tree. Files go through a temporary name
// (via_temp) so a failed or cancelled file leaves no partial file and never
// replaces an existing one; folders get their attributes after their items, so
// their times and read-only modes come out as they were; members of a hard-link
// group of the source become hard links in the target where it can make them.
// Drives (entries above FILE_TYPE_DIRECTORY) become folders named by
// CreateNameForDrive inside an ordinary target folder.
//
// Names from the source's listing must each be one safe component
// (IsSafeFileNameComponent): another name stops the copy with FILE_CREATE_ERROR
// before anything is made for it. The copy stops at the first failure and
// returns it (FILE_CANCELED when the callback asks); a listing that breaks off
// is a failure. With a callback, it hears each item's path before the item is
// copied, and one byte count that only grows over the whole tree.
//
// Durability: files are not flushed one by one; the target's volume is synced
// once per batch of items (file/copy_commits.h), before any of them is moved
// to its final name, and folders get their attributes after that. A target
// that cannot sync its volume (no SYFS) gets a flush per file instead.
[[nodiscard]] file_error AdvancedCopyDirs(i_dir* source, rio_dir* target, bool via_temp,
                                          bool& rename_pending, advanced_copy_callback* callback);
// The same with the durability chosen: file_durability::flush_each_file
// flushes and moves each file as it is copied.
[[nodiscard]] file_error AdvancedCopyDirs(i_dir* source, rio_dir* target, bool via_temp,
                                          bool& rename_pending, advanced_copy_callback* callback,
                                          file_durability durability);
