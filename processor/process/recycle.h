// A process-wide free list of small records that would otherwise be made and
// freed for every call (the work items of the listeners).
#pragma once

#include <utility>

#include "processor/gc/autoref.h"
#include "processor/process/critical_section.h"

namespace Processor {

// T has a `T* _Next` link. Records handed out are not reset; the taker sets
// every field it uses. Nothing is freed before the pool itself goes, which
// frees every pooled record.
template <class T>
class RecyclePool : public virtual RefObject, public ProtectedObject {
  public:
    ~RecyclePool() override {
        while (free_ != nullptr)
            delete std::exchange(free_, free_->_Next);
    }

    T* Alloc() {
        {
            ProtectedObject::Section section(this);
            if (free_ != nullptr)
                return std::exchange(free_, free_->_Next);
        }
        return new T;
    }

    void Free(T* record) {
        ProtectedObject::Section section(this);
        record->_Next = free_;
        free_ = record;
    }

  private:
    T* free_ = nullptr;
};

}  // namespace Processor
