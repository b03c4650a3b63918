/*
 * Checks the bitmap's storage layout, its counting and searching, its resizing and its errors,
 * first on hand-worked cases and then against a vector of bools driven by random steps. Ranges are
 * half open, and a search takes a start, a number of matches to skip and an end. Reads may go past
 * the bound, where bits appear clear, while writes there raise an error that Guard turns into a
 * returned code. Storage comes in words of 4 bytes, and the bits between the bound and the end of
 * the last word have to stay zero.
 */
#include "resizer/library/bitmap.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "resizer/library/reserror.h"

namespace {

using resizer::Bitmap;

TEST(Bitmap, StorageCoversWholeWords) {
    // A bound of zero has no storage at all; other bounds round up to whole words, so 33 bits take
    // two words, or 8 bytes.
    EXPECT_EQ(Bitmap(0).RawData(), nullptr);
    EXPECT_EQ(Bitmap(1).StorageBytes(), 4u);
    EXPECT_EQ(Bitmap(32).StorageBytes(), 4u);
    EXPECT_EQ(Bitmap(33).StorageBytes(), 8u);

    // Bit i is bit i % 8 of byte i / 8, least significant first: the raw
    // bytes go into archives.
    Bitmap bits(33);
    bits.Set(0);
    // Bit 9 is bit 1 of byte 1, hence 0x02 below; bit 32 opens the second word as bit 0 of byte 4.
    bits.Set(9);
    bits.Set(32);
    const unsigned char* raw = bits.RawData();
    EXPECT_EQ(raw[0], 0x01);
    EXPECT_EQ(raw[1], 0x02);
    EXPECT_EQ(raw[4], 0x01);
}

TEST(Bitmap, SearchesPastTheBound) {
    Bitmap bits(20);
    bits.SetRange(0, 20);
    EXPECT_EQ(bits.Count(0, 0xFFFFFFFF), 20u);
    // Skipping one less than the number of set bits lands on the last one: 20 - 1 = 19. Skipping
    // all 20 leaves nothing to find.
    EXPECT_EQ(bits.Find(0, bits.Count(0, 0xFFFFFFFF) - 1, 0xFFFFFFFF), 19u);
    EXPECT_EQ(bits.Find(0, 20, 0xFFFFFFFF), Bitmap::kNotFound);
    EXPECT_EQ(bits.Find(25, 0, 0xFFFFFFFF), Bitmap::kNotFound);
    EXPECT_FALSE(bits[20]);
    // Clear bits past the bound count: FindZero can answer beyond it.
    EXPECT_EQ(bits.FindZero(0, 0, 0xFFFFFFFF), 20u);
    EXPECT_EQ(bits.FindZero(0, 5, 0xFFFFFFFF), 25u);
    // A start past the bound works too: 30 and 31 are skipped and 32 is the answer.
    EXPECT_EQ(bits.FindZero(30, 2, 0xFFFFFFFF), 32u);
    // The end is exclusive. The sixth clear bit is 25, which an end of 25 leaves out.
    EXPECT_EQ(bits.FindZero(0, 5, 25), Bitmap::kNotFound);
    EXPECT_EQ(bits.FindZero(7, 0, 7), Bitmap::kNotFound);
    // 20 + 0xFFFFFFF0 does not fit in 32 bits and would wrap to 4, a set bit, so the search must
    // report nothing found.
    EXPECT_EQ(bits.FindZero(0, 0xFFFFFFF0u, 0xFFFFFFFF), Bitmap::kNotFound);

    bits.Set(4, false);
    EXPECT_EQ(bits.FindZero(0, 0, 0xFFFFFFFF), 4u);
    // The clear bit at 4 is the one skipped, so the answer moves on to the first bit past the
    // bound.
    EXPECT_EQ(bits.FindZero(0, 1, 0xFFFFFFFF), 20u);
}

TEST(Bitmap, ShrinkClearsTheTail) {
    Bitmap bits(100);
    bits.SetRange(0, 100);
    // Taken before the shrinking and checked at the end of the test, to show that a copy does not
    // share storage with its source.
    const Bitmap same = bits;
    bits.Shrink(100);
    EXPECT_EQ(bits.Count(0, 100), 100u);

    bits.Shrink(10);
    EXPECT_EQ(bits.HighBound(), 10u);
    EXPECT_EQ(bits.Count(0, 0xFFFFFFFF), 10u);
    EXPECT_EQ(resizer::_Count(bits.RawData(), 10, 100), 0u);
    EXPECT_EQ(bits.StorageBytes(), 4u);
    // Of byte 1 only bits 8 and 9 survive a bound of 10, which gives 0x03.
    EXPECT_EQ(bits.RawData()[1], 0x03);

    // Shrink cannot grow the map: 11 is over the current bound of 10 and raises the same code as
    // an index past the bound.
    EXPECT_EQ(resizer::Guard([&] { bits.Shrink(11); }).Code(), 0x70001u);
    // Init to another bound starts clean.
    bits.Init(64);
    EXPECT_EQ(bits.Count(0, 64), 0u);
    EXPECT_EQ(same.Count(0, 100), 100u);
}

TEST(Bitmap, IndicesPastTheBoundRaise) {
    Bitmap bits(16);
    // The unary plus turns each lambda into a plain function pointer, giving the list one element
    // type. Both cases miss by one: index 16 equals the bound, and the exclusive end 17 exceeds
    // it.
    for (auto misuse : {+[](Bitmap& b) { b.Set(16); }, +[](Bitmap& b) { b.SetRange(3, 17); }}) {
        const Common::Error error = resizer::Guard([&] { misuse(bits); });
        EXPECT_EQ(error.Code(), 0x70001u);
        std::u16string text;
        error.GetText(text);
        EXPECT_EQ(text, u"Internal error: invalid bitmap index");
    }
    bits.SetRange(9, 3);  // empty: nothing, not even a check
    EXPECT_EQ(bits.Count(0, 16), 0u);
}

// Every operation against a plain model, on bounds around byte and word edges.
TEST(Bitmap, MatchesAPlainModel) {
    // The fixed seed makes a failing step repeat on the next run.
    std::mt19937 random(116);
    for (unsigned bound : {1u, 7u, 8u, 9u, 31u, 32u, 33u, 100u, 257u, 1000u}) {
        Bitmap bits(bound);
        std::vector<bool> model(bound);
        for (int step = 0; step < 400; ++step) {
            // Both draws can equal the bound, which is valid as the end of a range but not as an
            // index, so the single Set below is guarded.
            const unsigned a = random() % (bound + 1);
            const unsigned b = random() % (bound + 1);
            const bool value = random() % 3 != 0;
            switch (random() % 4) {
                case 0:
                    if (a < bound) {
                        bits.Set(a, value);
                        model[a] = value;
                    }
                    break;
                case 1:
                    bits.SetRange(std::min(a, b), std::max(a, b), value);
                    for (unsigned i = std::min(a, b); i < std::max(a, b); ++i) {
                        model[i] = value;
                    }
                    break;
                default:
                    break;
            }
            const unsigned first = std::min(a, b);
            // The end may lie up to 39 bits past the bound, so the searches also cross into the
            // part that reads as clear.
            const unsigned end = std::max(a, b) + random() % 40;
            unsigned count = 0;
            for (unsigned i = first; i < std::min(end, bound); ++i) {
                count += model[i] ? 1 : 0;
            }
            ASSERT_EQ(bits.Count(first, end), count);
            const unsigned skip = random() % 12;
            unsigned set = Bitmap::kNotFound;
            unsigned clear = Bitmap::kNotFound;
            unsigned seenSet = 0;
            unsigned seenClear = 0;
            // The expected answers come from a bit-by-bit walk. Each counter goes up only on a
            // matching bit while its answer is still open, so the match numbered skip, counting
            // from 0, is the one kept.
            for (unsigned i = first; i < end; ++i) {
                const bool bit = i < bound && model[i];
                if (bit && i < bound && set == Bitmap::kNotFound && seenSet++ == skip) {
                    set = i;
                }
                if (!bit && clear == Bitmap::kNotFound && seenClear++ == skip) {
                    clear = i;
                }
            }
            ASSERT_EQ(bits.Find(first, skip, end), set) << bound << " " << first << " " << end;
            ASSERT_EQ(bits.FindZero(first, skip, end), clear) << bound << " " << first << " " << end;
        }
        for (unsigned i = 0; i < bound; ++i) {
            ASSERT_EQ(bits[i], model[i]);
        }
        // Nothing set past the bound in the storage.
        EXPECT_EQ(resizer::_Count(bits.RawData(), bound, static_cast<unsigned>(bits.StorageBytes() * 8)), 0u);
    }
}

}  // namespace
