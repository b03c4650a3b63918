#include "file/unix/file_name_encoding.h"

#include "common/release_at_unload.h"
#include "file/unix/file_name_codec.h"

QVA_EXPORT const char* FileNameEncoding = "utf8";

namespace {

FileNames::FileNameCodec& ProcessCodec() {
    // Kept past the static destructors: conversions may still run in other
    // threads, and in the destructors of other statics, while the process
    // exits. Freed when the library unloads.
    static FileNames::FileNameCodec* const codec = [] {
        static FileNames::FileNameCodec* made = nullptr;
        made = new FileNames::FileNameCodec(FileNameEncoding);
        Common::ReleaseAtUnload([] { delete made; });
        return made;
    }();
    return *codec;
}

}  // namespace

char16_t* ConvertFileNameFromASCII(const char* native) {
    return ProcessCodec().FromNative(native);
}

char* ConvertFileNameToASCII(const char16_t* name) {
    return ProcessCodec().ToNative(name);
}
