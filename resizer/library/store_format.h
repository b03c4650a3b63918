// The byte form of a tag-length-value store, shared by its writer and reader.
//
// A store is a sequence of records in strictly ascending tag order, with no
// gap and no trailing byte; its length is carried by whatever encloses it.
// One record: the tag (u16, little-endian), the length of the value in one
// byte (0 to 127) or two (128 to 32767: the first byte 0x80 | length / 256,
// the second length % 256), then the value bytes. Values are stored without
// their trailing zero bytes and read back zero-padded to the reader's field.
#pragma once

namespace resizer::store_format {

inline constexpr unsigned kTagBytes = 2;
inline constexpr unsigned kMaxTag = 0xFFFF;
// Longest value a one-byte length can say.
inline constexpr unsigned kMaxShortLength = 0x7F;
// Longest value at all (a two-byte length with its flag bit).
inline constexpr unsigned kMaxLength = 0x7FFF;
// Flag of the first length byte of a two-byte length.
inline constexpr unsigned kLongLengthFlag = 0x80;
// The smallest record: a tag and a one-byte length 0.
inline constexpr unsigned kMinRecordBytes = kTagBytes + 1;

}  // namespace resizer::store_format
