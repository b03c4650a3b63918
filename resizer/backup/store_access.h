// Typed access to tag-length-value stores for the list, map and parameter
// codecs of this folder: integers of a fixed width, raw byte fields and
// markers, in the store's own rules (trailing zero bytes dropped on writing,
// zero-padded on reading, wider values refused).
#pragma once

#include <cstdint>

#include "resizer/library/store_builder.h"
#include "resizer/library/store_reader.h"

namespace resizer::stored {

inline void PutBytes(StoreBuilder& store, unsigned tag, const void* data, unsigned length,
                     bool keep = false) {
    store.Add(tag, data, length, keep);
}
inline void PutU8(StoreBuilder& store, unsigned tag, std::uint8_t value, bool keep = false) {
    store.Add(tag, &value, 1, keep);
}
inline void PutU16(StoreBuilder& store, unsigned tag, std::uint16_t value, bool keep = false) {
    store.Add(tag, &value, 2, keep);
}
inline void PutU32(StoreBuilder& store, unsigned tag, std::uint32_t value, bool keep = false) {
    store.Add(tag, &value, 4, keep);
}
inline void PutU64(StoreBuilder& store, unsigned tag, std::uint64_t value, bool keep = false) {
    store.Add(tag, &value, 8, keep);
}
inline void PutMarker(StoreBuilder& store, unsigned tag) {
    store.Add(tag);
}

// Each reader returns whether the tag was present (and marks it consumed);
// an absent field reads as zero.
inline bool GetBytes(StoreReader& store, unsigned tag, void* out, unsigned width) {
    return store.Get(tag, out, width);
}
inline bool GetU8(StoreReader& store, unsigned tag, std::uint8_t& value) {
    return store.Get(tag, &value, 1);
}
inline bool GetU16(StoreReader& store, unsigned tag, std::uint16_t& value) {
    return store.Get(tag, &value, 2);
}
inline bool GetU32(StoreReader& store, unsigned tag, std::uint32_t& value) {
    return store.Get(tag, &value, 4);
}
inline bool GetU64(StoreReader& store, unsigned tag, std::uint64_t& value) {
    return store.Get(tag, &value, 8);
}
inline bool HasMarker(StoreReader& store, unsigned tag) {
    return store.Get(tag);
}

}  // namespace resizer::stored
