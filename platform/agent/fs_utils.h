// The agent's small file-system helpers.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <string>

namespace QXL {

// Makes the folder path and every missing folder above it, each with mode
// (less the umask). exclusive: the last folder must not exist yet. Returns 0,
// or the errno of the step that failed (EEXIST when exclusive and it exists,
// ENOTDIR when something on the way is not a folder).
int mkDeepDir(const std::string& path, mode_t mode, bool exclusive);

// True when path names an entry (not following a final link) and, when
// kind is not 0, its type bits (S_IFMT) equal kind (0x4000: a folder).
bool fentryExists(const std::string& path, unsigned kind);

// The path with repeated and trailing slashes, "." components and each ".."
// with the component before it removed, by text alone (links are not
// followed). An absolute path stays absolute ("/.." is "/"); an empty or
// wholly cancelled relative path gives ".".
std::string canonizePath(const std::string& path);

// Removes the folder and everything below it without following any link
// (a link is removed, never its target). 0, or the errno of the first step
// that failed; a missing folder is ENOENT.
int removeDirectory(const std::string& path);

// rename(2): 0 or errno.
int renameFile(const std::string& from, const std::string& to);

// The MD5 digest of the bytes, 32 lowercase hexadecimal digits.
std::string md5Digest(const void* data, std::size_t size);

}  // namespace QXL
