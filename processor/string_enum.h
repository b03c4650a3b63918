// String enumerations: an enumeration type whose names can be read and
// written as text. Each item is built from the text of one enumerator
// declaration ("Name" or "Name = 5"); an enumeration maps names to numbers and
// back. A failed lookup throws a Common::Error of module 1 with the 8-bit
// fields "ErrorValue" (the text or number looked up) and "EnumTypeName".
#pragma once

#include <string>

#include "common/error.h"

namespace DravlinEnum {

// FromString met a name the enumeration lacks.
inline constexpr unsigned kUnknownNameError = 0x10074;
// ToString met a number the enumeration lacks.
inline constexpr unsigned kUnknownValueError = 0x10073;

class EnumItem {
  public:
    // The name runs up to the first blank, tab or "="; the first decimal
    // digits after it, if any, give the number (so a sign is skipped: "X = -3"
    // gives 3, "X = 0x10" gives 0). Without digits the number is `next`.
    // Afterwards next is the item's number + 1.
    EnumItem(const char* declaration, int& next);

    std::string GetStringValue() const { return name_; }
    int GetNumericValue() const { return value_; }

  private:
    std::string name_;
    int value_;
};

class EnumItems {
  public:
    // `items` (count of them) stay owned by the caller and must outlive this.
    EnumItems(const EnumItem* items, unsigned count, const char* name)
        : items_(items), count_(count), name_(name) {}

    const EnumItem* begin() const { return items_; }
    const EnumItem* end() const { return items_ + count_; }
    const std::string& Name() const { return name_; }

  private:
    const EnumItem* items_;
    unsigned count_;
    std::string name_;
};

// The number of the first item named exactly `text`; else throws kUnknownNameError.
int FromString(const EnumItems& items, const std::string& text);
// The name of the first item numbered `value`; else throws kUnknownValueError.
std::string ToString(const EnumItems& items, int value);

}  // namespace DravlinEnum
