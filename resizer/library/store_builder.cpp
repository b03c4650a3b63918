/*
 * Encodes each field as a finished record the moment it is added and puts the records in order
 * only when the store is taken out. Integers are first spread into bytes by AddInteger, then take
 * the same path as raw values through the first Add, which appends to buffer_ and advances used_.
 * Get finds the records again by walking those bytes, so two fields with one tag are noticed there
 * and not while adding. It changes no member, so it can be repeated.
 */
#include "resizer/library/store_builder.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <new>
#include <vector>

#include "resizer/library/reserror.h"
#include "resizer/library/store_format.h"

namespace resizer {

namespace {

constinit StaticError g_storeInvalidTag{kInternalErrorCode, "Internal error: invalid record id"};
constinit StaticError g_storeTooLong{kInternalErrorCode,
                                     "Internal error: record is greater then 32K"};
constinit StaticError g_storeSameTag{kInternalErrorCode,
                                     "Internal error: two records with the same id"};

// Sorting these small entries leaves the encoded bytes where they are. The size covers the tag and
// length bytes as well as the value.
struct BuiltRecord {
    unsigned tag;
    std::size_t offset;
    std::size_t size;
};

}  // namespace

void StoreBuilder::Add(unsigned tag, const void* data, unsigned length, bool keep) {
    const auto* bytes = static_cast<const unsigned char*>(data);
    // Only zeros at the end go: 00 01 00 00 becomes 00 01. The length limit further down applies
    // to what is left.
    while (length != 0 && bytes[length - 1] == 0) {
        --length;
    }
    if (length == 0 && !keep) {
        return;
    }
    if (tag > store_format::kMaxTag) {
        throw Error(g_storeInvalidTag);
    }
    if (length > store_format::kMaxLength) {
        throw Error(g_storeTooLong);
    }
    // A value of 127 bytes makes a record of 130 bytes, one of 128 bytes a record of 132.
    const unsigned lengthBytes = length > store_format::kMaxShortLength ? 2 : 1;
    const std::size_t recordBytes = store_format::kTagBytes + lengthBytes + length;
    // used_ and records_ change only after the record is complete, so an exception here leaves
    // both as they were.
    buffer_.reserve(used_, used_ + recordBytes);
    unsigned char* out = buffer_.data() + used_;
    out[0] = static_cast<unsigned char>(tag);
    out[1] = static_cast<unsigned char>(tag >> 8);
    if (lengthBytes == 1) {
        out[2] = static_cast<unsigned char>(length);
    } else {
        // The length limit keeps length >> 8 within seven bits, clear of the flag. A length of 300
        // gives 0x81, 0x2C.
        out[2] = static_cast<unsigned char>(store_format::kLongLengthFlag | (length >> 8));
        out[3] = static_cast<unsigned char>(length);
    }
    if (length != 0) {
        std::memcpy(out + store_format::kTagBytes + lengthBytes, bytes, length);
    }
    used_ += recordBytes;
    ++records_;
}

// Shifting fixes the byte order whatever the host's own. The width must not exceed 8, and a value
// of 0 trims to nothing, so it needs keep to leave a record.
void StoreBuilder::AddInteger(unsigned tag, unsigned long long value, unsigned width, bool keep) {
    unsigned char bytes[8];
    for (unsigned i = 0; i < width; ++i) {
        bytes[i] = static_cast<unsigned char>(value >> (8 * i));
    }
    Add(tag, bytes, width, keep);
}

void StoreBuilder::Add(unsigned tag, const unsigned char& value, bool keep) {
    AddInteger(tag, value, 1, keep);
}
void StoreBuilder::Add(unsigned tag, const char& value, bool keep) {
    AddInteger(tag, static_cast<unsigned char>(value), 1, keep);
}
void StoreBuilder::Add(unsigned tag, const unsigned short& value, bool keep) {
    AddInteger(tag, value, 2, keep);
}
void StoreBuilder::Add(unsigned tag, const unsigned& value, bool keep) {
    AddInteger(tag, value, 4, keep);
}
void StoreBuilder::Add(unsigned tag, const unsigned long& value, bool keep) {
    AddInteger(tag, value, 8, keep);
}
void StoreBuilder::Add(unsigned tag, const unsigned long long& value, bool keep) {
    AddInteger(tag, value, 8, keep);
}
void StoreBuilder::Add(unsigned tag) {
    Add(tag, nullptr, 0, true);
}

void StoreBuilder::Get(void* out) const {
    std::vector<BuiltRecord> records;
    try {
        records.reserve(records_);
    } catch (const std::bad_alloc&) {
        ThrowNotEnoughMemory();
    }
    const unsigned char* data = buffer_.data();
    // No bounds are checked, because Add wrote these bytes and used_ ends exactly after a record.
    for (std::size_t at = 0; at < used_;) {
        const unsigned tag = data[at] | (unsigned{data[at + 1]} << 8);
        unsigned length = data[at + 2];
        unsigned lengthBytes = 1;
        if ((length & store_format::kLongLengthFlag) != 0) {
            length = ((length & ~store_format::kLongLengthFlag) << 8) | data[at + 3];
            lengthBytes = 2;
        }
        const std::size_t size = store_format::kTagBytes + lengthBytes + length;
        records.push_back({tag, at, size});
        at += size;
    }
    // Stable, so that equal tags stay adjacent for the check below whatever
    // their order of addition.
    std::stable_sort(records.begin(), records.end(),
                     [](const BuiltRecord& a, const BuiltRecord& b) { return a.tag < b.tag; });
    // This runs before the first copy, so out is untouched when a tag occurs twice.
    for (std::size_t i = 1; i < records.size(); ++i) {
        if (records[i].tag == records[i - 1].tag) {
            throw Error(g_storeSameTag);
        }
    }
    auto* to = static_cast<unsigned char*>(out);
    for (const BuiltRecord& record : records) {
        std::memcpy(to, data + record.offset, record.size);
        to += record.size;
    }
}

}  // namespace resizer
