// One line of text for a failed engine call, as the command-line tools print
// it after the path it concerns: the engine's text, the code and, for an
// operating-system cause, errno's number and text.
#pragma once

#include <string>

#include "common/error.h"

namespace tools {

// "Error opening the file. (0x40007, errno 2: No such file or directory)", UTF-8.
// fallback (UTF-8) stands in for the text when the engine has none for the
// code: the engine's texts cover the file layer, a tool knows its other codes.
std::string DescribeError(const Common::Error& error, const std::string& fallback = {});

}  // namespace tools
