// What an archive ended with before a point was appended to it, so that an
// append that fails, is cancelled or is abandoned without Close leaves the
// archive as it was.
//
// Why: an appended point writes its chunks and maps after the old trailer,
// and only its own list and trailer at Close make them part of the archive.
// Until then the file's last bytes are no trailer at all, so every old point
// would be lost. Cutting the file back to its old end undoes that; where the
// medium cannot cut (a pipe, a volume that refuses), the old trailer is
// written again at the end, which points at the old list, still in place.
//
// Contract: Remember throws resizer read errors; Undo never throws and
// returns the error of the cut or the rewrite (the old archive's trailer is
// never written partly: it goes in one write after a failed cut).
#pragma once

#include <cstdint>
#include <string>

#include "common/error.h"
#include "file/file.h"

namespace resizer {

class AppendRollback {
  public:
    // Notes the file's size and its last trailer (length and magic included).
    void Remember(ri_file* file);
    std::uint64_t OldEnd() const { return old_end_; }
    // A new complete trailer ends at end: a later failure cuts back to it.
    // Where the file cannot be cut, the oldest trailer is still the one
    // written again: it describes the archive as it was before, which
    // stays sound.
    void Advance(std::uint64_t end) { old_end_ = end; }
    const std::string& OldTrailer() const { return trailer_; }
    // Puts the old end back: cut to it, else the old trailer after what was
    // written. The file's error from the failure that led here is dropped
    // first (the caller reports that failure already).
    [[nodiscard]] Common::Error Undo(ro_file* file) const;

  private:
    std::uint64_t old_end_ = 0;
    std::string trailer_;
};

}  // namespace resizer
