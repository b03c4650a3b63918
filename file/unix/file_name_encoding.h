// The process-wide file-name conversion at the system-call boundary of the
// local trees (see file/unix/file_name_codec.h for the rules): a native name
// converts to UTF-16 and back to the same bytes, bytes that are not valid in
// the encoding travelling as U+F800 + byte.
#pragma once

#include <memory>

#include "common/export.h"

// The name of the file-name encoding, "utf8" by default. Exported: the host may
// change it before the first conversion; it is read once, when the converter is
// made.
extern QVA_EXPORT const char* FileNameEncoding;

// A new zero-terminated UTF-16 name (the caller frees it with delete[]), or
// null when the conversion fails.
char16_t* ConvertFileNameFromASCII(const char* native);
// A new zero-terminated native name (the caller frees it with delete[]), or
// null when the name cannot be converted.
char* ConvertFileNameToASCII(const char16_t* name);

// The same, owned.
inline std::unique_ptr<char16_t[]> FileNameFromNative(const char* native) {
    return std::unique_ptr<char16_t[]>(ConvertFileNameFromASCII(native));
}
inline std::unique_ptr<char[]> FileNameToNative(const char16_t* name) {
    return std::unique_ptr<char[]>(ConvertFileNameToASCII(name));
}
