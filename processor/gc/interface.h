// Interfaces of the object model and the protocol by which an object is asked
// for another of its interfaces.
//
// Every interface carries a fixed 32-bit id (iface_ids.h) and one stateless
// metaclass singleton. An object answers `_QueryInterface(id)` with a
// QueryResult: the object seen as the asked interface plus that interface's
// metaclass, carrying one count. Code converts between interfaces by id
// (`interface_cast`, autoref.h), never through run-time type information.
//
// Interfaces inherit virtually, so an object that implements several of them
// holds exactly one RefObject: one count, reached from any interface pointer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <new>

#include "processor/gc/iface_ids.h"
#include "processor/gc/ref.h"

struct QueryResult;

namespace Processor {

class MetaClass;
class Interface;
template <class T>
class ResultRef;

// Opaque: a pointer to an object of a metaclass's interface type, untyped.
struct __InterfaceObjectEssence;

class MetaClass {
  public:
    // The type-erased form of an object seen as one interface.
    struct MetaObject {
        __InterfaceObjectEssence* essence = nullptr;
        const MetaClass* metaclass = nullptr;
    };

    virtual ~MetaClass() = default;
    virtual iface_id GetId() const = 0;
    // The essence itself, captured once, when `id` is this metaclass's own id.
    virtual ResultRef<MetaObject> QuerySelfInterface(iface_id id,
                                                     __InterfaceObjectEssence* essence) const = 0;
    virtual ::QueryResult _QueryInterface(iface_id id, __InterfaceObjectEssence* essence) const = 0;
    virtual void Capture(__InterfaceObjectEssence* essence) const = 0;
    virtual void Release(__InterfaceObjectEssence* essence) const = 0;
    virtual Interface* ToInterfaceUnsafe(__InterfaceObjectEssence* essence) const = 0;

    template <class T>
    static void CreateEssence(MetaObject& out, const T* object);
};

}  // namespace Processor

// The raw answer of a query. A non-empty result carries one count on its
// object; whoever receives it takes it over exactly once (into a query holder,
// ResultRef<MetaClass::MetaObject>) or hands it on. Copies do not count.
struct QueryResult {
    Processor::MetaClass::MetaObject object;

    constexpr QueryResult() = default;
    constexpr explicit QueryResult(const Processor::MetaClass::MetaObject& o) : object(o) {}

    explicit operator bool() const { return object.essence != nullptr; }
    operator const Processor::MetaClass::MetaObject&() const { return object; }

    static const QueryResult Null;
};

// Trivially destructible, so it is usable until the library is gone.
inline constexpr QueryResult QueryResult::Null{};

namespace Processor {

class __InterfaceBase : public virtual RefObject {
  public:
    virtual QueryResult _QueryInterface(iface_id /*id*/) const { return QueryResult::Null; }
};

// Root of every interface. It has id 0 but never answers it: a conversion to
// Interface* is an ordinary base conversion.
class Interface : public virtual __InterfaceBase {
  public:
    static constexpr iface_id kInterfaceId = IfaceId::Interface;

    virtual const MetaClass* GetInterfaceClass() const;
    static const MetaClass* GetMetaClass();
};

// The metaclass singleton of interface T.
template <class T>
class InterfaceMetaClass final : public MetaClass {
  public:
    // Made on first use, in static storage, and never destroyed: objects
    // released while the library unloads still reach it.
    static const InterfaceMetaClass* GetInstance() {
        alignas(InterfaceMetaClass) static unsigned char storage[sizeof(InterfaceMetaClass)];
        static const InterfaceMetaClass* const instance = new (storage) InterfaceMetaClass();
        return instance;
    }

    iface_id GetId() const override { return T::kInterfaceId; }
    ResultRef<MetaObject> QuerySelfInterface(iface_id id,
                                             __InterfaceObjectEssence* essence) const override;
    QueryResult _QueryInterface(iface_id id, __InterfaceObjectEssence* essence) const override {
        if (essence == nullptr)
            return QueryResult::Null;
        return static_cast<const __InterfaceBase*>(FromEssence(essence))->_QueryInterface(id);
    }
    void Capture(__InterfaceObjectEssence* essence) const override {
        RefAccessor<T>::Capture(FromEssence(essence));
    }
    void Release(__InterfaceObjectEssence* essence) const override {
        RefAccessor<T>::Release(FromEssence(essence));
    }
    Interface* ToInterfaceUnsafe(__InterfaceObjectEssence* essence) const override {
        return essence == nullptr ? nullptr : static_cast<Interface*>(FromEssence(essence));
    }

    static T* FromEssence(__InterfaceObjectEssence* essence) {
        return reinterpret_cast<T*>(essence);
    }
    static __InterfaceObjectEssence* ToEssence(const T* object) {
        return reinterpret_cast<__InterfaceObjectEssence*>(const_cast<T*>(object));
    }

  private:
    InterfaceMetaClass() = default;
};

template <class T, bool IsInterface = true>
struct MetaClassAccessor {
    static const MetaClass* GetMetaClass() { return InterfaceMetaClass<T>::GetInstance(); }
};

// The id alone, for interfaces that have no metaclass.
template <class T, bool IsInterface = true>
struct InterfaceIDAccessor {
    static constexpr iface_id GetId() { return T::kInterfaceId; }
};

template <class T>
void MetaClass::CreateEssence(MetaObject& out, const T* object) {
    out.essence = InterfaceMetaClass<T>::ToEssence(object);
    out.metaclass = MetaClassAccessor<T>::GetMetaClass();
}

// Query holder: the owning form of a query answer.
template <>
class ResultRef<MetaClass::MetaObject> {
  public:
    ResultRef(std::nullptr_t = nullptr) {}
    // Takes a reference of its own.
    explicit ResultRef(const MetaClass::MetaObject& object) : object_(object) {
        if (object_.essence != nullptr)
            object_.metaclass->Capture(object_.essence);
    }
    // Takes over the answer's count.
    ResultRef(const QueryResult& result) : object_(result.object) {}
    ResultRef(ResultRef&& other) noexcept : object_(other.Release()) {}
    ResultRef(const ResultRef&) = delete;
    ResultRef& operator=(const ResultRef&) = delete;
    ~ResultRef() {
        if (object_.essence != nullptr)
            object_.metaclass->Release(object_.essence);
    }

    // Hands the count on and leaves the holder empty.
    MetaClass::MetaObject Release() {
        MetaClass::MetaObject out = object_;
        object_ = {};
        return out;
    }
    const MetaClass::MetaObject* operator->() const { return &object_; }
    explicit operator bool() const { return object_.essence != nullptr; }

  private:
    MetaClass::MetaObject object_;
};

template <class T>
ResultRef<MetaClass::MetaObject> InterfaceMetaClass<T>::QuerySelfInterface(
    iface_id id, __InterfaceObjectEssence* essence) const {
    if (id != GetId())
        return nullptr;
    return ResultRef<MetaObject>(MetaObject{essence, this});
}

// The object seen as T, captured once, as a query answer.
template <class T>
QueryResult query_cast(const T* object) {
    if (object == nullptr)
        return QueryResult::Null;
    RefAccessor<T>::Capture(object);
    MetaClass::MetaObject out;
    MetaClass::CreateEssence(out, object);
    return QueryResult(out);
}

// One base of `self` asked through its own _QueryInterface, not the object's.
template <class Base, class Self>
QueryResult QueryBase(const Self* self, iface_id id) {
    return self->Base::_QueryInterface(id);
}

// Asks the listed bases of `self`, in order; the first non-empty answer wins.
// (The qualified call sits in QueryBase: some compilers cannot expand a pack
// inside a qualified member name.)
template <class... Bases, class Self>
QueryResult QueryBases([[maybe_unused]] const Self* self, [[maybe_unused]] iface_id id) {
    QueryResult answer;
    (void)((answer = QueryBase<Bases>(self, id), static_cast<bool>(answer)) || ...);
    return answer;
}

// The query pattern of an interface: its own id first, then its bases.
template <class T, class... Bases>
QueryResult QuerySelfThenBases(const T* self, iface_id id) {
    if (id == T::kInterfaceId)
        return query_cast<T>(self);
    return QueryBases<Bases...>(self, id);
}

// The conversion behind interface_cast: a pointer to T with exactly one count
// added, or null when the object does not answer T's id with T's metaclass.
template <class T, class From = const Interface>
T* __InterfaceToInterface(From* object) {
    if (object == nullptr)
        return nullptr;
    const iface_id id = InterfaceIDAccessor<T>::GetId();
    ResultRef<MetaClass::MetaObject> holder = object->_QueryInterface(id);
    if (!holder)
        return nullptr;
    ResultRef<MetaClass::MetaObject> self =
        holder->metaclass->QuerySelfInterface(id, holder->essence);
    if (!self)
        return nullptr;
    return InterfaceMetaClass<T>::FromEssence(self.Release().essence);
}

}  // namespace Processor

// Declares the object-model members of an interface: its id, its metaclass and
// its query pattern (own id, then the listed bases in order). The bases named
// here are the ones asked, which is not always every base class.
#define PROCESSOR_INTERFACE(Name, Id, ...)                                                 \
    PROCESSOR_INTERFACE_CLASS(Name, Id)                                                    \
    ::QueryResult _QueryInterface(::Processor::iface_id id) const override {               \
        return ::Processor::QuerySelfThenBases<Name __VA_OPT__(, ) __VA_ARGS__>(this, id); \
    }

// The id and metaclass of an interface whose query follows a rule of its own;
// the interface then overrides _QueryInterface itself.
#define PROCESSOR_INTERFACE_CLASS(Name, Id)                                \
  public:                                                                  \
    static constexpr ::Processor::iface_id kInterfaceId = (Id);            \
    static const ::Processor::MetaClass* GetMetaClass() {                  \
        return ::Processor::InterfaceMetaClass<Name>::GetInstance();       \
    }                                                                      \
    const ::Processor::MetaClass* GetInterfaceClass() const override {     \
        return GetMetaClass();                                             \
    }

// For an implementation class: the interfaces it answers, asked in order; the
// first one is what GetInterfaceClass() reports.
#define PROCESSOR_IMPLEMENTS(Primary, ...)                                            \
  public:                                                                             \
    const ::Processor::MetaClass* GetInterfaceClass() const override {                \
        return Primary::GetMetaClass();                                               \
    }                                                                                 \
    ::QueryResult _QueryInterface(::Processor::iface_id id) const override {          \
        return ::Processor::QueryBases<Primary __VA_OPT__(, ) __VA_ARGS__>(this, id); \
    }
