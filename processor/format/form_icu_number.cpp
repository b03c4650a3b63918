/*
 * Formats and parses numbers with an ICU format, and makes the formatter for a kind or a pattern.
 * NumberFormatICU picks the way by the variant's type: doubles and TLong go to ICU, while TLong64
 * goes to a temporary NumberFormatHEX in radix 10. When ICU cannot make a format, the object is
 * still created around a null pointer, so each use of format_ tests it first.
 */
#include <unicode/decimfmt.h>
#include <unicode/fmtable.h>
#include <unicode/locid.h>
#include <unicode/parsepos.h>

#include <climits>
#include <cstring>

#include "processor/format/form_hex.h"
#include "processor/format/form_icu.h"
#include "processor/format/thread_formats.h"
#include "processor/utils/variant.h"

namespace Processor {

int CopyToBuffer(const String& text, Char* buffer, std::size_t capacity) {
    const auto length = static_cast<std::size_t>(text.length());
    // A text of 5 units is copied without a terminating 0 at capacity 5 and with one at capacity
    // 6. At capacity 4 the buffer stays untouched, and the result 5 tells the caller the size
    // needed.
    if (length <= capacity) {
        std::memcpy(buffer, text.data(), length * sizeof(Char));
        if (length < capacity)
            buffer[length] = u'\0';
    }
    return text.length();
}

int NumberFormatICU::Format(String& out, const Variant& value, int minimumDigits) {
    // ICU's format appends to the string, so old content must go first.
    out.clear();
    switch (value.GetType()) {
        case Variant::TLong64:
            // Plain digits, as the simple format writes them.
            return NumberFormatHEX(10).Format(out, value, minimumDigits);
        case Variant::TDouble:
            if (format_ != nullptr)
                format_->format(value.GetDouble(), out);
            break;
        case Variant::TLong:
            // All 64 bits: counts made from unsigned values reach past 2^31.
            if (format_ != nullptr)
                format_->format(static_cast<int64_t>(value.GetLong()), out);
            break;
        default:
            break;  // ICU writes no text for dates and strings; other kinds are not taken
    }
    return out.length();
}

int NumberFormatICU::Format(Char* buffer, std::size_t capacity, const Variant& value,
                            int minimumDigits) {
    // Handled before the common path because this type follows the buffer rules of
    // NumberFormatHEX, which writes no terminating 0, and not those of CopyToBuffer.
    if (value.GetType() == Variant::TLong64)
        return NumberFormatHEX(10).Format(buffer, capacity, value, minimumDigits);
    String text;
    Format(text, value, minimumDigits);
    return CopyToBuffer(text, buffer, capacity);
}

double NumberFormatICU::UnFormat(const String& text, int* position) {
    icu::ParsePosition parsePosition(0);
    icu::Formattable result;
    if (format_ != nullptr)
        format_->parse(text, result, parsePosition);
    if (position != nullptr)
        *position = parsePosition.getIndex();
    // An index still at 0 means nothing was read, or there is no format, and result holds no
    // parsed number. "12abc" gives 12 with position 2.
    if (parsePosition.getIndex() == 0)
        return 0.0;
    UErrorCode status = U_ZERO_ERROR;
    // The parsed value may be held as an integer or a double; getDouble converts either and
    // reports other kinds through status.
    const double value = result.getDouble(status);
    return U_SUCCESS(status) ? value : 0.0;
}

std::unique_ptr<NumberFormat> CreateNumberFormat(fmt_type kind) {
    if (kind == FMT_NUMBER) {
        UErrorCode status = U_ZERO_ERROR;
        icu::NumberFormat* format = icu::NumberFormat::createInstance(status);
        if (U_FAILURE(status)) {
            delete format;
            format = nullptr;
        }
        return std::make_unique<NumberFormatICU>(format);
    }
    // Every kind but FMT_NUMBER and FMT_HEX ends up as plain decimal.
    return std::make_unique<NumberFormatHEX>(kind == FMT_HEX ? 16 : 10);
}

std::unique_ptr<NumberFormat> CreateNumberFormat(const String& pattern) {
    UErrorCode status = U_ZERO_ERROR;
    auto format = std::make_unique<icu::DecimalFormat>(pattern, status);
    // The object exists even when ICU rejects the pattern, so it is destroyed here and a null
    // pointer is passed on.
    if (U_FAILURE(status))
        format.reset();
    return std::make_unique<NumberFormatICU>(format.release());
}

// The thread's format of that kind: the same text as a new format would
// write, without making an ICU format for every call.
String DoNumberFormat(fmt_type kind, const Variant& value) {
    String out;
    // The formatter belongs to the thread and is used again by later calls, so its settings must
    // not be changed here.
    ThreadNumberFormat(kind).Format(out, value, 0);
    return out;
}

}  // namespace Processor
