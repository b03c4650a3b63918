// The exception that file holder operations throw.
//
// Holders answer through interfaces whose getters have no error slot (a name,
// a size, a date), so a holder that cannot answer throws. Only two things make
// it throw: the item behind it is gone (0x130002), or it stands on a
// write-only tree that cannot tell what is asked (0x130001). Failures of the
// file layer itself never become exceptions.
#pragma once

#include "common/error.h"
#include "common/line_tag.h"
#include "processor/utils/error.h"

namespace Processor {

inline constexpr unsigned kFileHolderNotSupported = 0x130001;
inline constexpr unsigned kFileHolderNotExist = 0x130002;

extern const char16_t TEXT_PROCESSOR_FILE_NOT_SUPPORTED[];  // "Unsupported operation"
extern const char16_t TEXT_PROCESSOR_FILE_NOT_EXIST[];      // "File does not exist."

// Thrown by value; caught as Processor::Error or Common::Error as well.
class [[nodiscard]] FileHolderError : public Error {
  public:
    explicit FileHolderError(const Common::Error& error) noexcept : Error(error) {}
};

// The error a holder operation then throws: code 0 carries success; any other
// code a new record with the tag and a copy of the text (none when null), or
// the out-of-memory record when none can be made.
FileHolderError RaiseFileHolderError(Common::LineTag tag, unsigned code, const char16_t* text);

}  // namespace Processor
