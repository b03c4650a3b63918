/*
 * Reads and writes a version as two u32 in one fixed order, which both functions must keep alike.
 */
#include "archive/format/version.h"

#include "archive/format/record_io.h"

namespace Archive {

Version::Version(i_file* file) {
    RecordReader reader(*file);
    major_ = reader.U32();
    minor_ = reader.U32();
}

void Version::Save(file_backup_stream* sink) const {
    RecordWriter writer(*sink);
    writer.U32(major_);
    writer.U32(minor_);
}

}  // namespace Archive
