// Fuzz target: the readers of one item's data. The input is a run of chunks,
// each an id byte, a 16-bit little-endian length and that many bytes; the
// first input byte is the number of parts the item tree claims for a split
// file. The first chunk is read as a description record, the rest as the
// parts of a split file whose stream is read to its end. Any bytes must give
// a clear error or the stream, never a crash, an out-of-bounds access or an
// allocation sized by a stored length.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "archive/format/chunk_stream.h"
#include "archive/item_data/file_desc.h"
#include "archive/item_data/split_reader.h"
#include "file/file.h"
#include "tests/file/memory_file.h"

namespace {

// The chunks of the input, in order.
class chunk_reader : public Archive::Reader {
  public:
    chunk_reader(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}

    std::unique_ptr<i_file> NextChunk(char& id) override {
        if (at_ + 3 > size_) {
            return nullptr;
        }
        id = static_cast<char>(data_[at_]);
        std::size_t length = data_[at_ + 1] | (std::size_t{data_[at_ + 2]} << 8);
        at_ += 3;
        if (length > size_ - at_) {
            length = size_ - at_;
        }
        auto chunk = std::make_unique<file_test::memory_file>(
            std::string(reinterpret_cast<const char*>(data_ + at_), length));
        at_ += length;
        return chunk;
    }
    Archive::ComplexOffset GetPos() const override { return {}; }
    void Seek(const Archive::ComplexOffset&) override {}

  private:
    const std::uint8_t* data_;
    std::size_t size_;
    std::size_t at_ = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) {
        return 0;
    }
    chunk_reader reader(data + 1, size - 1);
    char id = 0;
    if (auto record = reader.NextChunk(id)) {
        Archive::FileDesc desc;
        (void)desc.Read(record.get());
    }
    Archive::SplitFileReader split(reader, data[0]);
    std::vector<char> buffer(0x4000);
    char kind = 0;
    for (std::unique_ptr<i_file> chunk(split.NextChunk(kind)); chunk != nullptr;
         chunk.reset(split.NextChunk(kind))) {
        unsigned got = 0;
        do {
            chunk->Read(buffer.data(), static_cast<unsigned>(buffer.size()), got);
        } while (got != 0 && chunk->Good());
    }
    return 0;
}
