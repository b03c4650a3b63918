// The object model's exception type: an error value that is thrown. Catch
// sites that catch Common::Error receive it as well.
#pragma once

#include "common/error.h"
#include "processor/utils/string.h"

namespace Processor {

class [[nodiscard]] Error : public Common::Error {
  public:
    Error() noexcept = default;
    Error(const Common::Error& error) noexcept : Common::Error(error) {}
    Error(Common::LineTag tag, unsigned code) noexcept : Common::Error(tag, code) {}
    Error(Common::LineTag tag, unsigned code, const char16_t* text) noexcept
        : Common::Error(tag, code, text) {}
    Error(Common::LineTag tag, unsigned code, const String& text) noexcept
        : Common::Error(tag, code, text.c_str()) {}
};

}  // namespace Processor
