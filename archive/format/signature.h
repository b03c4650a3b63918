// The signature that ends every point in time, and so the archive file, and
// the 12-byte tail it belongs to (archive/format/format.h).
#pragma once

#include <cstdint>

#include "archive/format/format.h"

class i_file;
class ri_file;
class file_backup_stream;

namespace Archive {

class Signature {
  public:
    Signature() noexcept : value_(kSignature) {}
    explicit Signature(std::uint32_t value) noexcept : value_(value) {}
    // Reads the last four bytes of the file and moves back to where the file
    // stood. A failed step leaves the error in the file, the signature invalid
    // and the file where the failure left it.
    explicit Signature(ri_file& file);
    // Reads four bytes at the file's position.
    explicit Signature(i_file& file);

    bool IsValid() const noexcept { return value_ == kSignature; }
    std::uint32_t GetValue() const noexcept { return value_; }
    static constexpr unsigned Size() noexcept { return kSignatureSize; }
    void Save(file_backup_stream& sink) const;

  private:
    std::uint32_t value_ = 0;
};

// Writes the tail of a point in time: the header offset, then the signature.
void SavePitTail(file_backup_stream& sink, std::int64_t headerOffset);

}  // namespace Archive
