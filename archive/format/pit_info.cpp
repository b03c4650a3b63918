/*
 * Converts one point-in-time record between memory and its stored form; ReadFrom and SaveTo must
 * list the same fields in the same order, since the record carries no field names.
 */
#include "archive/format/pit_info.h"

#include "archive/format/record_io.h"
#include "file/file_error.h"

namespace Archive {

PitInfo::PitInfo(i_file* stream, Common::Error* error) {
    RecordReader reader(*stream);
    ReadFrom(reader);
    if (error != nullptr) {
        // Once a string count is refused, the remaining fields read as 0, and only the reader
        // knows of it.
        if (stream->Bad()) {
            *error = stream->GetError();
        } else if (reader.Damaged()) {
            *error = Common::Error(LINE_TAG, FILE_CORRUPTED);
        } else {
            *error = Common::Success;
        }
    }
}

void PitInfo::ReadFrom(RecordReader& reader) {
    IncrementType = reader.U32();
    (void)reader.String(Description);
    Number = reader.U32();
    Time = reader.I64();
    PitOffset = reader.I64();
    HeaderOffset = reader.I64();
    EndOffset = reader.I64();
}

void PitInfo::SaveTo(RecordWriter& writer) const {
    writer.U32(IncrementType);
    writer.String(Description);
    writer.U32(Number);
    writer.I64(Time);
    writer.I64(PitOffset);
    writer.I64(HeaderOffset);
    writer.I64(EndOffset);
}

Common::Error PitInfo::Save(file_backup_stream* sink) const {
    {
        // The inner scope makes the writer's destructor flush before the sink's error is looked
        // at.
        RecordWriter writer(*sink);
        SaveTo(writer);
    }
    return sink->Bad() ? sink->GetError() : Common::Error();
}

}  // namespace Archive
