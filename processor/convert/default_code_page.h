// 8-bit text of the process's default code page (ICU's default converter).
#pragma once

#include <cstddef>
#include <string_view>

#include "processor/utils/string.h"

namespace Processor {

String FromDefaultCodePage(std::string_view bytes);

}  // namespace Processor
