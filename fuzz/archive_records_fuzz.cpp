// Fuzz target: the readers of the archive's stored records and item tree. The
// first input byte picks the format version the records are read with; the
// rest is one chunk's bytes. Every reader must take any bytes without a crash,
// an out-of-bounds access, unbounded recursion or an allocation sized by a
// stored count; whatever reads whole is saved again.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "archive/format/item_tree.h"
#include "archive/format/pit_info.h"
#include "archive/format/record_io.h"
#include "archive/format/title.h"
#include "archive/format/utility.h"
#include "file/file.h"
#include "tests/file/memory_file.h"

namespace {

const Archive::Version kVersions[] = {
    {1, 0}, {1, 1}, {1, 2}, {1, 3}, {1, 4}, {2, 10}, {3, 0}, {3, 4}, {3, 5}, {3, 6},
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
    // Each reader gets its own file over the same bytes.
    const std::string bytes(reinterpret_cast<const char*>(data + 1), size - 1);
    counting_sink sink;

    {
        file_test::memory_file chunk(bytes);
        const Archive::Header::Title title(&chunk, 1);
        title.Save(&sink);
        (void)title.CheckPassword(u"password");
    }
    {
        // A pits-info chunk: a count, then records while the chunk holds them.
        file_test::memory_file chunk(bytes);
        Archive::RecordReader reader(chunk);
        const std::uint32_t count = reader.U32();
        for (std::uint32_t i = 0; i < count && reader.Good(); ++i) {
            Archive::PitInfo info;
            info.ReadFrom(reader);
            (void)info.Save(&sink);
        }
    }
    {
        file_test::memory_file chunk(bytes);
        std::unique_ptr<Archive::Header::Slot> tree;
        if (Archive::Header::ReadTree(chunk, version, &tree).Code() == 0) {
            tree->Save(&sink);
            (void)tree->CalcItemsQuantity();
            (void)tree->CalcItemsSizeOnDisk();
            for (const auto& item : tree->GetItems()) {
                (void)item->Clone(true)->GetPackedSize();
            }
        }
    }
    {
        file_test::memory_file chunk(bytes);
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
