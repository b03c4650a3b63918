// The temporary names of a restore: an item is restored under a fresh
// temporary name in its directory and only then moved over its final name, so
// that a failed or cancelled restore never leaves a partial item under that
// name and never replaces what was there. RestoreFile with via_temp does both
// steps at once; a caller that restores many items can restore each under its
// temporary name, make the whole run durable once, and then move them all
// (file/advanced_copy_dirs.cpp).
#pragma once

#include "file/dir.h"
#include "file/file_error.h"

// A temporary name (GenerateTempName) that names no existing item of dir, as
// far as dir shows; buffer holds 13 units.
void FreshTempName(ro_dir* dir, file_char_t* buffer);

// Moves the restored item temp over name in dir. When name exists and cannot
// be replaced in one step, it is moved aside under a second temporary name and
// removed afterwards; when it cannot even be moved aside, the move is left to
// the directory's deferred rename (PDRN) and rename_pending becomes true. On
// failure temp is removed and the existing item stays as it was.
[[nodiscard]] file_error MoveTempOver(ro_dir* dir, const file_char_t* temp, const file_char_t* name,
                                      bool& rename_pending);

// Removes a temporary item, whatever it became (a file or an empty folder).
void RemoveTemporary(ro_dir* dir, const file_char_t* name);
