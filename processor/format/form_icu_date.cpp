/*
 * Writes dates and times with an ICU date format that the constructor picks from the type and
 * pattern, for the locale that is the default at that moment. The buffer form goes through the
 * String form, and the three Create functions differ only in the type they pass.
 */
#include <unicode/locid.h>

#include <algorithm>
#include <cstring>

#include "processor/format/form_icu.h"

namespace Processor {

namespace {

icu::DateFormat::EStyle Style(DatePattern pattern) {
    switch (pattern) {
        case DP_MEDIUM:
            return icu::DateFormat::kMedium;
        case DP_LONG:
            return icu::DateFormat::kLong;
        case DP_FULL:
            return icu::DateFormat::kFull;
        // A value outside the enum also gets the short style.
        case DP_SHORT:
        default:
            return icu::DateFormat::kShort;
    }
}

}  // namespace

DateFormatICU::DateFormatICU(DateType type, DatePattern pattern) {
    const icu::Locale& locale = icu::Locale::getDefault();
    const icu::DateFormat::EStyle style = Style(pattern);
    switch (type) {
        case DFT_DATE:
            // The ICU factories hand over the object, so format_ becomes its owner. A null result
            // is kept, and Format tests for it.
            format_.reset(icu::DateFormat::createDateInstance(style, locale));
            break;
        case DFT_TIME:
            format_.reset(icu::DateFormat::createTimeInstance(style, locale));
            break;
        case DFT_DATE_TIME:
        default:
            format_.reset(
                icu::DateFormat::createDateTimeInstance(style, icu::DateFormat::kMedium, locale));
            break;
    }
}

int DateFormatICU::Format(Char* buffer, std::size_t capacity, Date date) {
    String text;
    // The String form appends, so it needs a fresh string here for the text to be the date alone.
    Format(text, date);
    const auto count = std::min(capacity, static_cast<std::size_t>(text.length()));
    // With capacity 0 the buffer may be null, so memcpy is not called. Capacity 5 and a text of 10
    // copies 5 units and returns 10, which shows the caller that the text was cut.
    if (count != 0)
        std::memcpy(buffer, text.data(), count * sizeof(Char));
    return text.length();
}

// Seconds reach here as Date(seconds): ICU applies the zone's daylight-saving
// time itself, so nothing is added for it.
int DateFormatICU::Format(String& out, Date date) {
    // UDate counts milliseconds since 1970, so Date's conversion to double must give that unit.
    if (format_ != nullptr)
        format_->format(static_cast<UDate>(static_cast<double>(date)), out);
    return out.length();
}

std::unique_ptr<DateFormat> CreateDateFormat(DatePattern pattern) {
    return std::make_unique<DateFormatICU>(DFT_DATE, pattern);
}

std::unique_ptr<DateFormat> CreateTimeFormat(DatePattern pattern) {
    return std::make_unique<DateFormatICU>(DFT_TIME, pattern);
}

std::unique_ptr<DateFormat> CreateDateTimeFormat(DatePattern pattern) {
    return std::make_unique<DateFormatICU>(DFT_DATE_TIME, pattern);
}

}  // namespace Processor
