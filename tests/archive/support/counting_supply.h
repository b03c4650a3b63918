// A stream supply that counts the streams it served (archive/data_area/ready_stream.h).
#pragma once

#include <cstdint>
#include <memory>

#include "archive/data_area/ready_stream.h"

namespace archive_test {

class CountingSupply final : public Archive::StreamSupply {
  public:
    explicit CountingSupply(Archive::StreamSupply& inner) : inner_(inner) {}
    std::shared_ptr<const Archive::ReadyStream> Take(std::int64_t stream) override {
        auto taken = inner_.Take(stream);
        served += taken != nullptr ? 1 : 0;
        return taken;
    }
    int served = 0;

  private:
    Archive::StreamSupply& inner_;
};

}  // namespace archive_test
