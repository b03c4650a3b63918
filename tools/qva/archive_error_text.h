// What qva prints for the archive layer's own error codes (module 0x17): the
// engine's text table covers the file layer only, and a bare code tells a
// user nothing about which of their arguments was wrong.
#pragma once

#include <string>

namespace qva {

// One sentence for an archive code, or empty for any other code.
std::string ArchiveErrorText(unsigned code);

}  // namespace qva
