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

// The folder of path and its last component into place; why the folder
// cannot be opened.
[[nodiscard]] Common::Error PlaceOf(const std::string& path, archive_place* place);

// The archive's file, or why there is none (file null). split: bytes per
// volume, 0 for one volume.
[[nodiscard]] Common::Error CreateArchiveFile(archive_place& place, std::int64_t split,
                                              std::unique_ptr<o_file>* file);
// split: bytes per new volume, 0 for no limit.
[[nodiscard]] Common::Error AppendArchiveFile(archive_place& place, std::int64_t split,
                                              std::unique_ptr<rio_file>* file);
// The size the volumes of the local archive at path were cut to: the first
// volume's size when there is more than one volume, else 0.
std::int64_t SplitSizeOf(const std::string& archive);
[[nodiscard]] Common::Error OpenArchiveFile(archive_place& place, std::unique_ptr<ri_file>* file);

// Every file that stands under one of the archive's names (the plain name,
// name 1, then the numbered ones from 2 up to the first free number) must be a regular file,
// links followed: reading a FIFO or a device would wait for ever or read
// what is no archive. FILE_UNSUPPORTED with "NAME is not a regular file".
[[nodiscard]] Common::Error CheckRegularFiles(const std::string& archive);

// The bytes of the local archive's volume files (0 when there are none).
std::int64_t ArchiveBytes(const std::string& archive);

// What the volume layer's failure to open the archive at path means to the
// person who typed it: a first file that holds no volume header is "not an
// archive", a volume set without its last volume is "the archive is
// incomplete" (which volume is missing, when one in the middle is). The
// error's code stays; any other error is returned as it is.
[[nodiscard]] Common::Error ExplainOpenFailure(const std::string& archive,
                                               const Common::Error& error);

// The first line of the file (without its line end) into password; why it
// cannot be read. An empty password is an error: it would leave the archive
// without the gate its owner asked for.
[[nodiscard]] Common::Error ReadPassword(const std::string& path, std::u16string* password);

}  // namespace qva
