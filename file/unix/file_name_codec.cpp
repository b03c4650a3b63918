#include "file/unix/file_name_codec.h"

#include <unicode/ucnv.h>
#include <unicode/ucnv_cb.h>

#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <new>
#include <string>
#include <vector>

namespace FileNames {

// Where the decoder writes, so that the to-Unicode callback can note which
// output units are escapes it wrote (and not units of valid sequences).
struct DecodeMarks {
    const UChar* start = nullptr;
    const UChar* limit = nullptr;
    std::vector<std::size_t> escapes;  // ascending output positions
};

namespace {

char16_t EscapeOf(unsigned char byte) {
    return byte >= 0x80 ? static_cast<char16_t>(0xF800 + byte) : byte;
}

// Every byte of an illegal, irregular or unassigned sequence becomes one unit:
// U+F800 + byte for bytes of 0x80 and above, the byte itself below.
void ToUCallback(const void* context, UConverterToUnicodeArgs* args, const char* codeUnits,
                 int32_t length, UConverterCallbackReason reason, UErrorCode* err) {
    if (reason > UCNV_IRREGULAR) {
        return;
    }
    *err = U_ZERO_ERROR;
    auto* marks = static_cast<DecodeMarks*>(const_cast<void*>(context));
    for (int32_t i = 0; i < length && U_SUCCESS(*err); ++i) {
        const UChar unit = EscapeOf(static_cast<unsigned char>(codeUnits[i]));
        // The target may lie in the converter's own overflow buffer: compare
        // with a total order.
        if (marks != nullptr && !std::less<const UChar*>()(args->target, marks->start) &&
            std::less<const UChar*>()(args->target, marks->limit)) {
            marks->escapes.push_back(static_cast<std::size_t>(args->target - marks->start));
        }
        ucnv_cbToUWriteUChars(args, &unit, 1, 0, err);
    }
}

// Escape units that reach an encoding unable to represent them become their
// single byte; anything else the encoding cannot write fails the conversion.
void FromUCallback(const void*, UConverterFromUnicodeArgs* args, const UChar* codeUnits,
                   int32_t length, UChar32, UConverterCallbackReason reason, UErrorCode* err) {
    if (reason > UCNV_IRREGULAR) {
        return;
    }
    for (int32_t i = 0; i < length; ++i) {
        if (!IsEscapeUnit(codeUnits[i])) {
            return;
        }
    }
    *err = U_ZERO_ERROR;
    for (int32_t i = 0; i < length && U_SUCCESS(*err); ++i) {
        const char byte = static_cast<char>(codeUnits[i] - 0xF800);
        ucnv_cbFromUWriteBytes(args, &byte, 1, 0, err);
    }
}

template <class Char>
Char* NewTerminatedCopy(const Char* text, std::size_t length) {
    Char* copy = new (std::nothrow) Char[length + 1];
    if (copy != nullptr) {
        if (length != 0) {
            std::memcpy(copy, text, length * sizeof(Char));
        }
        copy[length] = 0;
    }
    return copy;
}

// Appends the encoding of units[0, count) (no escape units among them).
bool EncodeRun(UConverter* converter, const UChar* units, std::size_t count, std::string& out) {
    ucnv_resetFromUnicode(converter);
    std::size_t capacity = count * static_cast<std::size_t>(ucnv_getMaxCharSize(converter)) + 16;
    const UChar* source = units;
    const UChar* const source_end = units + count;
    for (;;) {
        std::vector<char> buffer(capacity);
        char* target = buffer.data();
        UErrorCode status = U_ZERO_ERROR;
        ucnv_fromUnicode(converter, &target, buffer.data() + buffer.size(), &source, source_end,
                         nullptr, true, &status);
        out.append(buffer.data(), static_cast<std::size_t>(target - buffer.data()));
        if (status == U_BUFFER_OVERFLOW_ERROR) {
            continue;  // the converter carries on where it stopped
        }
        return U_SUCCESS(status);
    }
}

// Every ASCII byte decodes to the unit of the same value, alone and in a run,
// with no state carried between bytes: a name made only of such bytes then
// converts unit for unit without the converter. Asked once, when the
// converter is made and before its callbacks are set (an undecodable byte
// then gives the substitute, never its own value).
bool DecodesAsciiAsItself(UConverter* converter) {
    switch (ucnv_getType(converter)) {
        case UCNV_UTF8:
        case UCNV_US_ASCII:
        case UCNV_LATIN_1:
        case UCNV_SBCS:
        case UCNV_MBCS:
            break;
        default:
            return false;  // stateful or wide encodings
    }
    char bytes[0x7F];
    for (int byte = 1; byte <= 0x7F; ++byte) {
        bytes[byte - 1] = static_cast<char>(byte);
    }
    const auto decodes = [converter](const char* begin, const char* end) {
        UChar units[0x100];
        UChar* target = units;
        const char* source = begin;
        UErrorCode status = U_ZERO_ERROR;
        ucnv_resetToUnicode(converter);
        ucnv_toUnicode(converter, &target, units + 0x100, &source, end, nullptr, true, &status);
        ucnv_resetToUnicode(converter);
        if (U_FAILURE(status) || target - units != end - begin) {
            return false;
        }
        for (std::ptrdiff_t i = 0; i < end - begin; ++i) {
            if (units[i] != static_cast<unsigned char>(begin[i])) {
                return false;
            }
        }
        return true;
    };
    for (std::size_t i = 0; i < sizeof bytes; ++i) {
        if (!decodes(bytes + i, bytes + i + 1)) {
            return false;
        }
    }
    return decodes(bytes, bytes + sizeof bytes);
}

}  // namespace

FileNameCodec::FileNameCodec(const char* const& encoding)
    : encoding_(encoding), marks_(std::make_unique<DecodeMarks>()) {}

FileNameCodec::~FileNameCodec() {
    if (UConverter* converter = converter_.load()) {
        ucnv_close(converter);
    }
}

UConverter* FileNameCodec::Converter() {
    UConverter* converter = converter_.load();
    if (converter != nullptr) {
        return converter;
    }
    UErrorCode status = U_ZERO_ERROR;
    converter = ucnv_open(encoding_, &status);
    if (U_FAILURE(status) || converter == nullptr) {
        std::abort();
    }
    ascii_as_itself_.store(DecodesAsciiAsItself(converter), std::memory_order_relaxed);
    ucnv_setToUCallBack(converter, ToUCallback, marks_.get(), nullptr, nullptr, &status);
    ucnv_setFromUCallBack(converter, FromUCallback, nullptr, nullptr, nullptr, &status);
    if (U_FAILURE(status)) {
        std::abort();
    }
    converter_.store(converter);
    return converter;
}

char16_t* FileNameCodec::FromNative(const char* native) {
    if (native == nullptr) {
        return nullptr;
    }
    const std::size_t length = std::strlen(native);
    // Most names are plain ASCII: with an encoding that decodes it as itself
    // they need neither the converter nor its lock.
    if (ConverterMade() && ascii_as_itself_.load(std::memory_order_relaxed)) {
        char16_t* plain = new (std::nothrow) char16_t[length + 1];
        if (plain == nullptr) {
            return nullptr;
        }
        std::size_t at = 0;
        for (; at < length; ++at) {
            const auto byte = static_cast<unsigned char>(native[at]);
            if (byte >= 0x80) {
                break;
            }
            plain[at] = byte;
        }
        if (at == length) {
            plain[length] = 0;
            return plain;
        }
        delete[] plain;
    }
    Common::Locker<Mutex> lock(mutex_);
    UConverter* converter = Converter();
    DecodeMarks* const marks = marks_.get();

    // Most encodings give at most one unit per byte; retry larger if not.
    std::size_t capacity = length + 1;
    std::vector<UChar> units;
    std::vector<int32_t> offsets;
    std::size_t produced = 0;
    for (;;) {
        units.assign(capacity, 0);
        offsets.assign(capacity, -1);
        marks->start = units.data();
        marks->limit = units.data() + capacity;
        marks->escapes.clear();
        marks->escapes.reserve(length +
                               1);  // at most one escape per byte: no allocation in the callback
        ucnv_resetToUnicode(converter);
        UChar* target = units.data();
        const char* source = native;
        UErrorCode status = U_ZERO_ERROR;
        ucnv_toUnicode(converter, &target, units.data() + capacity, &source, native + length,
                       offsets.data(), true, &status);
        if (status == U_BUFFER_OVERFLOW_ERROR) {
            capacity *= 2;
            continue;
        }
        if (U_FAILURE(status)) {
            return nullptr;
        }
        produced = static_cast<std::size_t>(target - units.data());
        break;
    }

    // An escape unit that came from a valid sequence would read back as one
    // byte: escape the bytes of that sequence instead.
    std::u16string result;
    result.reserve(produced);
    std::size_t next_escape = 0;
    for (std::size_t i = 0; i < produced; ++i) {
        const UChar unit = units[i];
        while (next_escape < marks->escapes.size() && marks->escapes[next_escape] < i) {
            ++next_escape;
        }
        const bool written_as_escape =
            next_escape < marks->escapes.size() && marks->escapes[next_escape] == i;
        if (!IsEscapeUnit(unit) || written_as_escape || offsets[i] < 0) {
            result.push_back(unit);
            continue;
        }
        const auto begin = static_cast<std::size_t>(offsets[i]);
        std::size_t end = length;
        for (std::size_t j = i + 1; j < produced; ++j) {
            if (offsets[j] != offsets[i]) {
                if (offsets[j] >= 0) {
                    end = static_cast<std::size_t>(offsets[j]);
                }
                break;
            }
        }
        for (std::size_t at = begin; at < end && at < length; ++at) {
            result.push_back(EscapeOf(static_cast<unsigned char>(native[at])));
        }
    }
    return NewTerminatedCopy(result.data(), result.size());
}

char* FileNameCodec::ToNative(const char16_t* name) {
    if (name == nullptr) {
        return nullptr;
    }
    const std::size_t length = std::char_traits<char16_t>::length(name);
    if (!ConverterMade()) {
        bool simple = true;
        for (std::size_t i = 0; i < length && simple; ++i) {
            simple = name[i] < 0x80 || IsEscapeUnit(name[i]);
        }
        if (simple) {
            std::string bytes(length, '\0');
            for (std::size_t i = 0; i < length; ++i) {
                bytes[i] = static_cast<char>(name[i] < 0x80 ? name[i] : name[i] - 0xF800);
            }
            return NewTerminatedCopy(bytes.data(), bytes.size());
        }
    }

    Common::Locker<Mutex> lock(mutex_);
    UConverter* converter = Converter();
    std::string bytes;
    std::size_t run_start = 0;
    for (std::size_t i = 0; i <= length; ++i) {
        if (i < length && !IsEscapeUnit(name[i])) {
            continue;
        }
        // Escape units never reach the converter: an encoding that can write
        // them (UTF-8) would write them as characters.
        if (i > run_start && !EncodeRun(converter, name + run_start, i - run_start, bytes)) {
            return nullptr;
        }
        if (i < length) {
            bytes.push_back(static_cast<char>(name[i] - 0xF800));
        }
        run_start = i + 1;
    }
    return NewTerminatedCopy(bytes.data(), bytes.size());
}

}  // namespace FileNames
