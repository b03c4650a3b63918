// The restore's flags that reach the file layer: security and times only; the
// overwrite rules stay with the restore.
#include <gtest/gtest.h>

#include <cstdint>

#include "archive/restore/restore_params.h"

namespace {

TEST(RestoreParams, PassOnlySecurityAndTimes) {
    const struct {
        unsigned restoreFlags;
        std::uint32_t fileFlags;
    } cases[] = {{0x06, 3}, {0x19, 0}, {0x02, 1}, {0x04, 2}};
    for (const auto& c : cases) {
        EXPECT_EQ(Archive::RestoreParams(nullptr, nullptr, c.restoreFlags).flags, c.fileFlags)
            << c.restoreFlags;
    }
}

}  // namespace
