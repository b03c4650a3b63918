// User-visible texts of the file layer's error codes (module 4).
#pragma once

#include "common/error.h"
#include "processor/utils/string.h"

namespace Processor {

extern const char16_t TEXT_PROCESSOR_FILE_READ_ERROR[];
extern const char16_t TEXT_PROCESSOR_FILE_EOF[];
extern const char16_t TEXT_PROCESSOR_FILE_WRITE_ERROR[];
extern const char16_t TEXT_PROCESSOR_FILE_DISK_FULL[];
extern const char16_t TEXT_PROCESSOR_FILE_SEEK_ERROR[];
extern const char16_t TEXT_PROCESSOR_FILE_OUT_OF_MEMORY[];
extern const char16_t TEXT_PROCESSOR_FILE_OPEN_ERROR[];
extern const char16_t TEXT_PROCESSOR_FILE_REMOVE_ERROR[];
extern const char16_t TEXT_PROCESSOR_FILE_RENAME_ERROR[];
extern const char16_t TEXT_PROCESSOR_FILE_CREATE_ERROR[];
extern const char16_t TEXT_PROCESSOR_FILE_NOT_READY[];
extern const char16_t TEXT_PROCESSOR_FILE_READONLY[];
extern const char16_t TEXT_PROCESSOR_FILE_CORRUPTED[];
extern const char16_t TEXT_PROCESSOR_FILE_UNSUPPORTED[];
extern const char16_t TEXT_PROCESSOR_FILE_CANCELED[];
extern const char16_t TEXT_PROCESSOR_FILE_DEVICE_BUSY[];
extern const char16_t TEXT_PROCESSOR_FILE_NOT_FOUND[];
extern const char16_t TEXT_PROCESSOR_FILE_NOT_LAST_VOLUME[];
extern const char16_t TEXT_PROCESSOR_FILE_ALREADY_EXIST[];
extern const char16_t TEXT_PROCESSOR_FILE_ACCESS_DENIED[];
extern const char16_t TEXT_PROCESSOR_FILE_NETWORK_ERROR[];
extern const char16_t TEXT_PROCESSOR_FILE_NETWORK_TIMEOUT[];
extern const char16_t TEXT_PROCESSOR_FILE_LOCK_ERROR[];
extern const char16_t TEXT_PROCESSOR_FILE_BACKUP_ERROR[];
extern const char16_t TEXT_PROCESSOR_FILE_RESTORE_ERROR[];

// The error's own text when it has one; otherwise the text of its file error
// code; empty for success, for 0x40018 and for every other code. Never fails.
String GetFileErrorText(const Common::Error& error);

}  // namespace Processor
