// Names handed to the deferred file operations of the property interface.
#pragma once

#include <algorithm>
#include <cstdint>
#include <string>

#include "da_api/da_property.h"

namespace da_api_test {

// A heap copy of a name, as the deferred file operations hand them over (the
// interface takes the buffer over).
inline da_value Name(const char16_t* text) {
    const std::u16string name(text);
    auto* buffer = new char16_t[name.size() + 1];
    std::copy(name.c_str(), name.c_str() + name.size() + 1, buffer);
    return reinterpret_cast<std::uintptr_t>(buffer);
}

}  // namespace da_api_test
