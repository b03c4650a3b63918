// Conversions between the kinds of a variant.
#include <unicode/uchar.h>

#include <cfloat>
#include <cstring>

#include "processor/format/form_icu.h"
#include "processor/format/thread_formats.h"
#include "processor/utils/variant.h"
#include "processor/utils/variant_errors.h"

namespace Processor {

namespace {

constexpr double kEpsilon = DBL_EPSILON;

// A TString as it is, a TIdentifier widened byte by byte.
String TextOf(const Variant& value) {
    if (value.GetType() == Variant::TString)
        return value.GetString();
    const std::string& identifier = value.GetIdentifier();
    return String(identifier.data(), static_cast<unsigned long>(identifier.size()));
}

// Reads the whole text as a number: hexadecimal after "0x", else with the
// format of `decimalKind`. False when the text is not read to its end.
bool ReadNumber(const String& text, fmt_type decimalKind, double& out) {
    // Only a lower-case x right at the start selects hexadecimal; "0X1F" and "-0x1F" go to the
    // decimal format.
    const bool hex = text.length() >= 2 && text.charAt(0) == u'0' && text.charAt(1) == u'x';
    NumberFormat& format = ThreadNumberFormat(hex ? FMT_HEX : decimalKind);
    // No text has length -1, so a read that leaves position untouched counts as failed, as does
    // one that stops before the end.
    int position = -1;
    const double value = format.UnFormat(text, &position);
    if (position != text.length())
        return false;
    out = value;
    return true;
}

// Truncation toward zero, refused outside the 64-bit range (and for NaN).
bool Truncate(double value, long long& out) {
    // Written as a negated range test because comparisons with NaN are false, which refuses it
    // too. The upper bound is excluded: 2^63 is exact as a double but one above the largest long
    // long, and casting it would be undefined. -2.9 passes and becomes -2.
    if (!(value >= -9223372036854775808.0 && value < 9223372036854775808.0))
        return false;
    out = static_cast<long long>(value);
    return true;
}

// The value as a 64-bit integer for ToLong and ToLong64 alike.
long long ToInteger(const Variant& value, Variant::Type target) {
    long long result = 0;
    bool ok = true;
    switch (value.GetType()) {
        case Variant::TDate:
            // Reverses the factor used by ToDate and drops the fraction: a date value of 1500
            // gives 1, and ToDate turns 1 into 1000.
            ok = Truncate(static_cast<double>(value.GetDate()) / 1000.0, result);
            break;
        case Variant::TDouble:
            ok = Truncate(value.GetDouble(), result);
            break;
        case Variant::TLong:
            return value.GetLong();
        case Variant::TLong64:
            return value.GetLong64();
        case Variant::TBool:
            return value.GetBool() ? 1 : 0;
        case Variant::TString:
        case Variant::TIdentifier: {
            const String text = TextOf(value);
            double number = 0;
            if (target == Variant::TLong) {
                // Sizes with a unit letter first: "10KB" is 10240.
                int position = -1;
                number = SizeFormatICU().UnFormat(text, &position);
                // ReadNumber gets a second try, and overwrites number, when the size format stops
                // before the end; the "0x" test is made only there.
                ok = position == text.length() || ReadNumber(text, FMT_NUMBER, number);
            } else {
                ok = ReadNumber(text, FMT_SIMPLE, number);
            }
            // After a failed read number is not a valid result, so ok must be tested before it is
            // truncated.
            ok = ok && Truncate(number, result);
            break;
        }
        default:
            ok = false;
            break;
    }
    // Names the caller's target, so ToLong and ToLong64 report different kinds. TEmpty ends here
    // too: it is not taken as 0.
    if (!ok)
        VariantErrors::Convert(LINE_TAG, value, target);
    return result;
}

bool TextMatches(const String& text, const char16_t* word) {
    // The whole text must match; surrounding spaces are not skipped.
    return text.caseCompare(icu::UnicodeString(word), U_FOLD_CASE_DEFAULT) == 0;
}

std::string Narrow(const String& text) {
    // One byte per unit, so the length is kept, but a unit above 0xFF loses its high byte: 0x20AC
    // becomes 0xAC.
    std::string out(static_cast<std::size_t>(text.length()), '\0');
    for (int i = 0; i < text.length(); ++i)
        out[static_cast<std::size_t>(i)] = static_cast<char>(text.charAt(i) & 0xFF);
    return out;
}

}  // namespace

Date Variant::ToDate() const {
    // A double is the date value itself, while integers are multiplied by 1000: TDouble 5000.0 and
    // TLong 5 give the same date. Texts are refused.
    switch (GetType()) {
        case TDate:
            return GetDate();
        case TDouble:
            return Date(GetDouble());
        case TLong:
            return Date(static_cast<double>(GetLong()) * 1000.0);
        case TLong64:
            return Date(static_cast<double>(GetLong64()) * 1000.0);
        default:
            VariantErrors::Convert(LINE_TAG, *this, TDate);
    }
}

double Variant::ToDouble() const {
    switch (GetType()) {
        case TDate:
            // The date value unscaled, unlike in ToInteger: the date made from TLong 5 gives 5000
            // here and 5 in ToLong.
            return GetDate();
        case TDouble:
            return GetDouble();
        case TLong:
            return static_cast<double>(GetLong());
        case TLong64:
            return static_cast<double>(GetLong64());
        case TBool:
            return GetBool() ? 1.0 : 0.0;
        case TString:
        case TIdentifier: {
            double number = 0;
            if (ReadNumber(TextOf(*this), FMT_NUMBER, number))
                return number;
            break;
        }
        default:
            break;
    }
    VariantErrors::Convert(LINE_TAG, *this, TDouble);
}

long Variant::ToLong() const {
    return static_cast<long>(ToInteger(*this, TLong));
}

long long Variant::ToLong64() const {
    return ToInteger(*this, TLong64);
}

bool Variant::ToBool() const {
    switch (GetType()) {
        case TDate:
            // Any date is true, even one whose value is 0, although ToString writes that one as an
            // empty text.
            return true;
        case TDouble:
            // Tiny values such as 1e-20 count as zero; NaN fails both tests and is false.
            return GetDouble() > kEpsilon || GetDouble() < -kEpsilon;
        case TLong:
            return GetLong() != 0;
        case TLong64:
            return GetLong64() != 0;
        case TBool:
            return GetBool();
        case TInterface:
            return std::get<TInterface>(value_).Object().essence != nullptr;
        case TEmpty:
            return false;
        case TString:
        case TIdentifier: {
            const String text = TextOf(*this);
            // No text outside these two lists has a truth value: "yes", "2" and the empty text end
            // in the error below.
            if (TextMatches(text, u"true") || TextMatches(text, u"1") || TextMatches(text, u"on"))
                return true;
            if (TextMatches(text, u"false") || TextMatches(text, u"0") || TextMatches(text, u"off"))
                return false;
            break;
        }
        default:
            break;
    }
    VariantErrors::Convert(LINE_TAG, *this, TBool);
}

String Variant::ToString() const {
    String out;
    switch (GetType()) {
        case TDate:
            if (static_cast<double>(GetDate()) != 0.0)
                ThreadDateTimeFormat().Format(out, GetDate());
            return out;
        case TDouble:
        case TLong:
            ThreadNumberFormat(FMT_NUMBER).Format(out, *this, 0);
            return out;
        case TLong64:
            ThreadNumberFormat(FMT_SIMPLE).Format(out, *this, 0);
            return out;
        case TString:
        case TIdentifier:
            return TextOf(*this);
        case TBool:
            return String(GetBool() ? u"true" : u"false");
        case TEmpty:
            return out;
        default:
            VariantErrors::Convert(LINE_TAG, *this, TString);
    }
}

std::string Variant::ToIdentifier() const {
    switch (GetType()) {
        case TIdentifier:
            return GetIdentifier();
        case TBool:
            return GetBool() ? "true" : "false";
        case TEmpty:
            return std::string();
        case TDate:
        case TDouble:
        case TLong:
        case TLong64:
        case TString:
            // ToString has a branch for each of these kinds, so none of them meets its conversion
            // error here; a date of value 0 gives an empty identifier.
            return Narrow(ToString());
        default:
            VariantErrors::Convert(LINE_TAG, *this, TIdentifier);
    }
}

ResultRef<Interface> Variant::ToInterface() const {
    switch (GetType()) {
        case TDouble:
            if (GetDouble() < kEpsilon)
                return nullptr;
            break;
        // Zero stands for a null interface; any other integer goes on to the error.
        case TLong:
            if (GetLong() == 0)
                return nullptr;
            break;
        case TLong64:
            if (GetLong64() == 0)
                return nullptr;
            break;
        case TInterface:
            return GetInterface();
        case TEmpty:
            return nullptr;
        default:
            break;
    }
    VariantErrors::Convert(LINE_TAG, *this, TInterface);
}

ResultRef<Binary> Variant::ToBinary() const {
    switch (GetType()) {
        case TBinary:
            return GetBinary();
        case TIdentifier: {
            const std::string& bytes = GetIdentifier();
            ResultRef<Binary> block(new Binary(bytes.size()));
            // The block gets its own copy of the bytes. An empty identifier skips memcpy, which
            // may not get null pointers even for zero bytes.
            if (!bytes.empty())
                std::memcpy(block->Data(), bytes.data(), bytes.size());
            return block;
        }
        case TEmpty:
            // An empty block rather than a null one, as TBinary must never be null.
            return ResultRef<Binary>(new Binary(0));
        default:
            VariantErrors::Convert(LINE_TAG, *this, TBinary);
    }
}

void Variant::ToEmpty() const {
    // Starts from not empty, so numbers, booleans and dates are refused whatever their value:
    // TLong 0 throws, while the text "" passes.
    bool empty = false;
    switch (GetType()) {
        case TString:
            empty = GetString().empty();
            break;
        case TInterface:
            empty = std::get<TInterface>(value_).Object().essence == nullptr;
            break;
        case TBinary:
            empty = std::get<TBinary>(value_)->Length() == 0;
            break;
        case TIdentifier:
            empty = GetIdentifier().empty();
            break;
        case TEmpty:
            empty = true;
            break;
        default:
            break;
    }
    if (!empty)
        VariantErrors::Convert(LINE_TAG, *this, TEmpty);
}

}  // namespace Processor
