/*
 * Defines the internal errors of the archive code as static objects and publishes them by
 * reference. Each private StaticError holds a code and a text, and the matching exported name
 * binds to the ErrorData that its Record() returns, which is what throwing code wraps in Error.
 * Everything is constinit, so the compiler rejects an entry that would need run-time
 * initialization.
 */
#include "resizer/backup/backup_errors.h"

namespace resizer {

namespace {

constinit StaticError g_emptyArchive{kInternalErrorCode, "Internal error: can't create empty archive"};
constinit StaticError g_unknownImageType{kInternalErrorCode,
                                         "Internal error: unknown image type in Close"};
constinit StaticError g_unknownHideMode{kInternalErrorCode, "Internal error: unknown hide mode"};
constinit StaticError g_unknownFsType{kInternalErrorCode, "Internal error: unknown FS type"};
constinit StaticError g_recordTooLarge{kInternalErrorCode,
                                       "Internal error: image list record too large"};
constinit StaticError g_mapHeaderTooLarge{kInternalErrorCode,
                                          "Internal error: chunk map header too large"};
constinit StaticError g_noDiskSectors{kInternalErrorCode, "Internal error: no disk sectors saved"};

}  // namespace

// These references are bound before any dynamic initializer runs, so even another unit's static
// constructor may use them.
constinit ErrorData& ERR_EmptyArchive = g_emptyArchive.Record();
constinit ErrorData& ERR_UnknownImageType = g_unknownImageType.Record();
constinit ErrorData& ERR_UnknownHideMode = g_unknownHideMode.Record();
constinit ErrorData& ERR_UnknownFsType = g_unknownFsType.Record();
constinit ErrorData& ERR_RecordTooLarge = g_recordTooLarge.Record();
constinit ErrorData& ERR_MapHeaderTooLarge = g_mapHeaderTooLarge.Record();
constinit ErrorData& ERR_NoDiskSectors = g_noDiskSectors.Record();

}  // namespace resizer
