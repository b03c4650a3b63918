// Fuzz target: the image list reader of partition-image archives over a file
// in memory. The first byte chooses whether the password "pw" is offered (bit
// 0; the seeds' guarded archives use it) and whether the archive answers the
// file-time request (bit 1, with times taken from the second to ninth byte);
// the rest is the archive. Whatever the bytes, the reader must read the
// trailer and the list or refuse them without a crash, an out-of-bounds
// access or an allocation beyond the file's size.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

#include "file/ioctl_requests.h"
#include "resizer/backup/image_list_reader.h"
#include "tests/file/memory_file.h"

namespace {

class fuzz_timed_file : public file_test::memory_file {
  public:
    fuzz_timed_file(std::string bytes, bool timed, std::uint64_t time)
        : memory_file(std::move(bytes)), timed_(timed), time_(time) {}
    void IOCTL(ioctl_argument& request) override {
        if (timed_ && request.tag == get_file_time_ioctl::kTag) {
            auto& times = static_cast<get_file_time_ioctl&>(request);
            times.first = time_;
            times.second = ~time_;
            return;
        }
        memory_file::IOCTL(request);
    }

  private:
    bool timed_;
    std::uint64_t time_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 9) {
        return 0;
    }
    const unsigned selector = data[0];
    std::uint64_t time = 0;
    std::memcpy(&time, data + 1, 8);
    fuzz_timed_file file(std::string(reinterpret_cast<const char*>(data + 9), size - 9),
                         (selector & 2) != 0, time);
    std::unique_ptr<resizer::ImageListReader> reader;
    if (resizer::ImageListReader::Open(&file, &reader).Code() != 0) {
        return 0;
    }
    if (reader->PasswordSet()) {
        bool accepted = false;
        reader->TryPassword((selector & 1) != 0 ? "pw" : "", &accepted).DiscardError();
    }
    // Touch what a caller reads of every item.
    unsigned sum = 0;
    for (unsigned i = 0; i < reader->GetCount(); ++i) {
        const resizer::ImageItem& item = *reader->GetByIndex(i);
        sum += item.time + item.partition.sector_count + item.disk.sector_size;
        if (item.description) {
            sum += static_cast<unsigned>(item.description->size());
        }
    }
    return sum == 0x7FFFFFFF ? 1 : 0;
}
