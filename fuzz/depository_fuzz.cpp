// Fuzz target: an archive opened from its end. The input is an archive's
// payload (points in time, oldest first). It is opened through the depository,
// the empty password tried, every point's header and item tree read and every
// item visited, a point below and above the known ones asked for, and the
// whole archive checked by the verifier. Nothing may crash, read outside the
// input, loop without end or run away with memory, whatever the tails,
// descriptions and headers say.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "archive/essence.h"
#include "archive/item_tree.h"

namespace {

class memory_file : public ri_file {
  public:
    memory_file(const std::uint8_t* data, std::size_t size)
        : data_(data), size_(static_cast<file_off_t>(size)) {}
    using i_file::Read;
    void Read(void* buffer, unsigned size, unsigned& got) override {
        got = 0;
        if (Bad() || at_ < 0 || at_ >= size_) {
            return;
        }
        const file_off_t left = size_ - at_;
        got = static_cast<unsigned>(left < size ? left : size);
        std::memcpy(buffer, data_ + at_, got);
        at_ += got;
    }
    file_off_t Seek(file_off_t position) override { return at_ = position; }
    file_off_t SeekRel(file_off_t offset) override { return at_ += offset; }
    file_off_t SeekEnd(file_off_t offset) override { return at_ = size_ + offset; }

  private:
    const std::uint8_t* data_;
    file_off_t size_;
    file_off_t at_ = 0;
};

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
    memory_file file(data, size);
    auto essence = Archive::Open(&file, nullptr);
    if (essence == nullptr) {
        return 0;
    }
    unsigned count = 0;
    if (essence->GetPitNumber(&count).Code() == 0) {
        for (const auto& pit : essence->GetPits()) {
            (void)pit->GetID();
            Common::Error error;
            const Archive::Header::Manager* header =
                essence->GetRestoreHeader(pit->GetIndex(), error);
            if (header != nullptr) {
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
