/*
 * Assembles the line from left to right: the engine's text or the fallback, the code in an opened
 * parenthesis, the errno part when there is one, and the closing parenthesis.
 */
#include "tools/support/describe_error.h"

#include <cstdio>
#include <cstring>

#include "common/utf8.h"
#include "processor/format/file_error_text.h"

namespace tools {

std::string DescribeError(const Common::Error& error, const std::string& fallback) {
    std::string text;
    const Processor::String message = Processor::GetFileErrorText(error);
    Common::ConvertToUtf8(text, message.c_str(), static_cast<std::size_t>(message.length()));
    if (text.empty()) {
        text = fallback;
    }
    char code[64];
    std::snprintf(code, sizeof code, " (0x%X", error.Code());
    text += code;
    // Only a cause with the platform code is taken to carry an errno in its "code" field; other
    // causes add nothing.
    if (const Common::Error cause = error.Suberror(); cause.Code() == Common::kPlatformErrorCode) {
        const auto number = static_cast<int>(cause.GetNumberField("code"));
        std::snprintf(code, sizeof code, ", errno %d: ", number);
        text += code;
        text += std::strerror(number);
    }
    return text + ")";
}

}  // namespace tools
