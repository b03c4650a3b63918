// An item's security descriptor as an opaque blob: taken from a source
// iterator during a backup (GRSQ request), stored in the item record, and
// handed to the restore. Stored form: u8 presence (0 or 1), then for 1 the u32
// size and the bytes.
#pragma once

#include <cstdint>
#include <vector>

#include "file/dir_iterator.h"

class i_file;
class file_backup_stream;
struct get_raw_security_ioctl;

namespace Archive {

class RecordReader;
class RecordWriter;

class RawSecurityInfo {
  public:
    RawSecurityInfo() = default;
    // Reads a stored record; stays invalid when it cannot be read whole.
    explicit RawSecurityInfo(i_file& chunk);
    // Asks the iterator for its current entry's descriptor. A refused request
    // is taken out of the iterator (so the walk goes on) and dropped: the
    // record stays invalid.
    explicit RawSecurityInfo(i_dir::iterator& source);

    RawSecurityInfo(const RawSecurityInfo&) = default;
    RawSecurityInfo& operator=(const RawSecurityInfo&) = default;
    RawSecurityInfo(RawSecurityInfo&&) noexcept = default;
    RawSecurityInfo& operator=(RawSecurityInfo&&) noexcept = default;

    // Build a record as the constructors do; when it is valid swap it in and
    // answer true, otherwise leave this record unchanged.
    bool Reinit(i_file& chunk);
    bool Reinit(i_dir::iterator& source);

    bool IsValid() const noexcept { return valid_; }
    const char* GetData() const noexcept { return blob_.data(); }
    std::uint32_t GetSize() const noexcept { return static_cast<std::uint32_t>(blob_.size()); }
    void Swap(RawSecurityInfo& other) noexcept;

    // A valid record puts a new copy of its blob (new[], the requester's) and
    // its size into the request; an invalid one leaves the request alone.
    void InitIOCTL(get_raw_security_ioctl& request) const;
    // Writes nothing when the sink is already in error.
    void Save(file_backup_stream& sink) const;

    // The stored record through a record reader or writer. ReadFrom answers
    // false when the record was damaged (a presence byte other than 0 or 1,
    // or a size above the limit) or did not come whole.
    bool ReadFrom(RecordReader& reader);
    void SaveTo(RecordWriter& writer) const;

  private:
    bool valid_ = false;
    std::vector<char> blob_;
};

}  // namespace Archive
