// A split file's bytes as a random-access file, for browsing a point in time
// (archive/browse/pit_dir.h): its parts are joined into the per-file stream
// (archive/item_data/split_reader.h) and the stream's data chunk is handed out.
//
// Why a view of its own: a plain item's data chunk is read in place in the
// data area and can be positioned there, while a split file's chunks exist
// only as they are parsed out of the joined parts. The view reads forward;
// a seek back starts the item's stream again from its record and skips to
// the position, which makes reading in order (as `qva cat` does) cost one
// pass and a random read at most one more.
//
// Everything is read through the view's own cache and readers over the
// archive file (not owned, outliving the view), as every file a point's
// directory opens is: files of a point are read side by side.
#pragma once

#include <memory>

#include "archive/data_area/shared_reading.h"
#include "archive/format/item_tree.h"
#include "common/error.h"
#include "file/file.h"

namespace Archive {

// The data of item, which the tree lets be a split file (MayBeSplit,
// archive/item_data/file_desc.h), read as its record says: joined from its
// parts, or in place when the record says plain. newFormat: the point's data
// area is of 3.0 or later. Null with error FILE_CORRUPTED when the record,
// the parts or the stream do not hold the file's data, with the reader's
// error nested when there is one. Reads and seeks fail with the view's error.
// shared (may be null): the archive is read through it instead, as for
// OpenFileStream (archive/item_data/item_readers.h).
std::unique_ptr<ri_file> OpenSplitFile(ri_file& archive, const Header::Item& item, bool newFormat,
                                       Common::Error& error,
                                       std::shared_ptr<SharedReading> shared = nullptr);

}  // namespace Archive
