// The archive file qva works on, through the volume layer: a new archive
// ("NAME" or, when split, "NAME1", "NAME2", ... beside it), an existing one
// continued with new volumes, or one read as a single file.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "common/error.h"
#include "file/dir.h"
#include "file/file.h"

namespace qva {

// The folder holding path's last component, and that component.
struct archive_place {
    std::unique_ptr<rio_dir> dir;
    std::u16string name;
};

// error: why the folder cannot be opened.
archive_place PlaceOf(const std::string& path, Common::Error& error);

// split: bytes per volume, 0 for one volume. Null with error.
std::unique_ptr<o_file> CreateArchiveFile(archive_place& place, std::int64_t split,
                                          Common::Error& error);
std::unique_ptr<rio_file> AppendArchiveFile(archive_place& place, Common::Error& error);
std::unique_ptr<ri_file> OpenArchiveFile(archive_place& place, Common::Error& error);

// The first line of the file (without its line end); error when it cannot be
// read.
std::u16string ReadPassword(const std::string& path, Common::Error& error);

}  // namespace qva
