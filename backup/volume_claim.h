// Which existing files a writer of volumes may take over.
//
// Volume names are derived from the archive's name ("NAME1.qva", "NAME2.qva"
// ...), so they can meet files the archive does not own: an unrelated
// "NAME1.qva", another archive's volumes. A writer never writes into, renames
// over or removes such a file. It may replace only a volume of the archive it
// replaces (create over an existing archive) or continues (the leftover of an
// append that never finished): a regular file whose volume header carries
// that archive's id. Everything else under a name the writer needs stops it
// with FILE_ALREADY_EXIST and a text that names the file, before it writes.
//
// The check reads the candidate's header through the folder's readable view;
// a folder that cannot be read this way (FILE_UNSUPPORTED) leaves the
// decision to the exclusive create, which never writes into anything there.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "backup/volume_format.h"
#include "common/error.h"
#include "file/dir.h"

namespace backupmedia {

// What stands under one name.
struct volume_probe {
    bool exists = false;
    // A regular file that starts with a plausible volume header.
    bool is_volume = false;
    BackupVolumeHeader header;
};

// Looks at name in dir without following a link and without opening anything
// that is not a regular file (a FIFO would block the reader). Errors of the
// folder itself (not a missing name) are returned.
[[nodiscard]] Common::Error ProbeVolumeName(ri_dir& dir, const file_char_t* name,
                                            volume_probe* out);

// The names of every entry of dir (for finding volume names that are not
// in a row).
[[nodiscard]] Common::Error ListNames(ri_dir& dir, std::vector<std::u16string>* names);

// FILE_ALREADY_EXIST with a text that names the file and says why it stays.
[[nodiscard]] Common::Error ForeignVolumeName(const file_char_t* name, const volume_probe& probe);

}  // namespace backupmedia
