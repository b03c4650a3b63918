// Fuzz target: reading serialised errors. Any input must read without a crash
// or an out-of-bounds read, and what was read must write and read back to the
// same bytes.
#include <cstddef>
#include <cstdint>
#include <string>

#include "common/assert.h"
#include "common/error.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const Common::Error read =
        Common::Error::Deserialize(reinterpret_cast<const char*>(data), size);
    const std::string once = read.Serialize();
    QVA_ASSERT(!once.empty());

    const Common::Error again = Common::Error::Deserialize(once.data(), once.size());
    const std::string twice = again.Serialize();
    QVA_ASSERT(twice == once);
    return 0;
}
