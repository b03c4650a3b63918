// Writer of a tag-length-value store (resizer/library/store_format.h): all
// metadata of a partition-image archive (trailer, image-list records, map
// headers, parameter records) is written through it.
//
// Fields are added in any order and sorted once, when the store is taken out,
// so that a writer can follow its own structure rather than the tag order.
// Values lose their trailing zero bytes; a value that is then empty is left
// out unless the caller keeps it (a kept empty value, or a marker, is a record
// of length 0 whose presence is the information).
//
// Misuse by the caller (a tag above 0xFFFF, a value of 32 KiB or more, one tag
// added twice) raises an internal error; exhausted memory NotEnoughMemory.
#pragma once

#include <cstddef>

#include "resizer/library/dynamic_buffer.h"

namespace resizer {

class StoreBuilder {
  public:
    StoreBuilder() noexcept = default;
    StoreBuilder(const StoreBuilder&) = delete;
    StoreBuilder& operator=(const StoreBuilder&) = delete;

    // A raw value: a text, an identifier, a table.
    void Add(unsigned tag, const void* data, unsigned length, bool keep = false);
    // Integers, little-endian in their 1, 1, 2, 4, 8 or 8 bytes before trimming.
    void Add(unsigned tag, const unsigned char& value, bool keep = false);
    void Add(unsigned tag, const char& value, bool keep = false);
    void Add(unsigned tag, const unsigned short& value, bool keep = false);
    void Add(unsigned tag, const unsigned& value, bool keep = false);
    void Add(unsigned tag, const unsigned long& value, bool keep = false);
    void Add(unsigned tag, const unsigned long long& value, bool keep = false);
    // A marker: a record of length 0.
    void Add(unsigned tag);

    // Size in bytes of the finished store.
    unsigned GetSize() const noexcept { return static_cast<unsigned>(used_); }
    // Writes the finished store, GetSize() bytes, records ordered by tag.
    void Get(void* out) const;

    unsigned RecordCount() const noexcept { return records_; }

  private:
    void AddInteger(unsigned tag, unsigned long long value, unsigned width, bool keep);

    DynamicBuffer buffer_;
    std::size_t used_ = 0;
    unsigned records_ = 0;
};

}  // namespace resizer
