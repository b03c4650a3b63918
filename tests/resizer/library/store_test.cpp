/*
 * Pins down the byte format of a store by writing it with StoreBuilder and reading it with
 * StoreReader. A record is a two-byte tag, low byte first, then a length and the value without its
 * trailing zero bytes; the reader puts the zeros back. Records are collected in any order and come
 * out sorted by tag. The reader checks the structure when constructed, hands out fields by tag,
 * and Done then insists that each record was read. Broken structure gives 0x70020, while sound
 * records the caller cannot use give 0x7001F.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "resizer/library/reserror.h"
#include "resizer/library/store_builder.h"
#include "resizer/library/store_reader.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes Finished(const resizer::StoreBuilder& builder) {
    // The buffer must be sized by GetSize first, as Get receives no length and relies on the room
    // being there.
    Bytes out(builder.GetSize());
    builder.Get(out.data());
    return out;
}

std::u16string TextOf(const Common::Error& error) {
    std::u16string text;
    error.GetText(text);
    return text;
}

TEST(StoreBuilder, EncodesRecords) {
    const std::uint64_t three_hundred = 300;
    const unsigned zero = 0;
    // The filler is not zero, so no trailing bytes are dropped and the lengths stay at 127, 128
    // and 200, on both sides of the change to the longer length form.
    const Bytes value127(127, 0xAB);
    const Bytes value128(128, 0xAB);
    const Bytes value200(200, 0xAB);
    struct Case {
        const char* name;
        std::function<void(resizer::StoreBuilder&)> add;
        Bytes head;  // the store's first bytes
        unsigned size;
    };
    // 300 is 0x012C, so it is stored as 2C 01 and the six upper bytes of the 64-bit value vanish.
    // 256 is 0x0100 and keeps its low zero, since only zeros at the end are cut. Lengths up to 127
    // take one byte; 128 and 200 take two, 80 80 and 80 C8, which is why those records are 4 bytes
    // longer than their value and not 3.
    const Case cases[] = {
        {.name = "u64 300 keeps 2 bytes",
         .add = [&](auto& b) { b.Add(5, three_hundred); },
         .head = {0x05, 0x00, 0x02, 0x2C, 0x01},
         .size = 5},
        {.name = "256 keeps its low zero byte",
         .add = [&](auto& b) { b.Add(5, static_cast<unsigned short>(256)); },
         .head = {0x05, 0x00, 0x02, 0x00, 0x01},
         .size = 5},
        {.name = "zero is left out", .add = [&](auto& b) { b.Add(5, zero); }, .head = {}, .size = 0},
        {.name = "kept zero",
         .add = [&](auto& b) { b.Add(5, zero, true); },
         .head = {0x05, 0x00, 0x00},
         .size = 3},
        {.name = "marker", .add = [&](auto& b) { b.Add(0x1234); }, .head = {0x34, 0x12, 0x00},
         .size = 3},
        {.name = "trailing zeros of a raw value",
         .add = [&](auto& b) { b.Add(7, "ab\0\0", 4); },
         .head = {0x07, 0x00, 0x02, 'a', 'b'},
         .size = 5},
        {.name = "length 127",
         .add = [&](auto& b) { b.Add(1, value127.data(), 127); },
         .head = {0x01, 0x00, 0x7F, 0xAB},
         .size = 3 + 127},
        {.name = "length 128",
         .add = [&](auto& b) { b.Add(1, value128.data(), 128); },
         .head = {0x01, 0x00, 0x80, 0x80, 0xAB},
         .size = 4 + 128},
        {.name = "length 200",
         .add = [&](auto& b) { b.Add(1, value200.data(), 200); },
         .head = {0x01, 0x00, 0x80, 0xC8, 0xAB},
         .size = 4 + 200},
        {.name = "sorted on the way out",
         .add =
             [&](auto& b) {
                 b.Add(9, static_cast<unsigned char>(9));
                 b.Add(3, static_cast<unsigned char>(3));
                 b.Add(7, static_cast<unsigned char>(7));
             },
         .head = {3, 0, 1, 3, 7, 0, 1, 7, 9, 0, 1, 9},
         .size = 12},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        resizer::StoreBuilder builder;
        c.add(builder);
        const Bytes store = Finished(builder);
        // Has to stop the test on a mismatch: the next line reads head.size() bytes and would run
        // past the end of a shorter store.
        ASSERT_EQ(store.size(), c.size);
        EXPECT_EQ(Bytes(store.begin(), store.begin() + c.head.size()), c.head);
    }
}

TEST(StoreBuilder, MisuseRaisesItsInternalError) {
    struct Case {
        const char* text;
        std::function<void(resizer::StoreBuilder&)> misuse;
    };
    // 0x8000 is 32768, one more than fits in 15 bits. The bytes are not zero, so the value cannot
    // shrink below the limit by losing its end.
    const Bytes big(0x8000, 1);
    const Case cases[] = {
        {.text = "Internal error: invalid record id",
         .misuse = [](auto& b) { b.Add(0x10000u); }},
        // The tag is checked before the length.
        {.text = "Internal error: invalid record id",
         .misuse = [&](auto& b) { b.Add(0x10000u, big.data(), 0x8000); }},
        {.text = "Internal error: record is greater then 32K",
         .misuse = [&](auto& b) { b.Add(1, big.data(), 0x8000); }},
        {.text = "Internal error: two records with the same id",
         .misuse =
             [](auto& b) {
                 b.Add(7, 1u);
                 b.Add(3, 1u);
                 // The equal tags are not added next to each other; 3 lies between them. Building
                 // the store is part of the guarded call, so the error may come from Add or from
                 // Get.
                 b.Add(7, 2u);
                 Bytes out(b.GetSize());
                 b.Get(out.data());
             }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        resizer::StoreBuilder builder;
        const Common::Error error = resizer::Guard([&] { c.misuse(builder); });
        EXPECT_EQ(error.Code(), 0x70001u);
        std::u16string expected;
        for (const char* p = c.text; *p != '\0'; ++p) {
            expected.push_back(static_cast<unsigned char>(*p));
        }
        EXPECT_EQ(TextOf(error), expected);
    }
}

TEST(StoreReader, ReadsFieldsZeroPadded) {
    resizer::StoreBuilder builder;
    builder.Add(5, std::uint64_t{300});
    builder.Add(6, static_cast<unsigned char>(5));
    builder.Add(8);
    builder.Add(9, "text", 4);
    const Bytes store = Finished(builder);

    resizer::StoreReader reader(store.data(), static_cast<unsigned>(store.size()));
    unsigned u32 = 1;
    std::uint64_t u64 = 1;
    EXPECT_TRUE(reader.Get(5, u32));
    EXPECT_EQ(u32, 300u);
    // The same field is read again at another width: reading does not remove it, and the value's
    // type is not stored.
    EXPECT_TRUE(reader.Get(5, u64));
    EXPECT_EQ(u64, 300u);
    EXPECT_TRUE(reader.Get(6, u32));
    EXPECT_EQ(u32, 5u);
    // A missing tag is not an error. It returns false and clears the variable, which still held 5
    // from the line above, so callers get zero for a field that was left out.
    EXPECT_FALSE(reader.Get(4, u32));
    EXPECT_EQ(u32, 0u);
    EXPECT_TRUE(reader.Get(8));
    EXPECT_FALSE(reader.Get(10));
    char text[6] = "xxxxx";
    // Four bytes are stored and six asked for; the last two are filled with zeros, which
    // overwrites the x and ends the string.
    EXPECT_TRUE(reader.Get(9, text, 6));
    EXPECT_STREQ(text, "text");
    EXPECT_EQ(resizer::Guard([&] { reader.Done(); }).Code(), 0u);

    // Wider than the field, or a marker that carries a value: a newer format.
    unsigned char u8 = 0;
    // 300 needs two bytes and the target has one. The value is refused rather than cut down to 44.
    EXPECT_EQ(resizer::Guard([&] { reader.Get(5, u8); }).Code(), 0x7001Fu);
    EXPECT_EQ(resizer::Guard([&] { reader.Get(6); }).Code(), 0x7001Fu);
}

TEST(StoreReader, DoneRefusesUnconsumedRecords) {
    resizer::StoreBuilder builder;
    for (unsigned tag : {3u, 7u, 9u}) {
        builder.Add(tag, tag);
    }
    const Bytes store = Finished(builder);
    resizer::StoreReader reader(store.data(), static_cast<unsigned>(store.size()));
    unsigned value = 0;
    EXPECT_TRUE(reader.Get(3, value));
    EXPECT_TRUE(reader.Get(7, value));
    // Tag 9 has not been asked for, so the store holds something this reader does not understand.
    // The failed call changes nothing: after the record is read, Done can be called again and
    // succeeds.
    EXPECT_EQ(resizer::Guard([&] { reader.Done(); }).Code(), 0x7001Fu);
    // Read and ignored still counts.
    const void* ignored = nullptr;
    unsigned length = 0;
    EXPECT_TRUE(reader.GetPtr(9, ignored, length));
    // The value 9 was added as an unsigned, but only its lowest byte was stored.
    EXPECT_EQ(length, 1u);
    EXPECT_EQ(resizer::Guard([&] { reader.Done(); }).Code(), 0u);
}

TEST(StoreReader, RefusesDamagedStores) {
    struct Case {
        const char* name;
        Bytes store;
    };
    // Tags must strictly rise, so an equal pair is as bad as a falling one. A record needs at
    // least three bytes, so one or two left over cannot be one. In the last long form, 80 03
    // announces three bytes and only two follow. A store without any bytes is refused as well.
    const Case cases[] = {
        {.name = "empty", .store = {}},
        {.name = "descending tags", .store = {0x03, 0x00, 0x00, 0x01, 0x00, 0x00}},
        {.name = "equal tags", .store = {0x03, 0x00, 0x00, 0x03, 0x00, 0x00}},
        {.name = "stray byte", .store = {0x03, 0x00, 0x01, 0xAA, 0x04}},
        {.name = "two stray bytes", .store = {0x03, 0x00, 0x01, 0xAA, 0x04, 0x00}},
        {.name = "one byte too long", .store = {0x03, 0x00, 0x02, 0xAA}},
        {.name = "long length cut", .store = {0x03, 0x00, 0x80}},
        {.name = "long length too long", .store = {0x03, 0x00, 0x80, 0x03, 0xAA, 0xBB}},
        {.name = "lone byte", .store = {0x03}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Common::Error error = resizer::Guard([&] {
            // Constructing the reader is enough to raise the error, so no field of a damaged store
            // is ever handed out.
            resizer::StoreReader reader(c.store.data(), static_cast<unsigned>(c.store.size()));
        });
        EXPECT_EQ(error.Code(), 0x70020u);
    }
}

// Random stores, written and read back: every value at its width, every
// length form.
TEST(Store, RoundTripsRandomFields) {
    std::mt19937 random(41);
    for (int round = 0; round < 50; ++round) {
        std::vector<Bytes> values(60);
        resizer::StoreBuilder builder;
        for (unsigned tag = 0; tag < values.size(); ++tag) {
            // About a third of the values are up to 399 bytes long, to reach the two-byte length
            // form; the others have 0 to 8 bytes, the widths of integers.
            const unsigned length = random() % 3 == 0 ? random() % 400 : random() % 9;
            Bytes& value = values[tag];
            value.resize(length);
            for (auto& byte : value) {
                // Zeros are made frequent so that many values end in some and get trimmed.
                byte = static_cast<std::uint8_t>(random() % 3 == 0 ? 0 : random());
            }
            // Tags run from 7 to 59 * 1000 + 7 = 59007, which still fits in two bytes. Even
            // indexes ask for the record to be kept even if it is all zero; index 0 is among them,
            // so the store is never empty.
            builder.Add(tag * 1000 + 7, value.data(), length, tag % 2 == 0);
        }
        const Bytes store = Finished(builder);
        resizer::StoreReader reader(store.data(), static_cast<unsigned>(store.size()));
        for (unsigned tag = 0; tag < values.size(); ++tag) {
            // Three bytes longer than the value and filled with 0xEE, so any byte the reader fails
            // to clear shows up in the comparison.
            Bytes back(values[tag].size() + 3, 0xEE);
            const bool found = reader.Get(tag * 1000 + 7, back.data(),
                                          static_cast<unsigned>(back.size()));
            Bytes expected = values[tag];
            expected.resize(back.size(), 0);
            EXPECT_EQ(back, expected) << tag;
            bool nonZero = false;
            for (auto byte : values[tag]) {
                nonZero = nonZero || byte != 0;
            }
            // A value of zeros alone, or of no bytes, is found only if it was kept on purpose. Its
            // content reads as zeros either way.
            EXPECT_EQ(found, nonZero || tag % 2 == 0) << tag;
        }
        EXPECT_EQ(resizer::Guard([&] { reader.Done(); }).Code(), 0u);
    }
}

}  // namespace
