// Names that the peer node sends: each must name one entry of a folder of the
// transfer, never anything beside or above it.
//
// A name is refused (0x40014, access denied, with a text that says why) when
// it is empty, "." or "..", holds "/", a zero or a byte (a code unit) of 0x80
// or above, or is longer than kMaxNameBytes. Names are plain ASCII: the
// archive's files are named by the engine ("private.qva", its volumes).
#pragma once

#include <string>

#include "common/error.h"

namespace QXA::Jqr91 {

// A name sent as 8-bit text or bytes (open, create, find_full_name).
[[nodiscard]] Common::Error TakeChannelName(const std::string& bytes, std::u16string& name);

// A "rename" name: zero-terminated UTF-16 code units in this host's byte
// order. The byte count must be even and end in the terminating zero unit,
// the only zero: 2 x (units + 1) bytes.
[[nodiscard]] Common::Error TakeRenameName(const std::string& bytes, std::u16string& name);

}  // namespace QXA::Jqr91
