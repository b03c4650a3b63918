// Where an error was raised, and how error codes are composed.
//
// A line tag names the raising place by one 64-bit value (a base fixed per
// source file plus the line number); only that value leaves the process, in
// the serialised form of an error. File and function point to literals.
#pragma once

#include <cstdint>

namespace Common {

struct LineTag {
    std::uint64_t value;
    const char* file;
    const char* function;
    unsigned line;
};

constexpr LineTag _BuildLineTag(std::uint64_t value, const char* file, const char* function,
                                unsigned line) noexcept {
    return LineTag{value, file, function, line};
}

// Error codes: module number in the high 16 bits, number within the module in
// the low 16 bits. Each layer defines the codes of its own module.
constexpr unsigned CreateMessageCode(unsigned module, unsigned number) noexcept {
    return module * 65536u + number;
}
constexpr unsigned GetModuleCode(unsigned code) noexcept {
    return code >> 16;
}
constexpr unsigned GetErrorCode(unsigned code) noexcept {
    return code & 0xFFFFu;
}

// Module 0, owned by the error layer itself.
// Operating-system error: a record whose number field "code" holds the errno value.
inline constexpr unsigned kPlatformErrorCode = 0xFFF1;
// Out of memory: the record that replaces any record that could not be allocated.
inline constexpr unsigned kOutOfMemoryErrorCode = 0xFFF2;

// Bits of a line tag value left to the line number; the file base fills the rest.
inline constexpr unsigned kLineTagLineBits = 20;

// The base of a source file's tag values: a hash of its path (relative to the
// source root) with the line-number bits cleared. Evaluated at compile time only.
consteval std::uint64_t LineTagFileBase(const char* path) {
    std::uint64_t hash = 0xCBF29CE484222325ull;  // 64-bit FNV-1a
    for (; *path != '\0'; ++path) {
        hash ^= static_cast<unsigned char>(*path);
        hash *= 0x100000001B3ull;
    }
    return hash & ~((std::uint64_t{1} << kLineTagLineBits) - 1);
}

}  // namespace Common

// The line tag of the place where it is written.
#define LINE_TAG                                                                                \
    ::Common::_BuildLineTag(::Common::LineTagFileBase(__FILE__) + __LINE__, __FILE__, __func__, \
                            __LINE__)
