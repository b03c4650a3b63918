// Files for the tool tests: whole files read and written in one call, and
// contents that deflate slowly enough for a run to be caught in its middle.
#pragma once

#include <cstddef>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>

namespace tools_test {

// The file's bytes ("" when it cannot be read).
inline std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// The file made or truncated with bytes.
inline void WriteFile(const std::string& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

// Four letters in a random order: compressed, but never to nothing, and
// slowly at the highest level.
inline std::string Letters(std::size_t size, std::uint32_t seed) {
    std::string out(size, '\0');
    for (char& c : out) {
        seed = seed * 1103515245u + 12345u;
        c = "ACGT"[(seed >> 24) & 3];
    }
    return out;
}

}  // namespace tools_test
