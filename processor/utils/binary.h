// A counted block of bytes of fixed size.
#pragma once

#include <cstddef>
#include <memory>

#include "processor/gc/ref.h"

namespace Processor {

class Binary : public virtual RefObject {
  public:
    // `length` bytes with undefined contents; no allocation when 0.
    explicit Binary(unsigned long length)
        : length_(length), data_(length == 0 ? nullptr : new unsigned char[length]) {}

    void* Data() const { return data_.get(); }
    unsigned long Length() const { return length_; }

  private:
    unsigned long length_;
    std::unique_ptr<unsigned char[]> data_;
};

}  // namespace Processor
