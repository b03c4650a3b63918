/*
 * Builds, reads and writes the title record and derives the password check value. Save writes the
 * current layout, while the reading constructor follows the stored version, taking or skipping the
 * later fields by it. Fields that an older title lacks get fixed values: kOldBackupLevel for the
 * level, the header offset passed in, and case-sensitive comparing.
 */
#include "archive/format/title.h"

#include <zlib.h>

#include "archive/format/errors.h"
#include "archive/format/record_io.h"
#include "archive/format/utility.h"
#include "file/file_error.h"

namespace Archive {

std::uint32_t PasswordCheckValue(const std::u16string& password) {
    std::string bytes;
    bytes.reserve(password.size() * 2);
    for (const char16_t unit : password) {
        // Low byte first on every host, so the CRC does not depend on byte order: "ab" is hashed
        // as 61 00 62 00.
        bytes.push_back(static_cast<char>(unit & 0xFF));
        bytes.push_back(static_cast<char>(unit >> 8));
    }
    return static_cast<std::uint32_t>(
        crc32(0, reinterpret_cast<const Bytef*>(bytes.data()), static_cast<uInt>(bytes.size())));
}

namespace Header {

Title::Title(const std::u16string& description, const std::u16string& password,
             std::int64_t headerOffset, std::int64_t pitOffset, std::uint32_t number,
             IncrementType type, CompressionLevel level)
    : version_(kCurrentVersion),
      type_(type),
      level_(level),
      password_crc_(PasswordCheckValue(password)),
      number_(number),
      description_(description),
      header_offset_(headerOffset),
      pit_offset_(pitOffset),
      need_ci_comparing_(Utility::NeedCIComparing()) {}

Title::Title(i_file* chunk, std::int64_t headerStart) : header_offset_(headerStart) {
    RecordReader reader(*chunk);
    // Read straight from the chunk; the reader holds no bytes back, so it goes on right behind the
    // version, and its Good sees a failure of this read.
    version_ = Version(chunk);
    if (!reader.Good()) {
        read_error_ = Common::Error(LINE_TAG, FILE_CORRUPTED);
        return;
    }
    if (kCurrentVersion < version_) {
        read_error_ = MakeVersionViolationError(LINE_TAG, version_, kCurrentVersion);
        return;
    }
    for (FFQuantity& quantity : quantities_) {
        quantity.first = reader.U32();
        quantity.second = reader.U32();
    }
    reserved1_ = reader.U64();
    reserved2_ = reader.U64();
    number_ = reader.U32();
    pit_offset_ = reader.I64();
    time_ = reader.I64();
    (void)reader.String(description_);
    password_crc_ = reader.U32();
    type_ = reader.U32();
    level_ = version_ >= kBackupLevelVersion ? reader.U32() : kOldBackupLevel;
    if (version_ >= kHeaderOffsetVersion) {
        const std::int64_t stored = reader.I64();
        // A missing offset reads as 0 and must not replace headerStart.
        if (reader.Good()) {
            header_offset_ = stored;
        }
    }
    if (version_ >= kNewFormatVersion) {
        const std::uint8_t flag = reader.U8();
        // Good is asked first because a flag that never came also reads as 0 and says nothing
        // about the stored value.
        if (reader.Good() && flag != kCaseSensitive && flag != kCaseInsensitive) {
            reader.MarkDamaged();
        }
        need_ci_comparing_ = flag == kCaseInsensitive;
    }
    // The chunk's own error is not copied here; it stays in the chunk, also for an older title
    // that is accepted short.
    if (reader.Damaged() || (version_ >= kNewFormatVersion && !reader.Good())) {
        read_error_ = Common::Error(LINE_TAG, FILE_CORRUPTED);
    }
}

void Title::Save(file_backup_stream* sink) const {
    RecordWriter writer(*sink);
    // Not version_: the fields below are the current set, and a reader decides by this number
    // which of them to expect.
    writer.U32(kCurrentVersion.GetMajor());
    writer.U32(kCurrentVersion.GetMinor());
    for (const FFQuantity& quantity : quantities_) {
        writer.U32(quantity.first);
        writer.U32(quantity.second);
    }
    writer.U64(reserved1_);
    writer.U64(reserved2_);
    writer.U32(number_);
    writer.I64(pit_offset_);
    writer.I64(time_);
    writer.String(description_);
    writer.U32(password_crc_);
    writer.U32(type_);
    writer.U32(level_);
    writer.I64(header_offset_);
    writer.U8(need_ci_comparing_ ? kCaseInsensitive : kCaseSensitive);
}

bool Title::CheckPassword(const std::u16string& password) const {
    return PasswordCheckValue(password) == password_crc_;
}

}  // namespace Header
}  // namespace Archive
