// Fuzz target: clones of a mutated archive. The input is an archive; the
// check values of its headers are made right first. All its points (at most
// four) are cloned into a new archive in memory, then the newest alone,
// which takes over the data of the points left out; the level of each
// clone comes from the input's size. A failed point is passed over (the
// callback answers "go on"). Nothing may crash or run away with memory, and
// a clone of an archive that passes the archive check, when it reports
// success, must be an archive that opens with every point asked for (but
// those given up on) and passes the check too.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "archive/clone/cloner.h"
#include "archive/open/essence.h"
#include "fuzz/fuzz_support.h"
#include "tests/file/memory_file.h"

namespace {

// sound: the input passes the archive check, and so must a clone of it
// that reports success (a clone copies a data area at its own level byte
// for byte, damage included, as the check would find it).
void Clone(const std::string& bytes, const std::vector<unsigned>& pits,
           Archive::CompressionLevel level, bool sound) {
    file_test::memory_file input(bytes);
    auto essence = fuzz::OpenArchive(input);
    if (essence == nullptr) {
        return;
    }
    file_test::memory_file output;
    fuzz::SkippingBackupCallback callback;
    auto clone = Archive::GetCloneOperation(essence->GetDepository(), input, output,
                                            {u"", level}, pits, &callback, 0);
    if (clone->Execute().Code() != 0 || !sound) {
        return;
    }
    auto copy = Archive::Open(&output, nullptr);
    if (copy == nullptr) {
        fuzz::Fail("a clone that succeeded does not open");
    }
    // A point given up on ("go on") is missing; the run's result is the last
    // point's.
    unsigned count = 0;
    if (copy->GetPitNumber(&count).Code() != 0 || count > pits.size() ||
        (callback.asked == 0 && count != pits.size())) {
        fuzz::Fail("a clone that succeeded lacks points", std::to_string(count));
    }
    if (const Common::Error checked = copy->Verify()->Execute(); checked.Code() != 0) {
        fuzz::Fail("a clone that succeeded fails the check", std::to_string(checked.Code()));
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string bytes = fuzz::Bytes(data, size);
    fuzz::FixHeaderChecks(bytes);
    unsigned count = 0;
    bool sound = false;
    {
        file_test::memory_file file(bytes);
        auto essence = fuzz::OpenArchive(file);
        if (essence == nullptr) {
            return 0;
        }
        count = fuzz::PointCount(*essence);
        sound = essence->Verify()->Execute().Get().Code() == 0;
    }
    if (count == 0) {
        return 0;
    }
    static const Archive::CompressionLevel kLevels[] = {0, 2, 4, 10};
    std::vector<unsigned> all;
    for (unsigned pit = 0; pit < count; ++pit) {
        all.push_back(pit);
    }
    Clone(bytes, all, kLevels[size % 4], sound);
    Clone(bytes, {count - 1}, kLevels[(size + 1) % 4], sound);
    return 0;
}
