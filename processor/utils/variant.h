// The engine's tagged value: one of twelve kinds, with conversions between
// kinds by fixed rules, the four basic arithmetic operations and comparison.
// Variants are the arguments of message patterns and the values of
// properties. A variant owns its value: texts are copied; interfaces, binary
// blocks and errors are held by reference.
//
// Every failure throws Processor::Variant::Error (module 15):
//   0xF0001  a value cannot be converted to the requested kind (this also
//            covers numbers outside the range of the target kind);
//   0xF0002  a getter is called on a variant of another kind;
//   0xF0003  an arithmetic operation meets a kind that has none, or cannot
//            give a result (division by zero, a result out of range).
// The variants involved are unchanged. Comparisons never throw.
#pragma once

#include <concepts>
#include <string>
#include <utility>
#include <variant>

#include "common/error.h"
#include "processor/gc/autoref.h"
#include "processor/utils/binary.h"
#include "processor/utils/date.h"
#include "processor/utils/string.h"

namespace DravlinEnum {
class EnumItems;
}

namespace Processor {

class Compare;

class Variant {
  public:
    enum Type {
        TDate = 0,        // Processor::Date
        TDouble = 1,      // double
        TLong = 2,        // signed 64-bit (long)
        TString = 3,      // Processor::String
        TLong64 = 4,      // signed 64-bit (long long)
        TInterface = 5,   // an engine object and its metaclass; the object may be null
        TBinary = 6,      // Processor::Binary, never null
        TIdentifier = 7,  // 8-bit text
        TBool = 8,        // bool
        TVariant = 9,     // never held; as a conversion target: keep the kind
        TError = 10,      // Common::Error
        TEmpty = 11,      // nothing
    };

    class Error : public Common::Error {
      public:
        explicit Error(const Common::Error& error) : Common::Error(error) {}
    };
    static constexpr unsigned kConvertError = 0xF0001;
    static constexpr unsigned kTypeError = 0xF0002;
    static constexpr unsigned kArithmeticError = 0xF0003;

    Variant() = default;
    // Only a real bool: pointers and smart references never become TBool.
    template <std::same_as<bool> B>
    Variant(B value) : value_(std::in_place_index<TBool>, value) {}
    Variant(int value) : value_(std::in_place_index<TLong>, value) {}
    Variant(unsigned int value) : value_(std::in_place_index<TLong>, value) {}
    Variant(long value) : value_(std::in_place_index<TLong>, value) {}
    Variant(long long value) : value_(std::in_place_index<TLong64>, value) {}
    // Unsigned 64-bit values keep their bits as TLong64.
    Variant(unsigned long value)
        : value_(std::in_place_index<TLong64>, static_cast<long long>(value)) {}
    Variant(unsigned long long value)
        : value_(std::in_place_index<TLong64>, static_cast<long long>(value)) {}
    Variant(double value) : value_(std::in_place_index<TDouble>, value) {}
    Variant(const Date& value) : value_(std::in_place_index<TDate>, value) {}
    // 8-bit text as invariant characters (byte value = unit value).
    Variant(const char* text) : value_(std::in_place_index<TString>, text) {}
    Variant(const Char* text) : value_(std::in_place_index<TString>, text) {}
    Variant(const String& text) : value_(std::in_place_index<TString>, text) {}
    Variant(const std::string& identifier) : value_(std::in_place_index<TIdentifier>, identifier) {}
    // A new reference to the block; a null reference gives TEmpty.
    Variant(const ResultRef<Binary>& block);
    // An interface object, through the metaclass of T; a null reference gives
    // TInterface without an object. A temporary's reference is taken over,
    // otherwise a new one is taken.
    template <std::derived_from<Interface> T>
    Variant(ResultRef<T>&& object) : value_(std::in_place_index<TInterface>) {
        T* raw = object.Release();
        if (raw != nullptr)
            std::get<TInterface>(value_).Adopt(raw);
    }
    template <std::derived_from<Interface> T>
    Variant(const ResultRef<T>& object) : Variant(ResultRef<T>(static_cast<T*>(object))) {}
    Variant(const Common::Error& error) : value_(std::in_place_index<TError>, error) {}

    Variant(const Variant&) = default;
    Variant(Variant&&) noexcept = default;
    // Copies into a temporary first, so assigning a variant to itself or to
    // a part of itself is safe.
    Variant& operator=(const Variant& other) {
        Variant copy(other);
        value_.swap(copy.value_);
        return *this;
    }
    Variant& operator=(Variant&& other) noexcept {
        value_.swap(other.value_);
        return *this;
    }
    ~Variant() = default;

    Type GetType() const { return static_cast<Type>(value_.index()); }
    // Throws kTypeError unless the kind is `type`.
    void CheckWhatTypeIs(Type type) const;

    // Exact getters: the kind must match (else kTypeError).
    Date GetDate() const;
    double GetDouble() const;
    long GetLong() const;
    long long GetLong64() const;
    bool GetBool() const;
    const String& GetString() const;
    const std::string& GetIdentifier() const;
    ResultRef<Interface> GetInterface() const;  // null when no object is held
    ResultRef<MetaClass::MetaObject> GetObject() const;
    ResultRef<Binary> GetBinary() const;
    Common::Error GetError() const;

    // The kind's name ("TDate" ...); an unknown value throws the string
    // enumeration's error.
    static std::string TypeToString(Type type);
    // The string enumeration "Type" of the kinds.
    static const DravlinEnum::EnumItems& _GetTypeEnumItems();

    // Conversions (else kConvertError naming the target kind). Texts are read
    // as numbers in ICU's default locale; "0x" at the start means hexadecimal.
    Date ToDate() const;
    double ToDouble() const;
    long ToLong() const;  // texts may carry a size unit: "10KB" gives 10240
    long long ToLong64() const;
    bool ToBool() const;  // texts: true/1/on, false/0/off, any case
    String ToString() const;
    std::string ToIdentifier() const;
    ResultRef<Interface> ToInterface() const;
    ResultRef<Binary> ToBinary() const;
    // Returns when the value counts as empty.
    void ToEmpty() const;
    // A copy when `target` is TVariant or the own kind, else the converted
    // value; TError is never a target.
    Variant Convert(Type target) const;

    Variant operator+() const { return *this; }
    Variant operator-() const;
    Variant operator+(const Variant& other) const;
    Variant operator-(const Variant& other) const;
    Variant operator*(const Variant& other) const;
    Variant operator/(const Variant& other) const;
    bool operator==(const Variant& other) const;
    bool operator<(const Variant& other) const;

  private:
    // An interface object with its metaclass; holds one reference.
    class HeldObject {
      public:
        HeldObject() = default;
        HeldObject(const HeldObject& other);
        HeldObject(HeldObject&& other) noexcept : object_(std::exchange(other.object_, {})) {}
        HeldObject& operator=(HeldObject other) noexcept {
            std::swap(object_, other.object_);
            return *this;
        }
        ~HeldObject();
        template <class T>
        void Adopt(T* object) {
            MetaClass::CreateEssence(object_, object);
        }
        const MetaClass::MetaObject& Object() const { return object_; }

      private:
        MetaClass::MetaObject object_;
    };
    struct NeverHeld {};

    template <class T>
    friend ResultRef<T> interface_cast(const Variant& value);

    std::variant<Date, double, long, String, long long, HeldObject, AutoRef<Binary>, std::string,
                 bool, NeverHeld, Common::Error, std::monostate>
        value_{std::in_place_index<TEmpty>};
};

// Interface T of a variant's value. A held object that was stored as T (its
// metaclass is T's own) answers directly; otherwise the value's ToInterface()
// is asked for T, which throws kConvertError for kinds that have no interface.
template <class T>
ResultRef<T> interface_cast(const Variant& value) {
    if (value.GetType() == Variant::TInterface) {
        const MetaClass::MetaObject& object = std::get<Variant::TInterface>(value.value_).Object();
        if (object.essence != nullptr) {
            ResultRef<MetaClass::MetaObject> self =
                object.metaclass->QuerySelfInterface(T::kInterfaceId, object.essence);
            if (self)
                return ResultRef<T>(InterfaceMetaClass<T>::FromEssence(self.Release().essence),
                                    true);
        }
    }
    const AutoRef<Interface> asInterface = value.ToInterface();
    return interface_cast<T>(static_cast<const Interface*>(asInterface));
}

}  // namespace Processor
