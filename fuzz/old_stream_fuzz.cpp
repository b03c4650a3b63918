// Fuzz target: the reader of the 2.x chunk stream over an archive file. The
// first input byte places the end of the first volume (in 64-byte units, 0 for
// a single volume); the rest is the archive file. The stream is walked from
// the start unbounded, reading every chunk whole, then bounded to half the
// file, leaving chunks after a few bytes, and once more after a seek back.
// The reader must never crash, read outside the file or run away with memory.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "archive/data_area/cached_file.h"
#include "archive/stream2x/old_stream_reader.h"
#include "file/ioctl_requests.h"

namespace {

// Bytes in memory as volumes: the first ends at first_end (0: one volume).
class volume_file : public ri_file {
  public:
    volume_file(const std::uint8_t* data, std::size_t size, file_off_t firstEnd)
        : data_(data), size_(static_cast<file_off_t>(size)), first_end_(firstEnd) {}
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
    void IOCTL(ioctl_argument& request) override {
        if (request.tag != get_volume_bounds_ioctl::kTag || first_end_ == 0) {
            ri_file::IOCTL(request);
            return;
        }
        auto& bounds = static_cast<get_volume_bounds_ioctl&>(request);
        bounds.start = at_ < first_end_ ? 0 : first_end_;
        bounds.size = at_ < first_end_ ? first_end_ : size_ - first_end_;
    }

  private:
    const std::uint8_t* data_;
    file_off_t size_;
    file_off_t first_end_;
    file_off_t at_ = 0;
};

// Reads at most perChunk bytes of each chunk; the reader decodes the rest
// itself to find the next one.
void Walk(Archive::CachedFile& cache, file_off_t size, unsigned perChunk) {
    auto reader = Archive::OpenOldStream(&cache, 0, size);
    char id = 0;
    char buffer[4096];
    while (auto chunk = reader->NextChunk(id)) {
        unsigned got = 0;
        std::uint64_t taken = 0;
        do {
            chunk->Read(buffer, sizeof buffer, got);
            taken += got;
        } while (got != 0 && taken < perChunk);
    }
    reader->DiscardError();
    reader->Seek(Archive::ComplexOffset(0, 0));
    if (auto chunk = reader->NextChunk(id)) {
        unsigned got = 0;
        chunk->Read(buffer, 16, got);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) {
        return 0;
    }
    const file_off_t firstEnd = static_cast<file_off_t>(data[0]) * 64;
    volume_file file(data + 1, size - 1, firstEnd);
    {
        Archive::CachedFile cache(&file);
        Walk(cache, 0, ~0u);
    }
    {
        Archive::CachedFile cache(&file);
        Walk(cache, static_cast<file_off_t>((size - 1) / 2), 8);
    }
    return 0;
}
