// The serialised form of an error chain, shared by its writer and its reader.
//
// All numbers are little-endian. There is no length and no record count: the
// end of the buffer ends the chain.
//
//   format byte          1 byte    kSerializedErrorFormat
//   then per record, outermost first:
//   code                 4 bytes   never 0
//   tag value            8 bytes   the 64-bit value of the record's line tag
//   text                 UTF-8 text and one NUL (a lone NUL when empty)
//   fields, in the order of the record's field list:
//     name               8-bit characters and a NUL
//     type               1 byte: kFieldAString, kFieldWString or kFieldNumber
//     value              'A': 8-bit text and a NUL; 'W': UTF-8 text and a NUL;
//                        'N': 8 bytes, unsigned
//   end of fields        1 byte    0x00
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace Common {

inline constexpr unsigned char kSerializedErrorFormat = 0x01;

inline constexpr unsigned char kFieldAString = 'A';
inline constexpr unsigned char kFieldWString = 'W';
inline constexpr unsigned char kFieldNumber = 'N';

inline constexpr std::size_t kSerializedCodeSize = 4;
inline constexpr std::size_t kSerializedTagSize = 8;
inline constexpr std::size_t kSerializedNumberSize = 8;

// Separates the names in a record's field list; never part of a name.
inline constexpr char kFieldListSeparator = ',';

// Reads an unsigned little-endian number of `bytes` bytes.
inline std::uint64_t ReadLittleEndian(const char* data, std::size_t bytes) noexcept {
    std::uint64_t value = 0;
    for (std::size_t i = bytes; i-- > 0;) {
        value = (value << 8) | static_cast<unsigned char>(data[i]);
    }
    return value;
}

// Appends the low `bytes` bytes of value, least significant first.
inline void AppendLittleEndian(std::string& out, std::uint64_t value, std::size_t bytes) {
    for (std::size_t i = 0; i < bytes; ++i) {
        out += static_cast<char>((value >> (8 * i)) & 0xFF);
    }
}

}  // namespace Common
