/*
 * Builds and throws the errors of variants and implements the members that read, copy or dispatch
 * on the held value. The VariantErrors functions put kind names into a message pattern and throw,
 * so none of them returns to its caller. A getter first checks the kind and then reads the
 * alternative with the same number, which works because the values of Type are the positions in
 * value_. Convert picks the conversion method for the target kind and wraps its result in a new
 * variant.
 */
#include "processor/utils/variant.h"

#include "processor/format/form_msi.h"
#include "processor/string_enum.h"
#include "processor/utils/browser.h"
#include "processor/utils/variant_errors.h"

namespace Processor {

const char16_t TEXT_VARIANT_CONVERT_ERROR[] = u"Failed to convert from {0}(\"{1}\") to {2}.";
const char16_t TEXT_VARIANT_TYPE_ERROR[] =
    u"Failed to get value of type \"{0}\" from variant value of type \"{1}\".";
const char16_t TEXT_VARIANT_ARITHMETIC_ERROR[] =
    u"Data type \"{0}\" does not support arithmetical operations.";
const char16_t TEXT_VARIANT_DIVISION_BY_ZERO[] = u"Division by zero in \"{0}\" arithmetic.";
const char16_t TEXT_VARIANT_OUT_OF_RANGE[] = u"The result of \"{0}\" arithmetic is out of range.";

namespace VariantErrors {

namespace {

// Kind names enter the message as identifiers.
Variant Name(Variant::Type type) {
    return Variant(Variant::TypeToString(type));
}

// Wraps the error in Variant::Error because Comparison catches exactly that type; a plain
// Common::Error would escape from == and <.
[[noreturn]] void Raise(const Common::LineTag& tag, unsigned code, const String& message) {
    throw Variant::Error(Common::Error(tag, code, message.c_str()));
}

}  // namespace

void Convert(const Common::LineTag& tag, const Variant& source, Variant::Type target) {
    const Variant args[] = {Name(source.GetType()), source, Name(target)};
    Raise(tag, Variant::kConvertError,
          DoMessageFormat(String(TEXT_VARIANT_CONVERT_ERROR), args, 3));
}

void WrongType(const Common::LineTag& tag, Variant::Type requested, Variant::Type actual) {
    Raise(tag, Variant::kTypeError,
          DoMessageFormat(String(TEXT_VARIANT_TYPE_ERROR), Name(requested), Name(actual)));
}

void NoArithmetic(const Common::LineTag& tag, Variant::Type kind) {
    Raise(tag, Variant::kArithmeticError,
          DoMessageFormat(String(TEXT_VARIANT_ARITHMETIC_ERROR), Name(kind)));
}

void DivisionByZero(const Common::LineTag& tag, Variant::Type kind) {
    Raise(tag, Variant::kArithmeticError,
          DoMessageFormat(String(TEXT_VARIANT_DIVISION_BY_ZERO), Name(kind)));
}

void OutOfRange(const Common::LineTag& tag, Variant::Type kind) {
    Raise(tag, Variant::kArithmeticError,
          DoMessageFormat(String(TEXT_VARIANT_OUT_OF_RANGE), Name(kind)));
}

}  // namespace VariantErrors

// Takes a reference of its own, since the destructor of each copy releases one. Without an object
// there is nothing to count and the metaclass is not called.
Variant::HeldObject::HeldObject(const HeldObject& other) : object_(other.object_) {
    if (object_.essence != nullptr)
        object_.metaclass->Capture(object_.essence);
}

Variant::HeldObject::~HeldObject() {
    if (object_.essence != nullptr)
        object_.metaclass->Release(object_.essence);
}

Variant::Variant(const ResultRef<Binary>& block) {
    // A null block leaves value_ at TEmpty, which keeps the rule that TBinary is never null;
    // SameBytes and ToEmpty dereference the block without a check.
    if (static_cast<Binary*>(block) != nullptr)
        value_.emplace<TBinary>(static_cast<Binary*>(block));
}

// Has to run before std::get, which on a mismatch would throw std::bad_variant_access instead of a
// Variant::Error.
void Variant::CheckWhatTypeIs(Type type) const {
    if (GetType() != type)
        VariantErrors::WrongType(LINE_TAG, type, GetType());
}

Date Variant::GetDate() const {
    CheckWhatTypeIs(TDate);
    return std::get<TDate>(value_);
}

double Variant::GetDouble() const {
    CheckWhatTypeIs(TDouble);
    return std::get<TDouble>(value_);
}

long Variant::GetLong() const {
    CheckWhatTypeIs(TLong);
    return std::get<TLong>(value_);
}

long long Variant::GetLong64() const {
    CheckWhatTypeIs(TLong64);
    return std::get<TLong64>(value_);
}

bool Variant::GetBool() const {
    CheckWhatTypeIs(TBool);
    return std::get<TBool>(value_);
}

// The reference points into this variant and ends with the next assignment to it or with its
// destruction.
const String& Variant::GetString() const {
    CheckWhatTypeIs(TString);
    return std::get<TString>(value_);
}

const std::string& Variant::GetIdentifier() const {
    CheckWhatTypeIs(TIdentifier);
    return std::get<TIdentifier>(value_);
}

ResultRef<Interface> Variant::GetInterface() const {
    CheckWhatTypeIs(TInterface);
    const MetaClass::MetaObject& object = std::get<TInterface>(value_).Object();
    if (object.essence == nullptr)
        return nullptr;
    return ResultRef<Interface>(object.metaclass->ToInterfaceUnsafe(object.essence));
}

ResultRef<MetaClass::MetaObject> Variant::GetObject() const {
    CheckWhatTypeIs(TInterface);
    return ResultRef<MetaClass::MetaObject>(std::get<TInterface>(value_).Object());
}

ResultRef<Binary> Variant::GetBinary() const {
    CheckWhatTypeIs(TBinary);
    return ResultRef<Binary>(static_cast<Binary*>(std::get<TBinary>(value_)));
}

Common::Error Variant::GetError() const {
    CheckWhatTypeIs(TError);
    return std::get<TError>(value_);
}

const DravlinEnum::EnumItems& Variant::_GetTypeEnumItems() {
    struct Table {
        // Members are initialised in this order: items needs next, and enumeration needs items.
        // The names follow the order of Type and carry no numbers, so a new kind has to go to the
        // same place in both lists.
        int next = 0;
        DravlinEnum::EnumItem items[12] = {
            {"TDate", next},   {"TDouble", next},    {"TLong", next},   {"TString", next},
            {"TLong64", next}, {"TInterface", next}, {"TBinary", next}, {"TIdentifier", next},
            {"TBool", next},   {"TVariant", next},   {"TError", next},  {"TEmpty", next},
        };
        DravlinEnum::EnumItems enumeration{items, 12, "Type"};
    };
    static const Table table;
    return table.enumeration;
}

std::string Variant::TypeToString(Type type) {
    return DravlinEnum::ToString(_GetTypeEnumItems(), static_cast<int>(type));
}

Variant Variant::Convert(Type target) const {
    // An error variant asked for TError is copied here, while any other kind asked for TError ends
    // in the default branch and throws.
    if (target == TVariant || target == GetType())
        return *this;
    switch (target) {
        case TDate:
            return Variant(ToDate());
        case TDouble:
            return Variant(ToDouble());
        case TLong:
            return Variant(ToLong());
        case TString:
            return Variant(ToString());
        case TLong64:
            return Variant(ToLong64());
        case TInterface:
            // The kind is kept even when nothing is inside: a TEmpty source gives TInterface
            // without an object here, and a TBinary of length 0 from ToBinary.
            return Variant(ToInterface());
        case TBinary:
            return Variant(ToBinary());
        case TIdentifier:
            return Variant(ToIdentifier());
        case TBool:
            return Variant(ToBool());
        case TEmpty:
            ToEmpty();
            return Variant();
        default:
            VariantErrors::Convert(LINE_TAG, *this, target);
    }
}

}  // namespace Processor
