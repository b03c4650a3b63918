// Deferred file operations: a file that a restore could not replace because
// it was busy gets its new content under another name, and the pair is
// recorded here; when the engine commits its queued operations, the file
// with the new content takes the busy file's name.
//
// Each pair is kept as two property writes (`file_delete` with the busy
// file's path, `file_rename` with the new content's path, both relative to
// the root of their volume, after a selection of that volume) that the
// history records while `tmp` is 0; `file_start` then starts the renames. A
// replay of the history collects the pairs and, at `file_start`, carries
// them out (a commit) or counts them (a counting replay for progress).
//
// Carrying a pair out renames the new content directly over the busy file
// (a POSIX rename replaces the target in one step), so the target is never
// deleted before something replaces it; a pair without new content is
// skipped. A pair that fails is reported through the error callback of the
// DA registry, and the others still run. Names with "." or ".." components
// never reach the volume.
#pragma once

#include "common/export.h"

// Records that `source` takes the name of `target` at the next commit. True
// when the pair was recorded: false for a null or empty path, for paths on
// no volume or on two different volumes, and for a volume without a
// partition of the local computer. Both are full paths of this machine.
QVA_EXPORT bool DaAddFileRename(const unsigned short* source, const unsigned short* target);
