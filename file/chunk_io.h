// Reading and writing whole runs of bytes of chunks and restored files. The
// counted transfers of the file interfaces may move fewer bytes than asked
// without being at the end; these loops go on until the run is complete, the
// data ends or the file fails.
#pragma once

#include <cstdint>

#include "file/file.h"
#include "file/file_backup.h"
#include "file/file_error.h"

// Reads up to size bytes; returns how many arrived. Stops early only at the
// end of the data or when the file turns bad (its error stays in the file).
unsigned ReadUpTo(i_file& file, void* buffer, unsigned size);
// Reads exactly size bytes: the file's error, FILE_EOF when the data ends
// first, or success.
[[nodiscard]] file_error ReadExact(i_file& file, void* buffer, unsigned size);
// Writes exactly size bytes: the file's error, FILE_DISK_FULL when the file
// takes no more, or success.
[[nodiscard]] file_error WriteExact(o_file& file, const void* data, unsigned size);
// Reads and drops count bytes in pieces of at most one data block, asking the
// callback (may be null) before each piece: FILE_CANCELED, the file's error,
// FILE_EOF when the data ends first, or success.
[[nodiscard]] file_error SkipBytes(i_file& file, std::uint64_t count, backup_callback* callback);
