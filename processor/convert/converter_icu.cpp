/*
 * Runs conversions through one ICU converter that the object owns and closes. The raw buffer
 * overloads reset its state, convert in a single flushed call and report failure as 0, while the
 * string overloads leave these steps to ICU's string class. ConverterStd only differs in where its
 * converter comes from: a clone of a shared one.
 */
#include "processor/convert/converter_icu.h"

#include <climits>

#include "common/assert.h"
#include "icu_supp/globals.h"

namespace Processor {

namespace {

// For source lengths, where clamping would silently drop text; capacities use Clamped32 instead.
int32_t Checked32(std::size_t size) {
    QVA_ASSERT(size <= static_cast<std::size_t>(INT32_MAX));
    return static_cast<int32_t>(size);
}

// Capacities above what ICU can count are clamped: the rest is never written.
int32_t Clamped32(std::size_t size) {
    return size > static_cast<std::size_t>(INT32_MAX) ? INT32_MAX : static_cast<int32_t>(size);
}

// Null when there is no shared converter or cloning fails; ConverterStd then behaves like a
// ConverterICU without a converter.
UConverter* CloneOf(const SharedIcuObject<UConverter>& shared) {
    if (!shared)
        return nullptr;
    UErrorCode status = U_ZERO_ERROR;
    UConverter* clone = ucnv_clone(shared.get(), &status);
    if (U_FAILURE(status) && clone != nullptr) {
        ucnv_close(clone);
        clone = nullptr;
    }
    return clone;
}

}  // namespace

ConverterICU::~ConverterICU() {
    if (converter_ != nullptr)
        ucnv_close(converter_);
}

int ConverterICU::GetBufferLength(const Char*, std::size_t count) const {
    if (converter_ == nullptr)
        return 0;
    // Ten units on a code page of at most two bytes per character give 20.
    const std::size_t bytes = count * static_cast<std::size_t>(ucnv_getMaxCharSize(converter_));
    return bytes > static_cast<std::size_t>(INT_MAX) ? INT_MAX : static_cast<int>(bytes);
}

int ConverterICU::Convert(Char* target, std::size_t capacity, const char* source,
                          std::size_t length) {
    if (converter_ == nullptr)
        return 0;
    // Drops any state an earlier conversion left behind, such as half a character.
    ucnv_resetToUnicode(converter_);
    UErrorCode status = U_ZERO_ERROR;
    UChar* out = target;
    const char* in = source;
    // The flush argument is true because the whole source is passed at once: an incomplete
    // sequence at its end is handled now, not kept for a later call.
    ucnv_toUnicode(converter_, &out, target + Clamped32(capacity), &in, source + length, nullptr,
                   true, &status);
    // On failure the buffer may already hold part of the text, though 0 is returned.
    return U_FAILURE(status) ? 0 : static_cast<int>(out - target);
}

int ConverterICU::Convert(String& target, const char* source, std::size_t length) {
    UErrorCode status = U_ZERO_ERROR;
    // If the conversion fails, ICU makes the string bogus and its length is 0.
    target = icu::UnicodeString(source, Checked32(length), converter_, status);
    return target.length();
}

int ConverterICU::Convert(char* target, std::size_t capacity, const Char* source,
                          std::size_t count) {
    if (converter_ == nullptr)
        return 0;
    ucnv_resetFromUnicode(converter_);
    UErrorCode status = U_ZERO_ERROR;
    char* out = target;
    const UChar* in = source;
    ucnv_fromUnicode(converter_, &out, target + Clamped32(capacity), &in, source + count, nullptr,
                     true, &status);
    return U_FAILURE(status) ? 0 : static_cast<int>(out - target);
}

int ConverterICU::Convert(char* target, std::size_t capacity, const String& source) {
    UErrorCode status = U_ZERO_ERROR;
    // The status is not looked at, so the result can exceed capacity; callers must compare the two
    // to notice cut text. The overload with a count answers 0 in that case.
    return source.extract(target, Clamped32(capacity), converter_, status);
}

bool ConverterICU::SetUnassignedBehaviour(cnv_error_behaviour behaviour) {
    if (converter_ == nullptr)
        return false;
    UConverterFromUCallback callback = nullptr;
    switch (behaviour) {
        case CNV_ERR_SUBSTITUTE:
            callback = UCNV_FROM_U_CALLBACK_SUBSTITUTE;
            break;
        case CNV_ERR_SKIP:
            callback = UCNV_FROM_U_CALLBACK_SKIP;
            break;
        case CNV_ERR_STOP:
            callback = UCNV_FROM_U_CALLBACK_STOP;
            break;
        default:
            return false;
    }
    UErrorCode status = U_ZERO_ERROR;
    // Affects only the direction from UTF-16. The previous callback and its context are not asked
    // for, hence the null pointers.
    ucnv_setFromUCallBack(converter_, callback, nullptr, nullptr, nullptr, &status);
    return true;
}

ConverterStd::ConverterStd(Page page)
    : ConverterICU(
          CloneOf(page == Page::Dos ? GetDefaultDosConverter() : GetDefaultLinuxConverter())) {}

}  // namespace Processor
