// Fuzz target: restores of a mutated archive into a scratch folder. The input
// is an archive (points in time, oldest first); the check values of its
// headers are made right first, so that mutated trees, names and hard-link
// groups reach the restore. Every point is restored into an empty target;
// the newest one once more over what that left (every item then replaces one,
// through temporary names and renames) and once through a selection made of
// the first point's directory. Every error question is answered with skip,
// so a run goes on past the damage it meets. Nothing may crash, and nothing
// may be written outside the target: the folder beside it and its canary
// stay as they were, whatever the item names, links, streams and positions
// say.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>

#include "archive/open/essence.h"
#include "file/unix/posix_dir.h"
#include "fuzz/fuzz_support.h"
#include "tests/file/memory_file.h"

namespace {

// One restore of pit into target; the outcome does not matter here.
void Restore(Archive::EssenceImpl& essence, unsigned pit, const std::string& target,
             i_dir* selection = nullptr) {
    posix_dir dir(target);
    fuzz::SkippingRestoreCallback callback;
    Common::Error error;
    auto restore = essence.Restore(pit, &dir, 0, selection, &callback, error);
    if (restore != nullptr) {
        static_cast<void>(restore->Execute());
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string bytes = fuzz::Bytes(data, size);
    fuzz::FixHeaderChecks(bytes);
    file_test::memory_file file(std::move(bytes));
    auto essence = fuzz::OpenArchive(file);
    if (essence == nullptr) {
        return 0;
    }
    const unsigned count = fuzz::PointCount(*essence);
    for (unsigned pit = 0; pit < count; ++pit) {
        const fuzz::Jail jail;
        Restore(*essence, pit, jail.Target());
        if (pit + 1 == count) {
            Restore(*essence, pit, jail.Target());
        }
        jail.ExpectNothingOutside();
    }
    if (count != 0) {
        std::unique_ptr<ri_dir> selection;
        if (essence->OpenPointDir(0, &selection).Code() == 0) {
            const fuzz::Jail jail;
            Restore(*essence, count - 1, jail.Target(), selection.get());
            jail.ExpectNothingOutside();
        }
    }
    return 0;
}
