#include "file/unix/file_name_encoding.h"

#include "file/unix/file_name_codec.h"

QVA_EXPORT const char* FileNameEncoding = "utf8";

namespace {

FileNames::FileNameCodec& ProcessCodec() {
    // Never destroyed: conversions may still run in other threads, and in the
    // destructors of other statics, while the process exits.
    static FileNames::FileNameCodec* const codec = new FileNames::FileNameCodec(FileNameEncoding);
    return *codec;
}

}  // namespace

char16_t* ConvertFileNameFromASCII(const char* native) {
    return ProcessCodec().FromNative(native);
}

char* ConvertFileNameToASCII(const char16_t* name) {
    return ProcessCodec().ToNative(name);
}
