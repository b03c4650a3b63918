// The process-wide local tree.
#pragma once

#include "file/dir.h"

// The one process-wide directory over the current working directory at the
// first call ("/" when it cannot be read); never null, never to be deleted.
// Every local path of the engine is opened through it, from many threads at
// once: its sticky error is per thread, so each thread sees and clears only its
// own failures. Objects it returns are ordinary, single-thread objects.
rio_dir* OSFiles();
