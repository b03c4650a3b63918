#include "platform/agent/last_error.h"

#include <cstdarg>
#include <cstdio>
#include <string>
#include <vector>

namespace QXL {

namespace {

// The agent's own library is never unloaded while its threads run, so a
// thread_local string is fine here.
thread_local std::string tls_error_text;

}  // namespace

void setErrorMessage(const char* format, ...) {
    va_list arguments;
    va_start(arguments, format);
    va_list copy;
    va_copy(copy, arguments);
    const int size = std::vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    if (size <= 0) {
        tls_error_text.clear();
    } else {
        std::vector<char> buffer(static_cast<std::size_t>(size) + 1);
        std::vsnprintf(buffer.data(), buffer.size(), format, arguments);
        tls_error_text.assign(buffer.data(), static_cast<std::size_t>(size));
    }
    va_end(arguments);
}

const char* getErrorMessage() {
    return tls_error_text.c_str();
}

}  // namespace QXL
