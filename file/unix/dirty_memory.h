// How much written data the whole system holds in memory that the media do
// not have yet.
//
// A sync of a volume (syncfs) writes every modified file of it, not only the
// caller's: whether one sync can stand for many flushes of one's own files
// depends on how much else waits to be written. The kernel tells it for the
// whole machine only ("Dirty" and "Writeback" of /proc/meminfo), which is an
// upper bound of what waits on any one volume.
#pragma once

#include <string_view>

#include "common/error.h"

// bytes: the system's dirty and under-write-back data.
[[nodiscard]] Common::Error ReadDirtyMemory(long long& bytes);

// The same out of the text of /proc/meminfo: both fields must be there, each
// a count of kB; FILE_CORRUPTED otherwise.
[[nodiscard]] Common::Error ParseDirtyMemory(std::string_view meminfo, long long& bytes);
