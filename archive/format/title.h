// The title of a point in time (content of the header's CHUNK_HEADER_TITLE):
// format version, number, offsets, time, description, password check value,
// increment type, compression level and case rule. The stored layout is in
// archive/format/format.h.
//
// The password check value is a CRC-32 of the password's UTF-16LE bytes. It
// lets the software refuse a wrong password; it protects nothing, since the
// archive's data is not encrypted and a matching password is easy to find.
//
// A title read from an older archive and saved again is a complete title of
// the current version.
#pragma once

#include <cstdint>
#include <string>

#include "archive/format/version.h"
#include "common/error.h"

class i_file;
class file_backup_stream;

namespace Archive {

// How a point in time relates to the ones before it.
enum IncrementType : std::uint32_t {
    INCREMENTAL = 0,   // compared with the newest earlier point in time
    DIFFERENTIAL = 1,  // compared with the first point in time
    FULL = 2,          // a new archive's first point in time
};

// The level given when the archive was created or appended to (the
// operations pass 0, 2, 4 or 10; the deflate level is one less, 0 for 0).
using CompressionLevel = std::uint32_t;

// PasswordCrc of a password: CRC-32 from 0 over its UTF-16LE bytes; 0 for "".
std::uint32_t PasswordCheckValue(const std::u16string& password);

namespace Header {

class Title {
  public:
    // A pair of counters kept for the format; written as zero, used by nothing.
    struct FFQuantity {
        std::uint32_t first = 0;
        std::uint32_t second = 0;
    };

    // A new title of the current version; time 0, case rule of
    // Utility::NeedCIComparing().
    Title(const std::u16string& description, const std::u16string& password,
          std::int64_t headerOffset, std::int64_t pitOffset, std::uint32_t number,
          IncrementType type, CompressionLevel level);
    // Reads a title from its chunk. headerStart, the offset where the header
    // stream begins, is the HeaderOffset of titles older than 1.2.
    Title(i_file* chunk, std::int64_t headerStart);

    void Save(file_backup_stream* sink) const;
    bool CheckPassword(const std::u16string& password) const;

    static constexpr Version GetCurrentVersion() noexcept { return kCurrentVersion; }

    // Success for a title read whole (and for a new one). FILE_CORRUPTED when
    // the stored title is damaged: its version could not be read, a stored
    // value is out of range (the case flag, a string count), or a title of
    // 3.0 or later ends early; ERROR_VERSION_VIOLATION when its version is
    // above the current one (nothing after the version is read then). A title
    // older than 3.0 that ends early is taken with the fields read so far.
    const Common::Error& GetReadError() const noexcept { return read_error_; }

    const Version& GetVersion() const noexcept { return version_; }
    IncrementType GetBackupType() const noexcept { return static_cast<IncrementType>(type_); }
    CompressionLevel GetBackupLevel() const noexcept { return level_; }
    const std::u16string& GetDescription() const noexcept { return description_; }
    std::uint32_t GetNumber() const noexcept { return number_; }
    std::int64_t GetPitOffset() const noexcept { return pit_offset_; }
    std::int64_t GetTime() const noexcept { return time_; }
    void SetTime(const std::int64_t& time) noexcept { time_ = time; }
    std::int64_t GetHeaderOffset() const noexcept { return header_offset_; }
    void SetHeaderOffset(std::int64_t offset) noexcept { header_offset_ = offset; }
    bool NeedCIComparing() const noexcept { return need_ci_comparing_; }
    std::uint32_t GetPasswordCrc() const noexcept { return password_crc_; }
    const FFQuantity& GetQuantity(unsigned index) const noexcept { return quantities_[index]; }
    std::uint64_t GetReserved1() const noexcept { return reserved1_; }
    std::uint64_t GetReserved2() const noexcept { return reserved2_; }

  private:
    FFQuantity quantities_[kTitleQuantities];
    Version version_;
    std::uint64_t reserved1_ = 0;
    std::uint64_t reserved2_ = 0;
    std::uint32_t type_ = 0;
    CompressionLevel level_ = 0;
    std::uint32_t password_crc_ = 0;
    std::uint32_t number_ = 0;
    std::u16string description_;
    std::int64_t header_offset_ = 0;
    std::int64_t pit_offset_ = 0;
    std::int64_t time_ = 0;
    bool need_ci_comparing_ = false;
    Common::Error read_error_;
};

}  // namespace Header
}  // namespace Archive
