/*
 * Turns the fields part of a serialised error into a record whose text, names and values all lie
 * in its own payload. ScanFields has to accept the bytes first, since New asserts that every field
 * can be read. New goes over them twice with ReadField, once to measure and decode and once to
 * fill the payload. The getters then search the field table through Find and return numbers by
 * value but strings as pointers into the payload, which are valid only while the record lives.
 */
#include "common/deserialized_error.h"

#include <cstring>
#include <new>

#include "common/assert.h"
#include "common/serialized_error_format.h"
#include "common/utf8.h"

namespace Common {

namespace {

// One field of a serialised record, as it lies in the buffer.
struct RawField {
    // name and value point into the caller's buffer; nothing is copied until New fills the
    // payload.
    const char* name;
    std::size_t nameLength;
    unsigned char type;
    const char* value;        // 'A', 'W': text without its NUL; 'N': the 8 bytes
    std::size_t valueLength;  // in bytes
};

// Reads the field at data[0..size); returns the number of bytes it takes, or 0
// when it is not a whole field of a known type with a name free of ",".
std::size_t ReadField(const char* data, std::size_t size, RawField& field) noexcept {
    // The search is bounded by size, so a name without its NUL is refused and not read past the
    // buffer.
    const char* nameEnd = static_cast<const char*>(std::memchr(data, '\0', size));
    if (nameEnd == nullptr) {
        return 0;
    }
    field.name = data;
    field.nameLength = static_cast<std::size_t>(nameEnd - data);
    // GetFieldList joins the names with this separator, so a field named "a,b" would look like two
    // fields.
    if (std::memchr(field.name, kFieldListSeparator, field.nameLength) != nullptr) {
        return 0;
    }
    std::size_t used = field.nameLength + 1;
    // The name's NUL was the last byte, which leaves none for the type.
    if (used == size) {
        return 0;
    }
    field.type = static_cast<unsigned char>(data[used++]);
    field.value = data + used;
    const std::size_t left = size - used;
    // A number has a fixed length because its bytes may be zero, so no NUL can mark its end.
    if (field.type == kFieldNumber) {
        if (left < kSerializedNumberSize) {
            return 0;
        }
        field.valueLength = kSerializedNumberSize;
        return used + kSerializedNumberSize;
    }
    if (field.type != kFieldAString && field.type != kFieldWString) {
        return 0;
    }
    const char* valueEnd = static_cast<const char*>(std::memchr(field.value, '\0', left));
    if (valueEnd == nullptr) {
        return 0;
    }
    field.valueLength = static_cast<std::size_t>(valueEnd - field.value);
    // For the name "ab", type 'A' and value "xyz" this is 3 + 1 + 3 + 1 = 8 bytes, both NULs
    // included.
    return used + field.valueLength + 1;
}

// Rounds up to the next multiple: with alignment 2, 13 becomes 14 and 14 stays 14.
std::size_t AlignUp(std::size_t offset, std::size_t alignment) noexcept {
    return (offset + alignment - 1) / alignment * alignment;
}

}  // namespace

bool DeserializedError::ScanFields(const char* data, std::size_t size,
                                   std::size_t& fieldsSize) noexcept {
    std::size_t at = 0;
    // A NUL where a name would begin ends the list, so an empty list is valid and gives a
    // fieldsSize of 0.
    while (at < size && data[at] != '\0') {
        RawField field{};
        const std::size_t used = ReadField(data + at, size - at, field);
        if (used == 0) {
            return false;
        }
        at += used;
    }
    if (at == size) {
        return false;  // the buffer ended before the NUL that ends the fields
    }
    fieldsSize = at;
    return true;
}

// The try block spans the whole function, so a failed string allocation returns null; without it
// the exception would leave a noexcept function and end the process.
DeserializedError* DeserializedError::New(std::uint64_t tagValue, unsigned code,
                                          const std::u16string& text, const char* fields,
                                          std::size_t fieldsSize) noexcept try {
    // First pass: the size of each part, and the decoded 'W' values one after
    // the other, each with its NUL. Everything that can throw happens here,
    // before the record exists.
    std::u16string wide;
    std::u16string wideValues;
    std::size_t fieldCount = 0;
    std::size_t namesBytes = 1;  // the NUL
    std::size_t valuesBytes = 0;
    for (std::size_t at = 0; at < fieldsSize;) {
        RawField field{};
        const std::size_t used = ReadField(fields + at, fieldsSize - at, field);
        QVA_ASSERT(used != 0);
        at += used;
        // Every name after the first needs room for a separator: "a" and "bc" take 1 + 1 + 3 = 5
        // bytes, which is "a,bc" and its NUL.
        namesBytes += field.nameLength + (fieldCount != 0 ? 1 : 0);
        ++fieldCount;
        if (field.type == kFieldWString) {
            if (!ConvertFromUtf8(wide, field.value, field.valueLength)) {
                return nullptr;
            }
            wideValues.append(wide);
            wideValues.push_back(u'\0');
            // The final offset is not known yet, so room for the largest possible padding is added
            // to each value.
            valuesBytes += alignof(char16_t) - 1 + (wide.size() + 1) * sizeof(char16_t);
        } else if (field.type == kFieldAString) {
            valuesBytes += field.valueLength + 1;
        } else {
            valuesBytes += sizeof(std::uint64_t);
        }
    }

    // The table comes first and the text directly after it, which keeps both aligned. The names
    // are single bytes, so the values may begin at an odd offset.
    const std::size_t textOffset = fieldCount * sizeof(FieldEntry);
    const std::size_t namesOffset = textOffset + (text.size() + 1) * sizeof(char16_t);
    const std::size_t valuesOffset = namesOffset + namesBytes;
    const LineTag tag{tagValue, nullptr, nullptr, 0};
    DeserializedError* record = Create(valuesOffset + valuesBytes, tag, code, fieldCount,
                                       textOffset, text.size(), namesOffset);
    if (record == nullptr) {
        return nullptr;
    }

    // Second pass: fill the payload.
    std::memcpy(record->PayloadAs<char16_t>(textOffset), text.c_str(),
                (text.size() + 1) * sizeof(char16_t));
    FieldEntry* table = record->PayloadAs<FieldEntry>();
    char* names = record->PayloadAs<char>(namesOffset);
    std::byte* payload = record->Payload();
    std::size_t nameAt = 0;
    std::size_t valueAt = valuesOffset;
    std::size_t wideAt = 0;
    std::size_t index = 0;
    for (std::size_t at = 0; at < fieldsSize; ++index) {
        RawField field{};
        // This cannot return 0, which would loop forever, because the first pass read the same
        // bytes successfully.
        at += ReadField(fields + at, fieldsSize - at, field);
        if (index != 0) {
            names[nameAt++] = kFieldListSeparator;
        }
        FieldEntry& entry = table[index];
        // Taken after the separator is written, so the entry points at the name's first character.
        entry.nameOffset = namesOffset + nameAt;
        entry.nameLength = field.nameLength;
        entry.type = field.type;
        std::memcpy(names + nameAt, field.name, field.nameLength);
        nameAt += field.nameLength;
        if (field.type == kFieldWString) {
            valueAt = AlignUp(valueAt, alignof(char16_t));
            const char16_t* value = wideValues.c_str() + wideAt;
            // Counts the NUL too, so wideAt moves to the start of the next decoded value; both
            // passes meet the 'W' fields in the same order.
            const std::size_t units = std::char_traits<char16_t>::length(value) + 1;
            std::memcpy(payload + valueAt, value, units * sizeof(char16_t));
            wideAt += units;
            entry.valueOffset = valueAt;
            valueAt += units * sizeof(char16_t);
        } else if (field.type == kFieldAString) {
            std::memcpy(payload + valueAt, field.value, field.valueLength);
            payload[valueAt + field.valueLength] = std::byte{0};
            entry.valueOffset = valueAt;
            valueAt += field.valueLength + 1;
        } else {
            const std::uint64_t number = ReadLittleEndian(field.value, kSerializedNumberSize);
            // Copied bytewise because valueAt is not aligned for a 64-bit number; GetNumber reads
            // it back the same way.
            std::memcpy(payload + valueAt, &number, sizeof number);
            entry.valueOffset = valueAt;
            valueAt += sizeof number;
        }
    }
    names[nameAt] = '\0';
    // The padding was reserved at its largest, so the values may end before the payload does but
    // never after it.
    QVA_ASSERT(valueAt <= record->PayloadSize());
    return record;
} catch (const std::bad_alloc&) {
    return nullptr;
}

const DeserializedError::FieldEntry* DeserializedError::Find(const char* name) const noexcept {
    const std::size_t length = std::strlen(name);
    const FieldEntry* table = PayloadAs<FieldEntry>();
    for (std::size_t i = 0; i < fieldCount_; ++i) {
        // The names are joined without a NUL between them, so the lengths must match before the
        // bytes are compared; "id" does not match "idx".
        if (table[i].nameLength == length &&
            std::memcmp(PayloadAs<char>(table[i].nameOffset), name, length) == 0) {
            return &table[i];
        }
    }
    return nullptr;
}

void DeserializedError::GetText(std::u16string& out) const {
    // Copies by count, so a NUL unit inside the text does not cut it short.
    out.assign(PayloadAs<char16_t>(textOffset_), textUnits_);
}

std::uint64_t DeserializedError::GetNumber(const char* name) const noexcept {
    const FieldEntry* field = Find(name);
    // A missing field and one of another type both give 0, which a caller cannot tell from a
    // stored 0.
    if (field == nullptr || field->type != kFieldNumber) {
        return 0;
    }
    std::uint64_t number;
    std::memcpy(&number, Payload() + field->valueOffset, sizeof number);
    return number;
}

const char* DeserializedError::GetAString(const char* name) const noexcept {
    const FieldEntry* field = Find(name);
    return field != nullptr && field->type == kFieldAString ? PayloadAs<char>(field->valueOffset)
                                                            : nullptr;
}

const char16_t* DeserializedError::GetWString(const char* name) const noexcept {
    const FieldEntry* field = Find(name);
    return field != nullptr && field->type == kFieldWString
               ? PayloadAs<char16_t>(field->valueOffset)
               : nullptr;
}

const char* DeserializedError::GetFieldList() const noexcept {
    return PayloadAs<char>(namesOffset_);
}

}  // namespace Common
