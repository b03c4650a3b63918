// Whether a sync of a volume pays: it follows the system's dirty data beyond
// the callers' own, and a system that does not answer is taken as busy.
#include <gtest/gtest.h>

#include "archive/restore/volume_sync.h"
#include "file/file_error.h"

namespace {

using Archive::VolumeSync;

TEST(VolumeSync, PaysWhenLittleBesidesTheCallersOwnWaits) {
    constexpr long long kQuiet = VolumeSync::kQuietBytes;
    const struct Case {
        const char* name = "";
        long long dirty = 0;
        long long own = 0;
        bool probe_fails = false;
        bool pays = false;
    } cases[] = {
        {.name = "nothing waits", .dirty = 0, .pays = true},
        {.name = "others' data up to the bound", .dirty = kQuiet, .pays = true},
        {.name = "others' data beyond it", .dirty = kQuiet + 1, .pays = false},
        {.name = "the beyond is the callers' own",
         .dirty = kQuiet * 4,
         .own = kQuiet * 3,
         .pays = true},
        {.name = "no answer from the system", .probe_fails = true, .pays = false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        VolumeSync volumes([&c](long long& dirty) {
            dirty = c.dirty;
            return c.probe_fails ? Common::Error(LINE_TAG, FILE_READ_ERROR) : Common::Error();
        });
        volumes.AddOwn(c.own);
        EXPECT_EQ(volumes.Pays(), c.pays);
    }
}

}  // namespace
