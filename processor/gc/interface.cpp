/*
 * Answers the root interface's class queries with one metaclass singleton, made on first use.
 */
#include "processor/gc/interface.h"

namespace Processor {

const MetaClass* Interface::GetInterfaceClass() const {
    return GetMetaClass();
}

const MetaClass* Interface::GetMetaClass() {
    return InterfaceMetaClass<Interface>::GetInstance();
}

}  // namespace Processor
