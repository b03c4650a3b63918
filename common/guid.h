// The 16-byte GUID that identifies archives and points in time: a 32-bit
// field, two 16-bit fields and 8 bytes, the numeric fields stored in the
// byte order the template names. The bytes are what archives keep.
#pragma once

#include <cstdint>
#include <cstring>

namespace Common {

struct LittleEndian {};
struct BigEndian {};

template <class ByteOrder>
class GuidTemplate {
  public:
    static constexpr std::size_t kSize = 16;

    // The null GUID: all zero.
    constexpr GuidTemplate() = default;

    const unsigned char* Bytes() const { return bytes_; }
    unsigned char* Bytes() { return bytes_; }

    // The 16 bytes as two 64-bit halves, each in the machine's byte order;
    // a plain copy of the bytes either way.
    std::uint64_t Low() const { return Half(0); }
    std::uint64_t High() const { return Half(8); }
    void SetHalves(std::uint64_t low, std::uint64_t high) {
        std::memcpy(bytes_, &low, 8);
        std::memcpy(bytes_ + 8, &high, 8);
    }

    bool IsNull() const { return Low() == 0 && High() == 0; }

    friend bool operator==(const GuidTemplate& a, const GuidTemplate& b) {
        return std::memcmp(a.bytes_, b.bytes_, kSize) == 0;
    }
    friend bool operator!=(const GuidTemplate& a, const GuidTemplate& b) { return !(a == b); }

  private:
    std::uint64_t Half(std::size_t offset) const {
        std::uint64_t value;
        std::memcpy(&value, bytes_ + offset, 8);
        return value;
    }

    unsigned char bytes_[kSize] = {};
};

static_assert(sizeof(GuidTemplate<LittleEndian>) == 16);

}  // namespace Common
