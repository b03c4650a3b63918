/*
 * Writes numbers with the calling thread's ICU formats and reads them back. Formatting goes
 * through Format and decimal parsing through ComStr2Number, which decides whether enough of the
 * text was read. The hexadecimal reader walks the characters itself. Str2UniNum and
 * Str2UniDiskSize pick between two readings of a text, and Str2DiskSize separates the unit letter
 * before parsing the number.
 */
#include "icu_supp/str2num.h"

#include <unicode/fmtable.h>
#include <unicode/parsepos.h>

#include <cstdint>

#include "common/assert.h"

namespace {

icu::UnicodeString Format(const SharedIcuObject<icu::NumberFormat>& format, double value) {
    icu::UnicodeString out;
    if (format)
        format->format(value, out);
    return out;
}

// Parses from position 0; the parse must reach `required`.
double ComStr2Number(const SharedIcuObject<icu::NumberFormat>& format,
                     const icu::UnicodeString& text, int required, int* pos) {
    if (!format)
        return 0.0;
    icu::Formattable result;
    icu::ParsePosition position(0);
    format->parse(text, result, position);
    // A failed parse leaves the index at 0. "12abc" stops at 2: with 5 required the result is 0
    // and pos is untouched, with 2 required it is 12. A required position of 0 or less is met by
    // any outcome.
    if (position.getIndex() < required)
        return 0.0;
    if (pos != nullptr)
        *pos = position.getIndex();
    UErrorCode status = U_ZERO_ERROR;
    const double value = result.getDouble(status);  // 32-bit, 64-bit or double alike
    return U_SUCCESS(status) ? value : 0.0;
}

int HexDigit(UChar c) {
    if (c >= u'0' && c <= u'9')
        return c - u'0';
    if (c >= u'A' && c <= u'F')
        return c - u'A' + 10;
    if (c >= u'a' && c <= u'f')
        return c - u'a' + 10;
    return -1;
}

}  // namespace

icu::UnicodeString Number2Str(double value) {
    return Format(GetStdNumberFormat(), value);
}

icu::UnicodeString Percent2Str(double value) {
    return Format(GetStdPercentFormat(), value);
}

icu::UnicodeString DiskSize2Str(double size, disk_size_unit unit, int digits) {
    // Must come first: the digit count, the divisor and the suffix all depend on the unit, and
    // DSU__SIZE is no valid index for them.
    if (unit == DSU__SIZE)
        unit = GetDiskSizeUnit(size, DSU_BYTES);
    if (digits == -1)
        digits = static_cast<int>(GetDiskSizeFormat(size, unit, DISK_SIZE_FORMAT_COUNT - 1));
    QVA_ASSERT(digits >= 0);
    icu::UnicodeString out =
        Format(GetDiskSizeFormat(static_cast<unsigned>(digits)), size / GetDiskSizeUnitValue(unit));
    // An empty text means there was no format; a suffix alone would look like a size.
    if (!out.isEmpty())
        out.append(GetDiskSizeUnitOutSuffix(unit));
    return out;
}

double Str2Number(const icu::UnicodeString& text, int* pos) {
    return ComStr2Number(GetStdNumberFormat(), text, text.length(), pos);
}

double Str2Number(const icu::UnicodeString& text, int minLength, int* pos) {
    return ComStr2Number(GetStdNumberFormat(), text, minLength, pos);
}

double Str2Percent(const icu::UnicodeString& text, int* pos) {
    return ComStr2Number(GetStdPercentFormat(), text, text.length(), pos);
}

int Str2HexNum(const icu::UnicodeString& text, int* pos) {
    std::uint32_t value = 0;
    int i = 0;
    for (; i < text.length(); ++i) {
        const UChar c = text.charAt(i);
        // Skips the "x" of "0x1F", and also blanks and signs, so "-5" reads as 5.
        if (c < u'0' || c == u'X' || c == u'x')
            continue;
        const int digit = HexDigit(c);
        if (digit < 0)
            break;
        // Unsigned arithmetic wraps, which drops the highest digits once there are more than
        // eight.
        value = value * 16u + static_cast<std::uint32_t>(digit);
    }
    if (pos != nullptr)
        *pos = i;
    return static_cast<int>(value);
}

double Str2UniNum(const icu::UnicodeString& text, int* pos) {
    for (const UChar mark : {u'X', u'x', u'H', u'h'}) {
        const int32_t at = text.indexOf(mark);
        if (at >= 0) {
            icu::UnicodeString copy(text);
            // Blanks the mark so the walk passes over it: "1Fh" becomes "1F " and pos gets 3,
            // where the "h" would have ended the walk at 2.
            copy.setCharAt(at, u' ');
            // The cast undoes the sign: "FFFFFFFFh" comes back as -1 and becomes 4294967295.
            return static_cast<std::uint32_t>(Str2HexNum(copy, pos));
        }
    }
    return Str2Number(text, pos);
}

double Str2DiskSize(const icu::UnicodeString& text, disk_size_unit defaultUnit, int* pos) {
    icu::UnicodeString stripped(text);
    stripped.findAndReplace(icu::UnicodeString(u' '), icu::UnicodeString());

    int32_t idx = -1;
    int unit = -1;
    // Goes from TB down so that the "B" of "KB" is not taken for bytes: "5KB" matches K at 1
    // before B is looked for.
    for (int u = DSU_TB; u >= DSU_BYTES && unit < 0; --u) {
        const auto candidate = static_cast<disk_size_unit>(u);
        for (const UChar letter :
             {GetDiskSizeUnitHiSuffix(candidate), GetDiskSizeUnitLoSuffix(candidate)}) {
            idx = stripped.lastIndexOf(letter);
            if (idx > 0) {  // a letter at the very start is no unit
                unit = u;
                break;
            }
        }
    }
    if (unit < 0) {
        if (defaultUnit == DSU__SIZE)
            return 0.0;
        unit = defaultUnit;  // idx stays as the last search left it: -1 or 0
    }

    // With a unit letter the number must reach it; without one, idx is at most 0 and any length
    // will do.
    const double number = Str2Number(stripped, idx, pos);
    const double result = number * GetDiskSizeUnitValue(static_cast<disk_size_unit>(unit));
    // In "12KB" the number ends at 2, right at the letter, so pos moves on to 4.
    if (pos != nullptr && *pos == idx)
        *pos = stripped.length();
    return result;
}

double Str2UniDiskSize(const icu::UnicodeString& text, double total, disk_size_unit defaultUnit,
                       int* pos) {
    const double percent = Str2Percent(text, pos);
    // "50%" of 200 gives 100. "0%" goes on to the size reading, which gives 0 as well.
    if (percent != 0.0)
        return percent * total;
    return Str2DiskSize(text, defaultUnit, pos);
}
