// Reader of a tag-length-value store (resizer/library/store_format.h).
//
// The constructor checks the whole store before anything is read from it:
// strictly ascending tags, every length within what is left, no stray byte.
// Damage there is ERR_CorruptImage. A reader then takes every field it knows
// (absent fields read as zero) and calls Done(): a record it did not take, or
// a value wider than the field it reads into, means the store was written by
// a newer format, ERR_UnsupportedImageVersion, rather than data that would
// silently be lost.
//
// The reader does not copy the store: the caller keeps the bytes alive as
// long as the reader.
#pragma once

#include <cstddef>
#include <vector>

#include "resizer/library/bitmap.h"

namespace resizer {

class StoreReader {
  public:
    StoreReader(const void* data, unsigned size);
    StoreReader(const StoreReader&) = delete;
    StoreReader& operator=(const StoreReader&) = delete;

    // The value of tag (pointer into the store) and its length; marks it
    // consumed. False when the store has no such record.
    bool GetPtr(unsigned tag, const void*& value, unsigned& length);
    // The value of tag into out, zero-padded to width; marks it consumed.
    // A value longer than width raises ERR_UnsupportedImageVersion. Absent:
    // out is zeroed over width and the result is false.
    bool Get(unsigned tag, void* out, unsigned width);
    // Integers, little-endian, of width 1, 1, 2, 4, 8 and 8.
    bool Get(unsigned tag, unsigned char& out);
    bool Get(unsigned tag, char& out);
    bool Get(unsigned tag, unsigned short& out);
    bool Get(unsigned tag, unsigned& out);
    bool Get(unsigned tag, unsigned long& out);
    bool Get(unsigned tag, unsigned long long& out);
    // A marker: true when present; a marker with a value raises
    // ERR_UnsupportedImageVersion.
    bool Get(unsigned tag);

    // Raises ERR_UnsupportedImageVersion when a record was never consumed.
    void Done() const;

    unsigned RecordCount() const noexcept { return static_cast<unsigned>(offsets_.size()); }

  private:
    struct Record {
        unsigned tag;
        unsigned length;
        const unsigned char* value;
    };

    // Checks the store and calls found(offset) with the offset of each record.
    template <class Found>
    static void Walk(const unsigned char* bytes, unsigned size, Found&& found);
    Record At(std::size_t index) const noexcept;
    // Index of tag's record, or -1.
    std::ptrdiff_t Find(unsigned tag) const noexcept;
    unsigned long long GetInteger(unsigned tag, unsigned width, bool& found);

    const unsigned char* bytes_;
    // Where each record starts: 4 bytes per record of at least 3, so what the
    // reader allocates stays in proportion to the store.
    std::vector<unsigned> offsets_;
    Bitmap consumed_;
};

}  // namespace resizer
