// The 16-byte GUID that identifies archives and points in time: a 32-bit
// field, two 16-bit fields and 8 bytes, the numeric fields stored in the
// byte order the template names. The bytes are what archives keep.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <type_traits>

namespace Common {

struct LittleEndian {};
struct BigEndian {};

template <class ByteOrder>
class GuidTemplate;

// Reads "XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX" (either case). False, GUID
// unchanged, for null or when not all eleven groups are read.
bool Text2Guid(GuidTemplate<LittleEndian>& guid, const char* text);
// The numeric fields with their bytes reversed, the 8 last bytes unchanged.
void CopyGuid(GuidTemplate<BigEndian>& to, const GuidTemplate<LittleEndian>& from);

template <class ByteOrder>
class GuidTemplate {
    static constexpr bool kLittle = std::is_same_v<ByteOrder, LittleEndian>;

  public:
    static constexpr std::size_t kSize = 16;

    // The null GUID: all zero.
    constexpr GuidTemplate() = default;
    constexpr GuidTemplate(const GuidTemplate&) = default;
    constexpr GuidTemplate& operator=(const GuidTemplate&) = default;
    // All zero, then read from its text form (Text2Guid).
    explicit GuidTemplate(const char* text) requires std::is_same_v<ByteOrder, LittleEndian> {
        (void)Text2Guid(*this, text);
    }
    // The same GUID with its numeric fields in big-endian order (CopyGuid).
    explicit GuidTemplate(
        const GuidTemplate<LittleEndian>& from) requires std::is_same_v<ByteOrder, BigEndian> {
        CopyGuid(*this, from);
    }

    const unsigned char* Bytes() const { return bytes_; }
    unsigned char* Bytes() { return bytes_; }

    // The numeric fields as values, and the 8 last bytes.
    std::uint32_t Data1() const { return static_cast<std::uint32_t>(Get(0, 4)); }
    std::uint16_t Data2() const { return static_cast<std::uint16_t>(Get(4, 2)); }
    std::uint16_t Data3() const { return static_cast<std::uint16_t>(Get(6, 2)); }
    const unsigned char* Data4() const { return bytes_ + 8; }
    void SetData1(std::uint32_t v) { Set(0, 4, v); }
    void SetData2(std::uint16_t v) { Set(4, 2, v); }
    void SetData3(std::uint16_t v) { Set(6, 2, v); }
    unsigned char* Data4() { return bytes_ + 8; }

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
    std::uint64_t Get(std::size_t offset, std::size_t size) const {
        std::uint64_t value = 0;
        for (std::size_t i = 0; i < size; ++i) {
            const std::size_t byte = kLittle ? offset + size - 1 - i : offset + i;
            value = (value << 8) | bytes_[byte];
        }
        return value;
    }
    void Set(std::size_t offset, std::size_t size, std::uint64_t value) {
        for (std::size_t i = 0; i < size; ++i) {
            const std::size_t byte = kLittle ? offset + i : offset + size - 1 - i;
            bytes_[byte] = static_cast<unsigned char>(value >> (8 * i));
        }
    }
    std::uint64_t Half(std::size_t offset) const {
        std::uint64_t value;
        std::memcpy(&value, bytes_ + offset, 8);
        return value;
    }

    unsigned char bytes_[kSize] = {};
};

static_assert(sizeof(GuidTemplate<LittleEndian>) == 16);

using Guid = GuidTemplate<LittleEndian>;

// Writes the 36-character upper-case text form and its NUL (37 bytes) into
// buffer and returns it; null buffer gives null.
char* Guid2Text(char* buffer, const GuidTemplate<LittleEndian>& guid);
std::string Guid2Text(const GuidTemplate<LittleEndian>& guid);

// A random GUID of version 4 in the RFC 4122 variant. Named GUIDs are not
// made: with a name the result is false and the GUID unchanged.
bool CreateGuid(GuidTemplate<LittleEndian>& guid, const char* name = nullptr);

}  // namespace Common
