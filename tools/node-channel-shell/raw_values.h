// Message values written by hand, as node-channel-shell's "raw" command and
// the tests' crafted peer take them: TAG=TYPE:VALUE, where TYPE is
//   i  int32 (decimal, or 0x hexadecimal, may be negative)
//   l  int64
//   s  text; \xHH stands for any byte and \\ for a backslash
//   x  bytes in hexadecimal ("" for none)
//   u  text as zero-terminated UTF-16 code units in this host's byte order
//      (the form of "rename" names); the same escapes as s, each byte one unit
//   e  the empty marker ("TAG" alone means the same)
#pragma once

#include <string>

#include "platform/agent/message.h"

namespace channel_shell {

// Appends one value to the message; false with the reason in why.
bool AddRawValue(const std::string& text, QXL::QXLMessage& message, std::string& why);

// A text with its bytes outside printable ASCII as \xHH (and \\, \").
std::string Escape(const std::string& bytes, std::size_t shown = std::string::npos);

}  // namespace channel_shell
