// The description of a point in time: one element of the header's
// CHUNK_PITS_INFO chunk (every earlier point in time, oldest first) and, in
// memory, the description of every point in time of an opened archive. The
// stored layout is in archive/format/format.h.
#pragma once

#include <cstdint>
#include <string>

#include "common/error.h"

class i_file;
class file_backup_stream;

namespace Archive {

class RecordReader;
class RecordWriter;

struct PitInfo {
    std::uint32_t IncrementType = 0;  // an Archive::IncrementType
    std::u16string Description;
    std::uint32_t Number = 0;
    std::int64_t Time = 0;          // the header's time, ms since 1970 UTC
    std::int64_t PitOffset = 0;     // where the point in time begins
    std::int64_t HeaderOffset = 0;  // where its header begins
    std::int64_t EndOffset = 0;     // just past its tail

    PitInfo() = default;
    // Reads a record from stream (not null). When error is given it receives
    // the stream's error afterwards (taken out of the stream), or
    // FILE_CORRUPTED when a stored count was out of range.
    PitInfo(i_file* stream, Common::Error* error);

    // Writes the record; the sink's error (success when none).
    [[nodiscard]] Common::Error Save(file_backup_stream* sink) const;

    // The record's fields, for readers and writers of whole lists.
    void ReadFrom(RecordReader& reader);
    void SaveTo(RecordWriter& writer) const;
};

}  // namespace Archive
