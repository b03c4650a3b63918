// Fuzz target: reading the system's dirty memory out of a /proc/meminfo text.
// Any input must read without a crash or an out-of-bounds read; what is read
// is either refused or a count that cannot be negative (at most 15 digits of
// kB per field, so no overflow once made bytes).
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "common/assert.h"
#include "file/unix/dirty_memory.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    long long bytes = -1;
    const Common::Error error =
        ParseDirtyMemory(std::string_view(reinterpret_cast<const char*>(data), size), bytes);
    QVA_ASSERT(error.Code() != 0 || bytes >= 0);
    return 0;
}
