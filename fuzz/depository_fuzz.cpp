// Fuzz target: an archive opened from its end. The input is an archive's
// payload (points in time, oldest first). It is opened through the depository,
// the empty password tried, every point's header and item tree read and every
// item visited, a point below and above the known ones asked for, and the
// whole archive checked by the verifier. Nothing may crash, read outside the
// input, loop without end or run away with memory, whatever the tails,
// descriptions and headers say.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "archive/format/item_tree.h"
#include "archive/open/essence.h"
#include "tests/file/memory_file.h"

namespace {

// Visits every item below slot; the walk keeps its own stack, so a deep tree
// costs no recursion here.
std::size_t CountItems(const Archive::Header::Slot& slot) {
    std::size_t count = 0;
    std::vector<const Archive::Header::Slot*> pending{&slot};
    while (!pending.empty()) {
        const Archive::Header::Slot* at = pending.back();
        pending.pop_back();
        for (const auto& item : at->GetItems()) {
            count += item->GetName().size() != 0 ? 1 : 0;
            pending.push_back(item.get());
        }
    }
    return count;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    file_test::memory_file file(std::string(reinterpret_cast<const char*>(data), size));
    auto essence = Archive::Open(&file, nullptr);
    if (essence == nullptr) {
        return 0;
    }
    unsigned count = 0;
    if (essence->GetPitNumber(&count).Code() == 0) {
        for (const auto& pit : essence->GetPits()) {
            (void)pit->GetID();
            const Archive::Header::Manager* header = nullptr;
            if (essence->GetRestoreHeader(pit->GetIndex(), &header).Code() == 0) {
                (void)CountItems(*header->GetTree());
            }
        }
        const Archive::Pit* pit = nullptr;
        (void)essence->GetPit(0, pit);
        (void)essence->GetPit(count, pit);
    }
    (void)essence->Verify()->Execute();
    return 0;
}
