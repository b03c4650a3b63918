// The serialised form of an error chain: Error::Serialize and Error::Deserialize.
#include <cstring>
#include <new>

#include "common/deserialized_error.h"
#include "common/error.h"
#include "common/serialized_error_format.h"
#include "common/utf8.h"

namespace Common {

namespace {

// Appends one field of record: its name, then its value as the first of 'A',
// 'W' or 'N' that the record gives for that name.
void AppendField(std::string& out, const Error::ErrorData& record, const std::string& name,
                 std::string& utf8) {
    out.append(name);
    out += '\0';
    if (const char* text = record.GetAString(name.c_str()); text != nullptr) {
        out += static_cast<char>(kFieldAString);
        out.append(text);
        out += '\0';
    } else if (const char16_t* wide = record.GetWString(name.c_str()); wide != nullptr) {
        out += static_cast<char>(kFieldWString);
        ConvertToUtf8(utf8, wide, SIZE_MAX);
        out.append(utf8);
        out += '\0';
    } else {
        out += static_cast<char>(kFieldNumber);
        AppendLittleEndian(out, record.GetNumber(name.c_str()), kSerializedNumberSize);
    }
}

void AppendRecord(std::string& out, const Error::ErrorData& record, std::u16string& text,
                  std::string& utf8, std::string& name) {
    AppendLittleEndian(out, record.Code(), kSerializedCodeSize);
    AppendLittleEndian(out, record.Tag().value, kSerializedTagSize);
    record.GetText(text);
    ConvertToUtf8(utf8, text.c_str(), text.size());
    out.append(utf8);
    out += '\0';

    // Empty names (two separators in a row) are skipped.
    const char* list = record.GetFieldList();
    while (list != nullptr && *list != '\0') {
        const char* end = std::strchr(list, kFieldListSeparator);
        const std::size_t length =
            end != nullptr ? static_cast<std::size_t>(end - list) : std::strlen(list);
        if (length != 0) {
            name.assign(list, length);
            AppendField(out, record, name, utf8);
        }
        list = end != nullptr ? end + 1 : nullptr;
    }
    out += '\0';
}

}  // namespace

std::string Error::Serialize() const {
    try {
        std::string out;
        std::u16string text;
        std::string utf8;
        std::string name;
        out += static_cast<char>(kSerializedErrorFormat);
        for (const ErrorData* record = head_; record != nullptr; record = record->next_) {
            AppendRecord(out, *record, text, utf8, name);
        }
        return out;
    } catch (const std::bad_alloc&) {
        return std::string();
    }
}

Error Error::Deserialize(const char* data, std::size_t size) noexcept {
    if (data == nullptr || size == 0 ||
        static_cast<unsigned char>(data[0]) != kSerializedErrorFormat) {
        return Error();
    }
    // Reading stops at the first record that is damaged or cannot be built;
    // the whole records before it make the result.
    ErrorData* first = nullptr;
    ErrorData* last = nullptr;
    try {
        std::u16string text;
        std::size_t at = 1;
        while (size - at >= kSerializedCodeSize + kSerializedTagSize) {
            const auto code =
                static_cast<unsigned>(ReadLittleEndian(data + at, kSerializedCodeSize));
            if (code == 0) {
                break;
            }
            const std::uint64_t tagValue =
                ReadLittleEndian(data + at + kSerializedCodeSize, kSerializedTagSize);
            at += kSerializedCodeSize + kSerializedTagSize;

            const char* textEnd = static_cast<const char*>(std::memchr(data + at, '\0', size - at));
            if (textEnd == nullptr) {
                break;
            }
            const auto textBytes = static_cast<std::size_t>(textEnd - (data + at));
            if (!ConvertFromUtf8(text, data + at, textBytes)) {
                break;
            }
            at += textBytes + 1;

            std::size_t fieldsSize = 0;
            if (!DeserializedError::ScanFields(data + at, size - at, fieldsSize)) {
                break;
            }
            ErrorData* record = DeserializedError::New(tagValue, code, text, data + at, fieldsSize);
            if (record == nullptr) {
                break;
            }
            at += fieldsSize + 1;

            if (first == nullptr) {
                first = record;
            } else {
                AddRef(record);  // the predecessor's reference
                last->next_ = record;
            }
            last = record;
        }
    } catch (const std::bad_alloc&) {
        // Keep the records read so far, as for any other stop.
    }
    return Error(first);
}

}  // namespace Common
