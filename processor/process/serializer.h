// Running functions one at a time on a serializer's thread.
//
// The interface is implemented by the listeners; here it is declared with the
// helpers that run a method of an object through it.
#pragma once

#include <utility>

#include "processor/gc/autoref.h"
#include "processor/process/functional.h"

namespace Processor {

class Serializer : public virtual Interface {
    PROCESSOR_INTERFACE(Serializer, IfaceId::Serializer)

    // Runs function(context) on the serializer's thread, waits until it has
    // run and answers its result; an error it raises is raised again here.
    virtual unsigned _Execute(unsigned (*function)(void*), void* context) = 0;
    // Queues function(context) to run on the serializer's thread and returns.
    virtual unsigned _Async(unsigned (*function)(void*), void* context) = 0;

    // Runs object->method(arguments...) on serializer's thread and answers the
    // method's result. The arguments are converted to the method's parameter
    // types and copied; a null serializer raises the null-reference error
    // here, a null object on the serializer's thread.
    template <class T, class M, class... A>
    static typename Functional::PrototypeAnalyser<M>::Return Execute(Serializer* serializer,
                                                                     T* object, M method,
                                                                     A&&... arguments) {
        using Pack = typename Functional::PrototypeAnalyser<M>::Pack;
        return ExecuteByMethod(serializer, &Serializer::_Execute, object, method,
                               Pack(std::forward<A>(arguments)...));
    }
    // The same with a ready pack (Processor::Arguments(...)).
    template <class T, class M, class Pack>
    static typename Functional::PrototypeAnalyser<M>::Return ExecuteEx(Serializer* serializer,
                                                                       T* object, M method,
                                                                       Pack arguments) {
        return ExecuteByMethod(serializer, &Serializer::_Execute, object, method,
                               std::move(arguments));
    }
};

}  // namespace Processor
