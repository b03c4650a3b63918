// The language of the engine's text resources.
#pragma once

#include <cstdlib>

namespace Common {

// The language number of the text resources this build carries.
inline constexpr char TEXT_LANGUAGE_NUMBER[] = "1";

// TEXT_LANGUAGE_NUMBER read as a decimal number.
inline int GetVersionLanguage() {
    return std::atoi(TEXT_LANGUAGE_NUMBER);
}

}  // namespace Common

using Common::GetVersionLanguage;
