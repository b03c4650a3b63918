// Names shown on one line whatever bytes they hold: printable UTF-8 stays as
// it is, a backslash becomes \\ and every other byte \xHH, so that any byte
// string shows unambiguously.
#pragma once

#include <string>

namespace tools {

std::string Escaped(const std::string& bytes);

}  // namespace tools
