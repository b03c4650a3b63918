// Cursors of the object model: the abstract Iterator, and the iterator over
// interface objects that containers and browsers hand out. Iterators are plain
// objects, not counted; whoever receives one owns it.
#pragma once

#include "processor/gc/autoref.h"

namespace Processor {

class Iterator {
  public:
    virtual ~Iterator() = default;
    virtual void prev() = 0;
    virtual void next() = 0;
    virtual bool valid() const = 0;
};

class InterfaceIterator : public Iterator {
  public:
    // The current element, counted.
    virtual ResultRef<Interface> Current() const = 0;
    ResultRef<Interface> operator->() const { return Current(); }
};

// The current element of an iterator, asked for interface T.
template <class T>
ResultRef<T> interface_cast(const InterfaceIterator* iterator) {
    AutoRef<Interface> current = iterator->Current();
    return interface_cast<T>(static_cast<const Interface*>(current));
}

}  // namespace Processor
