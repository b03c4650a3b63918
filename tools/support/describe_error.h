// One line of text for a failed engine call, as the command-line tools print
// it: the engine's text, the code and, for an operating-system cause, errno.
#pragma once

#include <string>

#include "common/error.h"

namespace tools {

// "Error opening the file. (0x40007, errno 2)" — UTF-8.
std::string DescribeError(const Common::Error& error);

}  // namespace tools
