// The file layer's error values and codes (module 4).
//
// File objects keep their failures in a sticky error (file/file_object.h);
// operations that do return an error (backup streams, archive code) return a
// `file_error` by value, code 0 being success. An operating-system failure is
// stored as the file code chosen for it with the errno attached as a nested
// error. The user-visible texts of the codes are
// processor/format/file_error_text.h (`Processor::GetFileErrorText`).
#pragma once

#include "common/error.h"

using file_error = Common::Error;

enum file_error_code : unsigned {
    FILE_READ_ERROR = 0x40001,       // a read failed
    FILE_EOF = 0x40002,              // end of data: short exact read, iterator past its end
    FILE_WRITE_ERROR = 0x40003,      // a write failed
    FILE_DISK_FULL = 0x40004,        // short exact write; no space left
    FILE_SEEK_ERROR = 0x40005,       // positioning failed
    FILE_OUT_OF_MEMORY = 0x40006,    // memory exhausted
    FILE_OPEN_ERROR = 0x40007,       // an item could not be opened
    FILE_REMOVE_ERROR = 0x40008,     // removing a file or folder failed
    FILE_RENAME_ERROR = 0x40009,     // renaming failed
    FILE_CREATE_ERROR = 0x4000A,     // creating a file, folder, link or node failed
    FILE_NOT_READY = 0x4000B,        // no medium, no device, device busy
    FILE_READONLY = 0x4000C,         // read-only target
    FILE_CORRUPTED = 0x4000D,        // malformed stored data; type conflict on restore
    FILE_UNSUPPORTED = 0x4000E,      // the object does not offer the operation or request
    FILE_CANCELED = 0x4000F,         // cancelled by the user or the caller
    FILE_DEVICE_BUSY = 0x40010,      // device or volume in use
    FILE_NOT_FOUND = 0x40011,        // the named item does not exist
    FILE_NOT_LAST_VOLUME = 0x40012,  // multi-volume archive opened at a middle volume
    FILE_ALREADY_EXIST = 0x40013,    // the item to create exists already
    FILE_ACCESS_DENIED = 0x40014,    // the item may not be changed by the caller
    FILE_NETWORK_ERROR = 0x40015,    // the connection carrying the file broke
    FILE_NETWORK_TIMEOUT = 0x40016,  // the connection timed out
    FILE_LOCK_ERROR = 0x40017,       // a byte-range lock could not be taken
    // The answer to a volume question that asks for the medium to be formatted
    // first (backup/archive_parameters.h); never the outcome of an operation, so
    // it has no text.
    FILE_FORMAT_MEDIUM = 0x40018,
    FILE_BACKUP_ERROR = 0x40019,   // a backup step failed as a whole
    FILE_RESTORE_ERROR = 0x4001A,  // restoring an item failed as a whole
};
