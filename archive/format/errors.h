// The archive layer's error value, its codes (module 0x17) and the builders of
// its two record kinds.
//
// Archive operations and activities hand an `Archive::Error` to the operations
// layer; inside, the records and streams report the file layer's codes
// (file/file_error.h), above all FILE_CORRUPTED for damaged stored data. The
// codes below are the archive's own: each names a condition of the archive as a
// whole, with the cause that led to it nested.
#pragma once

#include <string>

#include "common/error.h"
#include "common/line_tag.h"

namespace Archive {

class Version;

inline constexpr unsigned kErrorModule = 0x17;

enum ErrorCode : unsigned {
    // The security descriptor of a restored item could not be written ("Path").
    ERROR_SECURITY_NOT_RESTORED = 0x170001,
    // The archive holds no point in time.
    ERROR_NO_PIT = 0x170002,
    // No point in time has the requested index (the walk's error nested).
    ERROR_PIT_NOT_FOUND = 0x170003,
    // The format version is above the one this system writes ("Version",
    // "CurrentVersion").
    ERROR_VERSION_VIOLATION = 0x170004,
    // The operation is impossible on this archive.
    ERROR_IMPOSSIBLE = 0x17000A,
    // The user's answer to an error stopped the cloning.
    ERROR_CLONE_STOPPED = 0x17000B,
    // An item could not be copied (the cause nested).
    ERROR_ITEM_COPY_FAILED = 0x17000C,
};

// Events of the archive layer (Common::Event with kErrorModule), numbered
// from 0x100 so that no message code of the module names both an error and
// an event.
//
// A replaced item was moved aside while its replacement took its name, and
// could not be removed afterwards: it stays beside the new item under its
// temporary name ("name~XXXXXXXX"), which the text names with its full path.
// Level EventWarning; the run goes on.
inline constexpr unsigned EVENT_REPLACED_ITEM_LEFT = 0x100;
// A restore or copy removed what an interrupted run (killed, or ended by a
// crash) left in its target (archive/restore/restore_journal.h): the text says
// how many work names and names the target. Level EventInformation.
inline constexpr unsigned EVENT_LEFTOVERS_REMOVED = 0x101;
// One of those leftovers could not be removed; the text names its full path.
// Level EventWarning; the run goes on.
inline constexpr unsigned EVENT_LEFTOVER_KEPT = 0x102;

// Holds one Common::Error; code 0 is success.
class [[nodiscard]] Error {
  public:
    Error() noexcept = default;
    Error(const Common::Error& error) noexcept : error_(error) {}

    const Common::Error& Get() const noexcept { return error_; }
    operator const Common::Error&() const noexcept { return error_; }
    unsigned Code() const noexcept { return error_.Code(); }

  private:
    Common::Error error_;
};

// A record of the archive class: code, tag and the UTF-16 field "Path" (left
// out when path is empty), with cause nested when it is not success. Code 0
// builds no record, so the result is the cause itself.
Error MakeError(Common::LineTag tag, unsigned code, const std::u16string& path,
                const Common::Error& cause);
// ERROR_VERSION_VIOLATION with the byte-text fields "Version" (the version
// met) and "CurrentVersion", each "major.minor" in decimal.
Error MakeVersionViolationError(Common::LineTag tag, const Version& version,
                                const Version& current);

}  // namespace Archive
