// Arithmetic and comparison of variants. Operands of different kinds meet in
// one kind: the right operand is converted to the left one's kind when it is
// empty, when it is a text and the left one is not, or when the left one is a
// boolean; otherwise the left operand is converted to the right one's kind.
#include <cfloat>
#include <climits>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>

#include "processor/utils/browser.h"
#include "processor/utils/variant.h"
#include "processor/utils/variant_errors.h"

namespace Processor {

namespace {

enum class Op { Add, Subtract, Multiply, Divide };

bool IsText(Variant::Type type) {
    return type == Variant::TString || type == Variant::TIdentifier;
}

bool ConvertsRight(Variant::Type left, Variant::Type right) {
    // The rule is not symmetric, so the order of operands can decide the kind. TLong 1 + TDouble
    // 2.5 converts the left operand and gives TDouble 3.5; TDouble 2.5 + TLong 1 converts 2.5 to
    // TLong 2 and gives TLong 3. TLong 5 + TString "3" converts the text and gives TLong 8.
    return right == Variant::TEmpty || (IsText(right) && !IsText(left)) || left == Variant::TBool;
}

double Apply(Op op, double x, double y, Variant::Type kind) {
    switch (op) {
        case Op::Add:
            return x + y;
        case Op::Subtract:
            return x - y;
        case Op::Multiply:
            return x * y;
        case Op::Divide:
            break;
    }
    // Negative zero compares equal to 0.0, so it is refused as well; without the test the quotient
    // would be an infinity or NaN.
    if (y == 0.0)
        VariantErrors::DivisionByZero(LINE_TAG, kind);
    return x / y;
}

// Checked 64-bit arithmetic: no result outside the range, no division by zero.
template <class I>
I Apply(Op op, I x, I y, Variant::Type kind) {
    I result = 0;
    bool overflow = false;
    switch (op) {
        case Op::Add:
            // The builtin stores the wrapped result and returns true on overflow, so result may be
            // used only after the overflow test below.
            overflow = __builtin_add_overflow(x, y, &result);
            break;
        case Op::Subtract:
            overflow = __builtin_sub_overflow(x, y, &result);
            break;
        case Op::Multiply:
            overflow = __builtin_mul_overflow(x, y, &result);
            break;
        case Op::Divide:
            if (y == 0)
                VariantErrors::DivisionByZero(LINE_TAG, kind);
            // The lowest value divided by -1 would be 2^63, one above the maximum, and is
            // undefined in C++; it must be caught before dividing.
            overflow = x == std::numeric_limits<I>::min() && y == -1;
            if (!overflow)
                result = x / y;  // truncates toward zero
            break;
    }
    if (overflow)
        VariantErrors::OutOfRange(LINE_TAG, kind);
    return result;
}

Variant SameKind(Op op, const Variant& a, const Variant& b) {
    const Variant::Type kind = a.GetType();
    switch (kind) {
        case Variant::TDate:
            // Dates are calculated with as plain numbers, and the result is a TDouble, not a
            // TDate.
            return Variant(Apply(op, static_cast<double>(a.GetDate()),
                                 static_cast<double>(b.GetDate()), kind));
        case Variant::TDouble:
            return Variant(Apply(op, a.GetDouble(), b.GetDouble(), kind));
        case Variant::TLong:
            return Variant(Apply(op, a.GetLong(), b.GetLong(), kind));
        case Variant::TLong64:
            return Variant(Apply(op, a.GetLong64(), b.GetLong64(), kind));
        case Variant::TString:
        case Variant::TIdentifier:
            // Texts are not joined but read as numbers: "2" + "3" gives TDouble 5.
            return Variant(Apply(op, a.ToDouble(), b.ToDouble(), kind));
        default:
            VariantErrors::NoArithmetic(LINE_TAG, kind);
    }
}

// Makes at most one conversion. If it fails, its kConvertError reaches the caller; TLong 5 +
// TEmpty throws, for example, since an empty value does not convert to a number.
Variant Arithmetic(Op op, const Variant& a, const Variant& b) {
    if (a.GetType() == b.GetType())
        return SameKind(op, a, b);
    if (ConvertsRight(a.GetType(), b.GetType()))
        return SameKind(op, a, b.Convert(a.GetType()));
    return SameKind(op, a.Convert(b.GetType()), b);
}

// The pointer is good only while the variant lives. In Comparison the converted temporary lasts
// until compare has returned.
Interface* InterfaceOf(const Variant& value) {
    AutoRef<Interface> object = value.GetInterface();
    return object;  // the variant keeps it alive
}

bool SameBytes(const ResultRef<Binary>& x, const ResultRef<Binary>& y) {
    // Lengths are compared first so that memcmp stays inside both blocks; for two empty blocks it
    // is skipped, because memcmp may not get null pointers even for zero bytes.
    return x->Length() == y->Length() &&
           (x->Length() == 0 || std::memcmp(x->Data(), y->Data(), x->Length()) == 0);
}

bool EqualSameKind(const Variant& a, const Variant& b) {
    switch (a.GetType()) {
        case Variant::TDate:
        case Variant::TDouble:
            // The tolerance is absolute, about 2.2e-16: 0.1 + 0.2 and 0.3 differ by about 5.6e-17
            // and count as equal. Different doubles of 1.0 and more lie at least that far apart,
            // so for them the test amounts to exact equality.
            return std::fabs(a.ToDouble() - b.ToDouble()) < DBL_EPSILON;
        case Variant::TLong:
            return a.GetLong() == b.GetLong();
        case Variant::TLong64:
            return a.GetLong64() == b.GetLong64();
        case Variant::TString:
            return a.GetString() == b.GetString();
        case Variant::TIdentifier:
            return a.GetIdentifier() == b.GetIdentifier();
        case Variant::TBool:
            return a.GetBool() == b.GetBool();
        case Variant::TInterface: {
            // The left object decides when it offers Compare, and Equal can then receive null if b
            // holds no object. Without Compare, equality means the same object.
            AutoRef<Compare> compare = interface_cast<Compare>(a);
            if (compare != nullptr)
                return compare->Equal(InterfaceOf(b));
            return InterfaceOf(a) == InterfaceOf(b);
        }
        case Variant::TBinary:
            return SameBytes(a.GetBinary(), b.GetBinary());
        case Variant::TEmpty:
            return true;
        default:
            return false;  // TVariant, TError
    }
}

bool LessSameKind(const Variant& a, const Variant& b) {
    switch (a.GetType()) {
        case Variant::TDate:
        case Variant::TDouble:
            return a.ToDouble() < b.ToDouble();
        case Variant::TLong:
            return a.GetLong() < b.GetLong();
        case Variant::TLong64:
            return a.GetLong64() < b.GetLong64();
        case Variant::TString:
            return a.GetString() < b.GetString();
        case Variant::TIdentifier:
            return a.GetIdentifier() < b.GetIdentifier();
        case Variant::TBool:
            return !a.GetBool() && b.GetBool();
        case Variant::TInterface:
            // std::less orders unrelated pointers consistently, which the built-in < does not
            // guarantee; the order is by address and says nothing about content.
            return std::less<const Interface*>()(InterfaceOf(a), InterfaceOf(b));
        case Variant::TBinary:
            return std::less<const void*>()(a.GetBinary()->Data(), b.GetBinary()->Data());
        default:
            return false;  // TEmpty, TVariant, TError
    }
}

// Brings the operands to one kind, then compares; a failed conversion is false.
template <class Compare>
bool Comparison(const Variant& a, const Variant& b, Compare compare) {
    // The try covers conversion and comparison alike, so == and < both give false for operands
    // that do not meet: TLong 1 against "abc" is neither equal nor less. Errors of other types
    // still pass through.
    try {
        if (a.GetType() == b.GetType())
            return compare(a, b);
        if (ConvertsRight(a.GetType(), b.GetType()))
            return compare(a, b.Convert(a.GetType()));
        return compare(a.Convert(b.GetType()), b);
    } catch (const Variant::Error&) {
        return false;
    }
}

}  // namespace

Variant Variant::operator-() const {
    switch (GetType()) {
        case TDate:
            return Variant(-static_cast<double>(GetDate()));
        case TDouble:
            return Variant(-GetDouble());
        case TLong:
            // Subtracting from zero goes through the checked Apply, so negating the lowest value
            // throws OutOfRange instead of overflowing. The suffix L matters: with a plain 0 the
            // template could not deduce one type, and the double overload would be taken.
            return Variant(Apply(Op::Subtract, 0L, GetLong(), TLong));
        case TLong64:
            return Variant(Apply(Op::Subtract, 0LL, GetLong64(), TLong64));
        case TString:
        case TIdentifier:
            return Variant(-ToDouble());
        default:
            VariantErrors::NoArithmetic(LINE_TAG, GetType());
    }
}

Variant Variant::operator+(const Variant& other) const {
    return Arithmetic(Op::Add, *this, other);
}

Variant Variant::operator-(const Variant& other) const {
    return Arithmetic(Op::Subtract, *this, other);
}

Variant Variant::operator*(const Variant& other) const {
    return Arithmetic(Op::Multiply, *this, other);
}

Variant Variant::operator/(const Variant& other) const {
    return Arithmetic(Op::Divide, *this, other);
}

bool Variant::operator==(const Variant& other) const {
    return Comparison(*this, other, EqualSameKind);
}

bool Variant::operator<(const Variant& other) const {
    return Comparison(*this, other, LessSameKind);
}

}  // namespace Processor
