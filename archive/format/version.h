// The format version of a point in time's header: u32 major, then u32 minor.
// Readers branch on it (archive/format/format.h lists what each version changed);
// the writer always stores the current version.
#pragma once

#include "archive/format/format.h"

class i_file;
class file_backup_stream;

namespace Archive {

class Version {
  public:
    constexpr Version() noexcept = default;
    constexpr Version(unsigned major, unsigned minor) noexcept : major_(major), minor_(minor) {}
    // Reads the two u32 at the file's position; a failed read shows only in the
    // file's sticky error (the version then keeps 0 where nothing was read).
    explicit Version(i_file* file);

    void Save(file_backup_stream* sink) const;

    constexpr unsigned GetMajor() const noexcept { return major_; }
    constexpr unsigned GetMinor() const noexcept { return minor_; }

    // Major first, then minor, as unsigned numbers.
    constexpr bool operator<(const Version& other) const noexcept {
        return major_ != other.major_ ? major_ < other.major_ : minor_ < other.minor_;
    }
    constexpr bool operator>=(const Version& other) const noexcept { return !(*this < other); }
    constexpr bool operator==(const Version&) const noexcept = default;

  private:
    unsigned major_ = 0;
    unsigned minor_ = 0;
};

inline constexpr Version kCurrentVersion{version::kCurrentMajor, version::kCurrentMinor};
inline constexpr Version kBackupLevelVersion{version::kBackupLevelMajor,
                                             version::kBackupLevelMinor};
inline constexpr Version kHeaderOffsetVersion{version::kHeaderOffsetMajor,
                                              version::kHeaderOffsetMinor};
inline constexpr Version kPackedSizeVersion{version::kPackedSizeMajor, version::kPackedSizeMinor};
inline constexpr Version kInodeVersion{version::kInodeMajor, version::kInodeMinor};
inline constexpr Version kNewFormatVersion{version::kNewFormatMajor, version::kNewFormatMinor};
inline constexpr Version kWideOffsetVersion{version::kWideOffsetMajor, version::kWideOffsetMinor};

}  // namespace Archive
