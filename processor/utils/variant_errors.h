// Raising the variant's errors (used by the variant's own sources only).
#pragma once

#include "common/line_tag.h"
#include "processor/utils/variant.h"

namespace Processor {

extern const char16_t TEXT_VARIANT_CONVERT_ERROR[];
extern const char16_t TEXT_VARIANT_TYPE_ERROR[];
extern const char16_t TEXT_VARIANT_ARITHMETIC_ERROR[];
extern const char16_t TEXT_VARIANT_DIVISION_BY_ZERO[];
extern const char16_t TEXT_VARIANT_OUT_OF_RANGE[];

}  // namespace Processor

namespace Processor::VariantErrors {

// kConvertError: "Failed to convert from {0}("{1}") to {2}."
[[noreturn]] void Convert(const Common::LineTag& tag, const Variant& source, Variant::Type target);
// kTypeError: the getter of `requested` on a variant of kind `actual`.
[[noreturn]] void WrongType(const Common::LineTag& tag, Variant::Type requested,
                            Variant::Type actual);
// kArithmeticError: a kind without arithmetic.
[[noreturn]] void NoArithmetic(const Common::LineTag& tag, Variant::Type kind);
// kArithmeticError: a zero divisor.
[[noreturn]] void DivisionByZero(const Common::LineTag& tag, Variant::Type kind);
// kArithmeticError: a result outside the kind's range.
[[noreturn]] void OutOfRange(const Common::LineTag& tag, Variant::Type kind);

}  // namespace Processor::VariantErrors
