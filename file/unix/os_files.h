// The process-wide local tree.
#pragma once

#include "file/dir.h"

// The one process-wide directory over the current working directory at the
// first call ("/" when it cannot be read); never null, never to be deleted.
// Every local path of the engine is opened through it, from many threads at
// once. Each name given to it is a deliberate path (file/unix/posix_dir.h):
// "/" and ".." are folded and the path is then resolved as it says, following
// links; the directories it opens hold their folders from their first use.
// its sticky error is per thread, so each thread sees and clears only its
// own failures. Objects it returns are ordinary, single-thread objects.
rio_dir* OSFiles();
