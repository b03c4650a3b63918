#include "tools/support/describe_error.h"

#include <cinttypes>
#include <cstdio>

#include "common/utf8.h"
#include "processor/format/file_error_text.h"

namespace tools {

std::string DescribeError(const Common::Error& error) {
    std::string text;
    const Processor::String message = Processor::GetFileErrorText(error);
    Common::ConvertToUtf8(text, message.c_str(), static_cast<std::size_t>(message.length()));
    char code[64];
    std::snprintf(code, sizeof code, " (0x%X", error.Code());
    text += code;
    if (const Common::Error cause = error.Suberror(); cause.Code() == Common::kPlatformErrorCode) {
        std::snprintf(code, sizeof code, ", errno %" PRIu64, cause.GetNumberField("code"));
        text += code;
    }
    return text + ")";
}

}  // namespace tools
