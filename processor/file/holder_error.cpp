/*
 * Builds the exception object and returns it without throwing, so the caller writes the throw
 * itself and code 0 can pass through as success, whatever the text.
 */
#include "processor/file/holder_error.h"

namespace Processor {

const char16_t TEXT_PROCESSOR_FILE_NOT_SUPPORTED[] = u"Unsupported operation";
const char16_t TEXT_PROCESSOR_FILE_NOT_EXIST[] = u"File does not exist.";

FileHolderError RaiseFileHolderError(Common::LineTag tag, unsigned code, const char16_t* text) {
    if (code == 0)
        return FileHolderError(Common::Success);
    if (text == nullptr)
        return FileHolderError(Common::Error(tag, code));
    return FileHolderError(Common::Error(tag, code, text));
}

}  // namespace Processor
