// Fuzz target: the reader of the partition images' metadata stores. The first
// input byte is the reader's plan (the width it reads values into, how many
// tags it asks for); the rest is one store. Any bytes give either a store or
// ERR_CorruptImage, and a reader then either takes every record or gets
// ERR_UnsupportedImageVersion; nothing reads outside the store. Whatever reads
// whole is written again and reads back to the same values.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "resizer/library/reserror.h"
#include "resizer/library/store_builder.h"
#include "resizer/library/store_reader.h"

namespace {

struct SeenValue {
    unsigned tag;
    const unsigned char* value;
    unsigned length;
};

void Require(bool condition) {
    if (!condition) {
        std::abort();
    }
}

unsigned TrimmedLength(const unsigned char* value, unsigned length) {
    while (length != 0 && value[length - 1] == 0) {
        --length;
    }
    return length;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0 || size > 0x100000) {
        return 0;
    }
    const unsigned plan = data[0];
    const unsigned char* store = data + 1;
    const auto storeSize = static_cast<unsigned>(size - 1);
    static const unsigned kWidths[] = {0, 1, 2, 4, 8, 16, 40};
    const unsigned width = kWidths[plan % 7];
    const unsigned tags = (plan & 0x80) != 0 ? 0x10000 : 300;

    std::vector<SeenValue> seen;
    const Common::Error read = resizer::Guard([&] {
        resizer::StoreReader reader(store, storeSize);
        for (unsigned tag = 0; tag < tags; ++tag) {
            if ((plan & 0x40) != 0) {
                unsigned char field[40];
                reader.Get(tag, field, width);
            } else {
                const void* value = nullptr;
                unsigned length = 0;
                if (reader.GetPtr(tag, value, length)) {
                    const auto* bytes = static_cast<const unsigned char*>(value);
                    Require(bytes >= store && bytes + length <= store + storeSize);
                    seen.push_back({tag, bytes, length});
                }
            }
        }
        reader.Done();
    });
    Require(read.Code() == 0 || read.Code() == resizer::ERR_CorruptImage.Code() ||
            read.Code() == resizer::ERR_UnsupportedImageVersion.Code());
    if (read.Code() != 0 || seen.empty()) {
        return 0;
    }

    // Written again (values trimmed, empty ones kept), the store reads back.
    const Common::Error again = resizer::Guard([&] {
        resizer::StoreBuilder builder;
        for (const SeenValue& value : seen) {
            builder.Add(value.tag, value.value, value.length, true);
        }
        std::vector<unsigned char> copy(builder.GetSize());
        builder.Get(copy.data());
        resizer::StoreReader reader(copy.data(), static_cast<unsigned>(copy.size()));
        for (const SeenValue& value : seen) {
            const void* back = nullptr;
            unsigned length = 0;
            Require(reader.GetPtr(value.tag, back, length));
            Require(length == TrimmedLength(value.value, value.length));
            Require(length == 0 || std::memcmp(back, value.value, length) == 0);
        }
        reader.Done();
    });
    Require(again.Code() == 0);
    return 0;
}
