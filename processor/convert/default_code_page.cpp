#include "processor/convert/default_code_page.h"

#include "icu_supp/globals.h"

namespace Processor {

String FromDefaultCodePage(std::string_view bytes) {
    SharedIcuObject<UConverter> converter = GetDefaultConverter();
    UErrorCode status = U_ZERO_ERROR;
    // A null converter makes ICU use its default one, which is the same page.
    return String(icu::UnicodeString(bytes.data(), static_cast<int32_t>(bytes.size()),
                                     converter.get(), status));
}

}  // namespace Processor
