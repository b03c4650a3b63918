// The container file system's own calls, as a selective restore makes them
// on the host (through a bind mount of the container's root): a magic file
// (a link into the node's template area that the container file system
// resolves), a copy-on-write directory, and times set on a path without
// following a link.
//
// The stand-in keeps these items in the form the archive stores them, so a
// restore followed by a backup gives the same items back:
//   - a magic file is a regular file with the sticky bit (01000) whose
//     content is its target;
//   - a copy-on-write directory is a directory with the set-user-ID bit
//     (04000) whose index "._qxlnk_." is a symbolic link to its target.
// Neither call follows a link at the path nor replaces what is there: the
// caller removes the old item first, and a name taken in the meantime is an
// error (EEXIST), never written through. Each call is a line of the
// platform's call log. Each answers 0, or an errno value.
#pragma once

#include <sys/types.h>

#include <ctime>

extern "C" {

// The longest target these calls take.
enum { QXFS_MAX_TARGET = 4096 };

int create_mfile(const char* path, const char* target, mode_t mode);
int create_cowdir(const char* path, const char* target, mode_t mode);
// times[0] access, times[1] modification; a link's own times.
int lutime(const char* path, const struct timespec times[2]);

}  // extern "C"
