// Fuzz target: the readers of the archive's stored records and item tree. The
// first input byte picks the format version the records are read with; the
// rest is one chunk's bytes. Every reader must take any bytes without a crash,
// an out-of-bounds access, unbounded recursion or an allocation sized by a
// stored count; whatever reads whole is saved again.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "archive/item_tree.h"
#include "archive/pit_info.h"
#include "archive/record_io.h"
#include "archive/title.h"
#include "archive/utility.h"
#include "file/file.h"

namespace {

const Archive::Version kVersions[] = {
    {1, 0}, {1, 1}, {1, 2}, {1, 3}, {1, 4}, {2, 10}, {3, 0}, {3, 4}, {3, 5}, {3, 6},
};

// One chunk's bytes.
class chunk_file : public i_file {
  public:
    chunk_file(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
    using i_file::Read;
    void Read(void* buffer, unsigned size, unsigned& got) override {
        got = 0;
        if (Bad()) {
            return;
        }
        const std::size_t left = size_ - at_;
        got = static_cast<unsigned>(left < size ? left : size);
        if (got != 0) {
            __builtin_memcpy(buffer, data_ + at_, got);
        }
        at_ += got;
    }

  private:
    const std::uint8_t* data_;
    std::size_t size_;
    std::size_t at_ = 0;
};

// A sink that only counts.
class counting_sink : public file_backup_stream {
  public:
    void Write(std::unique_ptr<raw_data> block) override {
        if (block != nullptr) {
            bytes += block->GetLength();
        }
    }
    std::uint64_t bytes = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) {
        return 0;
    }
    const Archive::Version version = kVersions[data[0] % (sizeof kVersions / sizeof kVersions[0])];
    ++data;
    --size;
    counting_sink sink;

    {
        chunk_file chunk(data, size);
        const Archive::Header::Title title(&chunk, 1);
        title.Save(&sink);
        (void)title.CheckPassword(u"password");
    }
    {
        // A pits-info chunk: a count, then records while the chunk holds them.
        chunk_file chunk(data, size);
        Archive::RecordReader reader(chunk);
        const std::uint32_t count = reader.U32();
        for (std::uint32_t i = 0; i < count && reader.Good(); ++i) {
            Archive::PitInfo info;
            info.ReadFrom(reader);
            (void)info.Save(&sink);
        }
    }
    {
        chunk_file chunk(data, size);
        Common::Error error;
        const auto tree = Archive::Header::ReadTree(chunk, version, error);
        if (tree != nullptr) {
            tree->Save(&sink);
            (void)tree->CalcItemsQuantity();
            (void)tree->CalcItemsSizeOnDisk();
            for (const auto& item : tree->GetItems()) {
                (void)item->Clone(true)->GetPackedSize();
            }
        }
    }
    {
        chunk_file chunk(data, size);
        const Archive::RawSecurityInfo security(chunk);
        security.Save(sink);
        std::u16string text;
        std::string ansi;
        (void)Archive::Utility::ReadStringFromFile(&chunk, text);
        (void)Archive::Utility::ReadAnsiStringFromFile(&chunk, ansi);
        if (!text.empty()) {
            (void)Archive::Utility::CICompare(text, u"Name");
        }
    }
    return 0;
}
