/*
 * Checks a store once, then serves its values by tag straight from the caller's bytes. The
 * constructor walks the bytes twice, first to count the records and then to note where each
 * starts. Every later lookup is a binary search over those offsets, which works only because the
 * walk has enforced ascending tags. Each successful getter sets the record's bit in consumed_, and
 * Done looks for a bit still clear, so it belongs after the last field has been read.
 */
#include "resizer/library/store_reader.h"

#include <cstring>

#include "resizer/library/reserror.h"
#include "resizer/library/store_format.h"

namespace resizer {

namespace {

// Tag and value position of the record at offset of a checked store.
struct StoreRecordHead {
    unsigned tag;
    unsigned length;
    // Bytes in front of the value: 3 with a one-byte length, 4 with a two-byte one.
    unsigned header;
};

// The caller must know that at[3] is readable when the flag is set; Walk tests this before
// calling. The bytes 05 00 81 2C give tag 5, length 300 and header 4.
StoreRecordHead ReadStoreRecordHead(const unsigned char* at) noexcept {
    StoreRecordHead head{at[0] | (unsigned{at[1]} << 8), at[2], store_format::kTagBytes + 1};
    if ((head.length & store_format::kLongLengthFlag) != 0) {
        head.length = ((head.length & ~store_format::kLongLengthFlag) << 8) | at[3];
        head.header = store_format::kTagBytes + 2;
    }
    return head;
}

}  // namespace

// Calls found for a record as soon as that record passes, so what the callback gathered counts
// only if Walk returns without throwing.
template <class Found>
void StoreReader::Walk(const unsigned char* bytes, unsigned size, Found&& found) {
    if (size == 0) {
        throw Error(ERR_CorruptImage);
    }
    unsigned at = 0;
    bool first = true;
    unsigned previous = 0;
    // More than two bytes left means the tag and the first length byte can be read. Since at never
    // passes size, the subtraction cannot wrap.
    while (size - at > store_format::kTagBytes) {
        const unsigned left = size - at;
        // A two-byte length needs a fourth byte.
        if ((bytes[at + 2] & store_format::kLongLengthFlag) != 0 &&
            left == store_format::kTagBytes + 1) {
            throw Error(ERR_CorruptImage);
        }
        const StoreRecordHead head = ReadStoreRecordHead(bytes + at);
        // Tag 0 is legal, so the first record needs its own flag; comparing it with the initial
        // previous would reject it.
        if (!first && head.tag <= previous) {
            throw Error(ERR_CorruptImage);
        }
        // With 10 bytes left and a header of 3, a length of 7 is the longest accepted. Subtracting
        // from left avoids a sum that could overflow.
        if (head.length > left - head.header) {
            throw Error(ERR_CorruptImage);
        }
        found(at);
        first = false;
        previous = head.tag;
        at += head.header + head.length;
        if (at == size) {
            return;
        }
    }
    // Reached when one or two bytes remain, too few for another record.
    throw Error(ERR_CorruptImage);
}

StoreReader::StoreReader(const void* data, unsigned size)
    : bytes_(static_cast<const unsigned char*>(data)) {
    // Checked and counted first, so that the offsets take one exact allocation.
    std::size_t count = 0;
    Walk(bytes_, size, [&count](unsigned) { ++count; });
    offsets_.reserve(count);
    Walk(bytes_, size, [this](unsigned at) { offsets_.push_back(at); });
    // Bits share their index with offsets_.
    consumed_.Init(static_cast<unsigned>(count));
}

StoreReader::Record StoreReader::At(std::size_t index) const noexcept {
    const unsigned char* at = bytes_ + offsets_[index];
    const StoreRecordHead head = ReadStoreRecordHead(at);
    return Record{head.tag, head.length, at + head.header};
}

// Searches the half-open range from low to high. For tag 9 among 2, 5, 9 it tries index 1, moves
// low to 2 and finds it there.
std::ptrdiff_t StoreReader::Find(unsigned tag) const noexcept {
    std::size_t low = 0;
    std::size_t high = offsets_.size();
    while (low < high) {
        const std::size_t middle = low + (high - low) / 2;
        const unsigned found = At(middle).tag;
        if (found == tag) {
            return static_cast<std::ptrdiff_t>(middle);
        }
        if (found < tag) {
            low = middle + 1;
        } else {
            high = middle;
        }
    }
    return -1;
}

// When the tag is absent, value and length keep what they held, unlike Get, which zeroes its
// output. The length is the stored one, without the zero bytes trimmed on writing.
bool StoreReader::GetPtr(unsigned tag, const void*& value, unsigned& length) {
    const std::ptrdiff_t index = Find(tag);
    if (index < 0) {
        return false;
    }
    const Record record = At(static_cast<std::size_t>(index));
    value = record.value;
    length = record.length;
    consumed_.Set(static_cast<unsigned>(index));
    return true;
}

bool StoreReader::Get(unsigned tag, void* out, unsigned width) {
    const std::ptrdiff_t index = Find(tag);
    if (index < 0) {
        if (width != 0) {
            std::memset(out, 0, width);
        }
        return false;
    }
    const Record record = At(static_cast<std::size_t>(index));
    // Compares the trimmed length, so 300 written from an 8-byte integer is stored as two bytes
    // and still fits a 2-byte field.
    if (record.length > width) {
        throw Error(ERR_UnsupportedImageVersion);
    }
    if (record.length != 0) {
        std::memcpy(out, record.value, record.length);
    }
    if (width > record.length) {
        std::memset(static_cast<unsigned char*>(out) + record.length, 0, width - record.length);
    }
    consumed_.Set(static_cast<unsigned>(index));
    return true;
}

// Get fills all width bytes even for an absent tag, so the result is then 0. The width must not
// exceed 8.
unsigned long long StoreReader::GetInteger(unsigned tag, unsigned width, bool& found) {
    unsigned char bytes[8];
    found = Get(tag, bytes, width);
    unsigned long long value = 0;
    for (unsigned i = 0; i < width; ++i) {
        value |= static_cast<unsigned long long>(bytes[i]) << (8 * i);
    }
    return value;
}

bool StoreReader::Get(unsigned tag, unsigned char& out) {
    bool found = false;
    out = static_cast<unsigned char>(GetInteger(tag, 1, found));
    return found;
}
bool StoreReader::Get(unsigned tag, char& out) {
    bool found = false;
    out = static_cast<char>(GetInteger(tag, 1, found));
    return found;
}
bool StoreReader::Get(unsigned tag, unsigned short& out) {
    bool found = false;
    out = static_cast<unsigned short>(GetInteger(tag, 2, found));
    return found;
}
bool StoreReader::Get(unsigned tag, unsigned& out) {
    bool found = false;
    out = static_cast<unsigned>(GetInteger(tag, 4, found));
    return found;
}
bool StoreReader::Get(unsigned tag, unsigned long& out) {
    bool found = false;
    out = static_cast<unsigned long>(GetInteger(tag, 8, found));
    return found;
}
bool StoreReader::Get(unsigned tag, unsigned long long& out) {
    bool found = false;
    out = GetInteger(tag, 8, found);
    return found;
}

// A kept value made up of zeros also has length 0 and so reads as a marker.
bool StoreReader::Get(unsigned tag) {
    const std::ptrdiff_t index = Find(tag);
    if (index < 0) {
        return false;
    }
    if (At(static_cast<std::size_t>(index)).length != 0) {
        throw Error(ERR_UnsupportedImageVersion);
    }
    consumed_.Set(static_cast<unsigned>(index));
    return true;
}

// A failed lookup or a value too wide sets no bit, so only successful reads count here.
void StoreReader::Done() const {
    if (consumed_.FindZero(0, 0, RecordCount()) != Bitmap::kNotFound) {
        throw Error(ERR_UnsupportedImageVersion);
    }
}

}  // namespace resizer
