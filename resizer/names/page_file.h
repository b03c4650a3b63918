// Names of swap and hibernation files of other operating systems and tools.
//
// Such files are large, change all the time and are useless after a
// restore, so backups leave their contents out. Both the file backup of the
// operations and the kit's file-system scans ask here, so the table is one.
#pragma once

namespace resizer {

// Whether the 8-bit name equals one of the table's names exactly (case
// counts). all: every name of the table (the folder is a volume's root);
// otherwise only the two that may lie in any folder.
bool IsPageFile(const char* name, bool all);

}  // namespace resizer

// The same question for a UTF-16 name (zero-terminated): ASCII letters are
// upper-cased first. A name with a unit of 128 or more, or longer than 12
// units, is never one.
bool IsPageFile(const char16_t* name, bool all);
