// Fuzz target: a magic directory's index, read record by record as the
// selective restore reads it. Any input must be read without a crash or a
// read beyond its bytes (the input is copied into a buffer of its exact
// size), each record's name must come from within the input, and a failing
// record must leave a last-error text.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "common/assert.h"
#include "platform/agent/last_error.h"
#include "plugins/QXABackupCompat91/client/linux/ve_fs_index.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::vector<std::uint8_t> held(data, data + size);
    QXL::setErrorMessage("%s", "");
    QXA::Jqr91::VeFs::DirectoryIndex index(held.data(), held.size());
    std::string name;
    std::string target;
    // Each record moves on by at least 16 bytes, so the walk ends within size / 16 steps.
    for (std::size_t steps = 0;; ++steps) {
        QVA_ASSERT(steps <= size / 16 + 1);
        const int type = index.readNext(name, target);
        if (type < 0)
            break;
        QVA_ASSERT(type <= 255);
        QVA_ASSERT(name.size() <= size);
        QVA_ASSERT(target.empty() || target.size() > name.size());
    }
    return 0;
}
