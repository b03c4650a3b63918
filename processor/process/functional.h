// Call wrappers: a method call on an object, with its arguments, packed into a
// record so that it can run through any service that takes a plain function
// `unsigned (*)(void*)` and a `void*` (a thread's Create, a serializer's
// _Execute).
//
//   Processor::Arguments(a, b)       a pack holding copies of the arguments
//   Functional::Call(obj, m, pack)   obj->m(pack...), raising the null-reference
//                                    error (0x10001) for a null obj
//   CreateByMethod(...)              heap record, counted target: the record
//                                    belongs to the service once it accepted it
//   ExecuteByMethod(...)             stack record, plain target: the service
//                                    must have run it when it returns
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <tuple>
#include <type_traits>
#include <utility>

#include "common/assert.h"
#include "common/error.h"
#include "processor/gc/autoref.h"

namespace Processor {

namespace Functional {

// A copy of one argument value; every use passes a fresh copy, so a method
// run through a record cannot change what the record holds.
template <class A>
class ArgumentRef {
  public:
    explicit ArgumentRef(A value) : value_(std::move(value)) {}
    operator A() const { return value_; }

  private:
    A value_;
};

// The arguments of one call, in order.
template <class... A>
class Arguments {
  public:
    explicit Arguments(A... values) : values_(ArgumentRef<A>(std::move(values))...) {}

    // object->method(copies of the arguments...). No temporaries of the call
    // live in this frame: a thread cancelled inside the method unwinds
    // through it (see QVA_CANCELLABLE_WAIT in common/unix/wait_support.h).
    template <class T, class M>
    decltype(auto) Invoke(T* object, M method) const {
        return InvokeAt(object, method, std::index_sequence_for<A...>());
    }

  private:
    template <class T, class M, std::size_t... I>
    decltype(auto) InvokeAt(T* object, M method, std::index_sequence<I...>) const {
        return (object->*method)(static_cast<A>(std::get<I>(values_))...);
    }

    std::tuple<ArgumentRef<A>...> values_;
};

using Arguments0 = Arguments<>;
template <class A1>
using Arguments1 = Arguments<A1>;
template <class A1, class A2>
using Arguments2 = Arguments<A1, A2>;
template <class A1, class A2, class A3>
using Arguments3 = Arguments<A1, A2, A3>;
template <class A1, class A2, class A3, class A4>
using Arguments4 = Arguments<A1, A2, A3, A4>;
template <class A1, class A2, class A3, class A4, class A5>
using Arguments5 = Arguments<A1, A2, A3, A4, A5>;

// The target of a call: with Counted, a counted reference that keeps the
// object alive at least as long as the record; otherwise a plain pointer.
template <class T, bool Counted>
class ThisRef {
  public:
    explicit ThisRef(T* object) : object_(object) {}
    T* Get() const { return object_; }

  private:
    AutoRef<T> object_;
};

template <class T>
class ThisRef<T, false> {
  public:
    explicit ThisRef(T* object) : object_(object) {}
    T* Get() const { return object_; }

  private:
    T* object_;
};

// Holds what the method returned (nothing for void).
template <class R>
class AutoReturn {
    static_assert(!std::is_reference_v<R>, "methods run through a record return by value");

  public:
    void Set(R value) { value_.emplace(std::move(value)); }
    bool HasValue() const { return value_.has_value(); }
    R Take() { return std::move(*value_); }

  private:
    std::optional<R> value_;
};

template <>
class AutoReturn<void> {};

// The return type, the object type and the argument pack of a member-function
// type.
template <class M>
struct PrototypeAnalyser;

template <class R, class T, class... P>
struct PrototypeAnalyser<R (T::*)(P...)> {
    using Return = R;
    using Object = T;
    using Pack = Arguments<std::decay_t<P>...>;
};
template <class R, class T, class... P>
struct PrototypeAnalyser<R (T::*)(P...) const> : PrototypeAnalyser<R (T::*)(P...)> {};
template <class R, class T, class... P>
struct PrototypeAnalyser<R (T::*)(P...) noexcept> : PrototypeAnalyser<R (T::*)(P...)> {};
template <class R, class T, class... P>
struct PrototypeAnalyser<R (T::*)(P...) const noexcept> : PrototypeAnalyser<R (T::*)(P...)> {};

// object->method(arguments...); a null object raises the null-reference error.
template <class T, class M, class Pack>
decltype(auto) Call(T* object, M method, const Pack& arguments) {
    if (object == nullptr)
        RaiseNullReferenceException();
    return arguments.Invoke(object, method);
}

namespace Detail {
// Runs call(context) and reports the errors and standard exceptions it
// throws instead of passing them on; the rest (and a thread's cancellation)
// goes on to the thread's boundary, which reports what is not a cancellation.
void RunReportingExceptions(void (*call)(void*), void* context);

template <class F>
void RunReportingExceptions(F&& f) {
    RunReportingExceptions(
        [](void* context) { (*static_cast<std::remove_reference_t<F>*>(context))(); },
        static_cast<void*>(&f));
}
}  // namespace Detail

// One packed call: where the result goes, the target, the method and its
// arguments. An owning record (made on the heap for a thread) frees itself
// after the call, however the call ends, and reports what the method throws;
// a record on the caller's stack lets exceptions pass to the service that
// runs it.
template <class R, class T, class M, class Pack, bool Owning>
class MethodCallingWrapper {
  public:
    MethodCallingWrapper(T* object, M method, Pack arguments)
        : this_(object), method_(method), arguments_(std::move(arguments)) {}

    void JustCall() {
        if constexpr (std::is_void_v<R>) {
            Call(this_.Get(), method_, arguments_);
        } else {
            return_.Set(Call(this_.Get(), method_, arguments_));
        }
    }

    static unsigned CallWrapped(void* record) {
        auto* self = static_cast<MethodCallingWrapper*>(record);
        if constexpr (Owning) {
            const std::unique_ptr<MethodCallingWrapper> owner(self);
            Detail::RunReportingExceptions([self] { self->JustCall(); });
        } else {
            self->JustCall();
        }
        return 0;
    }

    // The method's result, once the record has run.
    R TakeResult() {
        if constexpr (!std::is_void_v<R>) {
            QVA_ASSERT(return_.HasValue());
            return return_.Take();
        }
    }

  private:
    AutoReturn<R> return_;
    ThisRef<T, Owning> this_;
    M method_;
    Pack arguments_;
};

}  // namespace Functional

// A pack of copies of the arguments.
template <class... A>
Functional::Arguments<std::decay_t<A>...> Arguments(A&&... values) {
    return Functional::Arguments<std::decay_t<A>...>(std::forward<A>(values)...);
}

// Packs object->method(arguments) into a record on the heap that holds a
// counted reference to the object, and hands the record's call function and
// the record to executor->executorMethod. When the executor answers 0 (or
// raises) the record is freed again; otherwise it belongs to whoever runs it.
// Answers the executor's answer.
template <class E, class EM, class T, class M, class Pack>
unsigned CreateByMethod(E* executor, EM executorMethod, T* object, M method, Pack arguments) {
    using Wrapper =
        Functional::MethodCallingWrapper<typename Functional::PrototypeAnalyser<M>::Return, T, M,
                                         Pack, true>;
    auto record = std::make_unique<Wrapper>(object, method, std::move(arguments));
    const auto answer = Functional::Call(
        executor, executorMethod,
        Functional::Arguments<unsigned (*)(void*), void*>(&Wrapper::CallWrapped, record.get()));
    if (!answer)
        return 0;
    (void)record.release();
    return static_cast<unsigned>(answer);
}

// Packs object->method(arguments) into a record on the caller's stack with a
// plain pointer to the object, runs it through executor->executorMethod,
// which must have run it when it returns, and answers the method's result.
template <class E, class EM, class T, class M, class Pack>
typename Functional::PrototypeAnalyser<M>::Return ExecuteByMethod(E* executor, EM executorMethod,
                                                                  T* object, M method,
                                                                  Pack arguments) {
    using Wrapper =
        Functional::MethodCallingWrapper<typename Functional::PrototypeAnalyser<M>::Return, T, M,
                                         Pack, false>;
    Wrapper record(object, method, std::move(arguments));
    Functional::Call(
        executor, executorMethod,
        Functional::Arguments<unsigned (*)(void*), void*>(&Wrapper::CallWrapped, &record));
    return record.TakeResult();
}

}  // namespace Processor
