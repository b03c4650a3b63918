// Native paths of the local tree: folding names into paths and comparing them.
#pragma once

#include <string>

#include "file/file_types.h"

// Folds a relative or absolute name into path, which must be absolute. A name
// that begins with "/" first resets the path to "/". The name is split at "/":
// empty components and "." are skipped, ".." cuts the path at its last "/"
// (never above the root), anything else is appended. The result never ends in
// "/" except for "/" itself.
void GetPosixPath(std::string& path, const char* name);

// Where a special folder of the local file system lies: FILE_TYPE_SYSTEM_CONFIG
// "/etc"; FILE_TYPE_HOME and FILE_TYPE_HOME_2 the HOME variable, only when it is
// set and absolute; FILE_TYPE_TEMP "/tmp". Returns 0 with path filled, or the
// code to record: FILE_OPEN_ERROR for an unusable HOME, FILE_UNSUPPORTED for
// any other kind.
unsigned GetSpecialPosixPath(file_type type, std::string& path);

// DIR_COMPARE_SAME when the paths are equal, DIR_COMPARE_INSIDE when b lies
// inside a, DIR_COMPARE_UNRELATED otherwise.
dir_compare ComparePosixPaths(const std::string& a, const std::string& b);

// True when name is one component: not empty, not "." or "..", without "/".
bool IsOnePosixPathComponent(const char* name);

// The character after the last "/" of path, or its start when there is none.
template <class Char>
const Char* GetLastPosixPathComponent(const Char* path) {
    const Char* last = path;
    for (const Char* at = path; *at != 0; ++at) {
        if (*at == static_cast<Char>('/')) {
            last = at + 1;
        }
    }
    return last;
}
