// The internal errors (code 0x70001) raised by the list, map and block
// storage code of this folder: misuse by a writer, never damage in a file.
#pragma once

#include "resizer/library/reserror.h"

namespace resizer {

extern ErrorData& ERR_EmptyArchive;          // "can't create empty archive"
extern ErrorData& ERR_UnknownImageType;      // "unknown image type in Close"
extern ErrorData& ERR_UnknownHideMode;       // "unknown hide mode"
extern ErrorData& ERR_UnknownFsType;         // "unknown FS type"
extern ErrorData& ERR_RecordTooLarge;        // a list record or list beyond its length field
extern ErrorData& ERR_MapHeaderTooLarge;     // a map header beyond 255 bytes
extern ErrorData& ERR_NoDiskSectors;         // "no disk sectors saved"

}  // namespace resizer
