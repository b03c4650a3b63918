// The word the tools print for an item's kind, the same in every listing.
#pragma once

#include "file/file_types.h"

namespace tools {

// "dir" for every folder type (the special folders included), "file",
// "link", "fifo", "socket", "chardev", "blockdev", else "other".
const char* KindName(file_type type);

}  // namespace tools
