/*
 * Turns enumerator declarations into pairs of name and number and looks them up in either
 * direction by walking the items in order. The items of one enumeration must be built in
 * declaration order with one shared counter, because each constructor may take its number from
 * what the one before left there. A lookup that finds nothing formats a message and throws it in
 * an EnumError, together with the value and the enumeration's name.
 */
#include "processor/string_enum.h"

#include <charconv>
#include <cstring>

#include "common/assert.h"
#include "common/error_record.h"
#include "processor/format/form_msi.h"
#include "processor/utils/variant.h"

namespace DravlinEnum {

namespace {

// A failed lookup: the message text and the two 8-bit fields.
class EnumError final : public Common::ErrorRecord<EnumError> {
  public:
    static Common::Error Make(const Common::LineTag& tag, unsigned code,
                              const Processor::String& message, const std::string& value,
                              const std::string& enumName) noexcept {
        // The payload is the UTF-16 text, the value and the name, each with its terminator. A
        // 10-unit message, "7" and "Color" give textBytes 22, valueOffset 22, nameOffset 24 and 30
        // bytes in all. The text comes first because the 8-bit strings can start at any offset.
        const std::size_t textBytes =
            (static_cast<std::size_t>(message.length()) + 1) * sizeof(char16_t);
        const std::size_t valueOffset = textBytes;
        const std::size_t nameOffset = valueOffset + value.size() + 1;
        EnumError* record =
            Create(nameOffset + enumName.size() + 1, tag, code, valueOffset, nameOffset);
        if (record != nullptr) {
            char16_t* text = record->PayloadAs<char16_t>();
            // Copies the units alone and adds the terminator separately, so message.data() need
            // not be terminated.
            std::memcpy(text, message.data(), textBytes - sizeof(char16_t));
            text[message.length()] = u'\0';
            std::memcpy(record->PayloadAs<char>(valueOffset), value.c_str(), value.size() + 1);
            std::memcpy(record->PayloadAs<char>(nameOffset), enumName.c_str(), enumName.size() + 1);
        }
        return Common::Error::FromNewRecord(record);
    }

    void GetText(std::u16string& out) const override {
        // The length is recovered from the offset: 22 / 2 - 1 gives 10 units, without the
        // terminator.
        out.assign(PayloadAs<char16_t>(), valueOffset_ / sizeof(char16_t) - 1);
    }
    const char* GetAString(const char* name) const noexcept override {
        if (std::strcmp(name, "ErrorValue") == 0)
            return PayloadAs<char>(valueOffset_);
        if (std::strcmp(name, "EnumTypeName") == 0)
            return PayloadAs<char>(nameOffset_);
        return nullptr;
    }
    const char* GetFieldList() const noexcept override { return "ErrorValue,EnumTypeName"; }

  private:
    friend ErrorRecord;
    EnumError(const Common::LineTag& tag, unsigned code, std::size_t valueOffset,
              std::size_t nameOffset) noexcept
        : ErrorRecord(tag, code), valueOffset_(valueOffset), nameOffset_(nameOffset) {}

    std::size_t valueOffset_;
    std::size_t nameOffset_;
};

// The terminating zero counts as an end, which stops the scan in EnumItem for a bare "Name".
bool EndsName(char c) {
    return c == '\0' || c == ' ' || c == '=' || c == '\t';
}

[[noreturn]] void Raise(const Common::LineTag& tag, unsigned code, const char16_t* pattern,
                        const std::string& value, const EnumItems& items) {
    const Processor::String message = Processor::DoMessageFormat(
        Processor::String(pattern), Processor::Variant(Processor::String(value.c_str())),
        Processor::Variant(Processor::String(items.Name().c_str())));
    throw EnumError::Make(tag, code, message, value, items.Name());
}

}  // namespace

EnumItem::EnumItem(const char* declaration, int& next) {
    const char* end = declaration;
    while (!EndsName(*end))
        ++end;
    name_.assign(declaration, end);

    // The search starts behind the name, so digits inside it are not taken for the number: "Line2
    // = 7" gives 7.
    const char* digits = end;
    while (*digits != '\0' && (*digits < '0' || *digits > '9'))
        ++digits;
    if (*digits != '\0') {
        int explicitValue = 0;
        const auto [stop, error] =
            std::from_chars(digits, digits + std::strlen(digits), explicitValue);
        (void)stop;
        QVA_ASSERT(error == std::errc());  // declarations are program text
        next = explicitValue;
    }
    // Starting with next at 0, "A", "B = 5" and "C" get 0, 5 and 6.
    value_ = next;
    // Adding as unsigned avoids signed overflow when an item holds the largest int.
    next = static_cast<int>(static_cast<unsigned>(next) + 1u);
}

int FromString(const EnumItems& items, const std::string& text) {
    for (const EnumItem& item : items) {
        if (item.GetStringValue() == text)
            return item.GetNumericValue();
    }
    Raise(LINE_TAG, kUnknownNameError,
          u"Failed to convert string value \"{0}\" to value of enumerator \"{1}\".", text, items);
}

std::string ToString(const EnumItems& items, int value) {
    // Items may share a number: with "A = 1" before "B = 1", 1 gives "A", though FromString
    // accepts both names.
    for (const EnumItem& item : items) {
        if (item.GetNumericValue() == value)
            return item.GetStringValue();
    }
    Raise(LINE_TAG, kUnknownValueError,
          u"Failed to convert value \"{0}\" of enumerator \"{1}\" to string value.",
          std::to_string(value), items);
}

}  // namespace DravlinEnum
