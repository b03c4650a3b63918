/*
 * Reads and writes the signature through the record classes; when reading, value_ stays 0 unless
 * all four bytes arrived.
 */
#include "archive/format/signature.h"

#include "archive/format/record_io.h"
#include "file/file.h"

namespace Archive {

Signature::Signature(ri_file& file) {
    // A relative seek by 0 reports the current position, kept for the way back.
    const file_off_t position = file.SeekRel(0);
    if (file.Bad()) {
        return;
    }
    file.SeekEnd(-static_cast<file_off_t>(kSignatureSize));
    if (file.Bad()) {
        return;
    }
    RecordReader reader(file);
    const std::uint32_t value = reader.U32();
    if (file.Bad()) {
        return;
    }
    value_ = value;
    file.Seek(position);
}

Signature::Signature(i_file& file) {
    RecordReader reader(file);
    const std::uint32_t value = reader.U32();
    if (file.Good()) {
        value_ = value;
    }
}

void Signature::Save(file_backup_stream& sink) const {
    RecordWriter writer(sink);
    writer.U32(value_);
}

void SavePitTail(file_backup_stream& sink, std::int64_t headerOffset) {
    // 8 bytes of offset, then 4 of signature: the signature must come last, where the ri_file
    // constructor looks for it.
    RecordWriter writer(sink);
    writer.I64(headerOffset);
    writer.U32(kSignature);
}

}  // namespace Archive
