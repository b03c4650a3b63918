// The agent's small file-system helpers.
#pragma once

#include <sys/types.h>

#include <string>

namespace QXL {

// Makes the folder path and every missing folder above it, each with mode
// (less the umask). exclusive: the last folder must not exist yet. Returns 0,
// or the errno of the step that failed (EEXIST when exclusive and it exists,
// ENOTDIR when something on the way is not a folder).
int mkDeepDir(const std::string& path, mode_t mode, bool exclusive);

}  // namespace QXL
