/*
 * Runs the compressors and decompressors behind ids 0 to 11 against each other, against zlib and
 * against damaged or misused input. Compressed sizes its output by the compressor's own bound and
 * Decompressed catches what is thrown, so the tests compare plain byte vectors and error codes. Id
 * 0 stores the data with a checksum behind it, while 1 to 11 share the zlib format and can read
 * each other. Input comes from fixed seeds, so a failure repeats. Bad data has to end in 0x70020
 * and wrong use by the calling code in 0x70001.
 */
#include "resizer/library/compression.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "resizer/library/reserror.h"
#include "resizer/library/store_builder.h"
#include "resizer/library/store_reader.h"

namespace {

using Chunk = std::vector<std::uint8_t>;

// MaxOutputSize gives room for the worst case before anything is known about the data; Process
// then returns how much it wrote, and the surplus is cut off. Nothing is caught here, so an
// unexpected exception fails the calling test.
Chunk Compressed(resizer::compression_algorithm algorithm, const Chunk& input) {
    const auto compressor = resizer::CreateCompressor(algorithm);
    Chunk out(compressor->MaxOutputSize(static_cast<unsigned>(input.size())));
    out.resize(compressor->Process(input.data(), static_cast<unsigned>(input.size()), out.data(),
                                   static_cast<unsigned>(out.size())));
    return out;
}

// Decompresses into an output of exactly the expected size, as callers do.
Common::Error Decompressed(resizer::compression_algorithm algorithm, const Chunk& input,
                           std::size_t expected, Chunk& out) {
    return resizer::Guard([&] {
        const auto decompressor = resizer::CreateDecompressor(algorithm);
        out.assign(expected, 0);
        // The capacity passed is the expected size itself, so a stream that holds more has nowhere
        // to put it and must raise an error. If Process throws, this resize is skipped and out
        // keeps its expected length.
        out.resize(decompressor->Process(input.data(), static_cast<unsigned>(input.size()),
                                         out.data(), static_cast<unsigned>(out.size())));
    });
}

// The same seed gives the same bytes on each run, which lets a test rely on exact sizes. Random
// bytes have next to no repeats, so they exercise the path where compression gains nothing.
Chunk RandomChunk(std::size_t size, unsigned seed) {
    std::mt19937 random(seed);
    Chunk out(size);
    for (auto& byte : out) {
        byte = static_cast<std::uint8_t>(random());
    }
    return out;
}

// Random blocks repeated at distances near and past every limit of the fast
// search (16 KiB, 32 KiB, 64 KiB), with short runs and text between.
Chunk RepeatsChunk(std::size_t size) {
    std::mt19937 random(104);
    Chunk out;
    const std::string text = "the quick brown fox jumps over the lazy dog; ";
    while (out.size() < size) {
        switch (random() % 4) {
            case 0: {
                // The distance is 1 to 70000 but never more than what has been written. While out
                // is still empty it becomes 0, and the loop below then copies nothing.
                const std::size_t back = std::min<std::size_t>(out.size(), 1 + random() % 70000);
                const std::size_t run = 3 + random() % 400;
                for (std::size_t i = 0; i < run && back != 0; ++i) {
                    // One byte is appended at a time, so the source may run into the copy itself:
                    // with back = 1 the last byte is repeated run times, which makes overlapping
                    // matches.
                    out.push_back(out[out.size() - back]);
                }
                break;
            }
            case 1:
                out.insert(out.end(), text.begin(), text.end());
                break;
            case 2:
                out.insert(out.end(), random() % 300, static_cast<std::uint8_t>(random()));
                break;
            default:
                for (unsigned i = random() % 50; i != 0; --i) {
                    out.push_back(static_cast<std::uint8_t>(random()));
                }
        }
    }
    // The last piece usually overshoots the wanted length, so the surplus is dropped here.
    out.resize(size);
    return out;
}

// Any zlib inflater, not only ours, reads the fast form.
Chunk InflatedByZlib(const Chunk& compressed, std::size_t expected) {
    // One byte more than expected, so a stream that inflates to one byte too many shows up as a
    // different length in the caller's comparison. It also keeps the buffer from being empty when
    // nothing is expected.
    Chunk out(expected + 1);
    uLongf length = out.size();
    EXPECT_EQ(uncompress(out.data(), &length, compressed.data(), compressed.size()), Z_OK);
    out.resize(length);
    return out;
}

std::u16string TextOfError(const Common::Error& error) {
    std::u16string text;
    error.GetText(text);
    return text;
}

TEST(Compression, UncompressedCarriesItsAdler) {
    const Chunk abc = {'a', 'b', 'c'};
    const Chunk stored = Compressed(0, abc);
    // adler32("abc") = 0x024D0127, little-endian.
    EXPECT_EQ(stored, (Chunk{'a', 'b', 'c', 0x27, 0x01, 0x4D, 0x02}));
    Chunk back;
    EXPECT_EQ(Decompressed(0, stored, 3, back).Code(), 0u);
    EXPECT_EQ(back, abc);

    Chunk damaged = stored;
    // One flipped bit turns 'b' (0x62) into 0x22; the length still fits, so the checksum is what
    // exposes it.
    damaged[1] ^= 0x40;
    EXPECT_EQ(Decompressed(0, damaged, 3, back).Code(), 0x70020u);
    // Three bytes cannot even hold the four-byte checksum, which must be noticed before the data
    // length is worked out as size minus four.
    EXPECT_EQ(Decompressed(0, Chunk{0x01, 0x00, 0x00}, 0, back).Code(), 0x70020u);
    // The stored form carries three data bytes, one more than the output has room for.
    EXPECT_EQ(Decompressed(0, stored, 2, back).Code(), 0x70020u);
}

TEST(Compression, FastFormOfEmptyAndIncompressibleInput) {
    // Even no data gives a whole stream: the two-byte zlib header, a final block holding just its
    // end mark (03 00), and the Adler-32 of nothing, which is 1 and is stored high byte first.
    EXPECT_EQ(Compressed(1, {}), (Chunk{0x78, 0x01, 0x03, 0x00, 0x00, 0x00, 0x00, 0x01}));

    // Random bytes fall back to stored blocks: 65535 + 34465, 5 bytes of
    // header each, the zlib header and the Adler-32.
    const Chunk random = RandomChunk(100000, 7);
    const Chunk stored = Compressed(1, random);
    // 100000 data bytes + 2 * 5 + 2 + 4 = 100016.
    EXPECT_EQ(stored.size(), 100016u);
    EXPECT_EQ(InflatedByZlib(stored, random.size()), random);
}

TEST(Compression, FastFormRoundTripsWithinItsBound) {
    // The small sizes lie around the shortest match deflate can express, 3 bytes; the ones near
    // 65536 lie around the longest stored block, 65535 bytes.
    const std::size_t sizes[] = {1, 2, 3, 4, 5, 100, 65535, 65536, 65537, 1 << 20};
    for (std::size_t size : sizes) {
        const Chunk inputs[] = {Chunk(size, 0), RepeatsChunk(size), RandomChunk(size, 1)};
        for (const Chunk& input : inputs) {
            SCOPED_TRACE(testing::Message() << size << " bytes, first " << int{input[0]});
            const Chunk compressed = Compressed(1, input);
            // The bound is that of stored blocks. 11 covers the header, the Adler-32 and one block
            // header (2 + 4 + 5), and size / 13107 adds 5 for each full 65535 bytes. For 65536
            // bytes it allows 5 + 11 = 16 extra, just what two blocks need.
            EXPECT_LE(compressed.size(), size + size / 13107 + 11);
            EXPECT_EQ(InflatedByZlib(compressed, size), input);
            Chunk back;
            EXPECT_EQ(Decompressed(1, compressed, size, back).Code(), 0u);
            EXPECT_EQ(back, input);
        }
    }
    // Runs compress: the search does find matches.
    EXPECT_LT(Compressed(1, Chunk(1 << 20, 0)).size(), 20000u);
    EXPECT_LT(Compressed(1, RepeatsChunk(1 << 20)).size(), (1u << 20) / 2);
}

TEST(Compression, ZlibLevelsRoundTrip) {
    const Chunk inputs[] = {Chunk{}, Chunk{42}, RepeatsChunk(300000), RandomChunk(1 << 20, 2)};
    for (resizer::compression_algorithm algorithm = 2; algorithm <= 11; ++algorithm) {
        for (const Chunk& input : inputs) {
            SCOPED_TRACE(testing::Message() << "algorithm " << algorithm << ", " << input.size());
            const Chunk compressed = Compressed(algorithm, input);
            // The room allowed for growth is a thousandth plus 12 bytes: 12 for the empty input,
            // 1048 + 12 = 1060 for the random megabyte.
            EXPECT_LE(compressed.size(), input.size() + input.size() / 1000 + 12);
            Chunk back;
            // Every zlib-format id reads every other's output.
            EXPECT_EQ(Decompressed(algorithm == 11 ? 1 : algorithm + 1, compressed, input.size(),
                                   back)
                          .Code(),
                      0u);
            EXPECT_EQ(back, input);
        }
    }
}

TEST(Compression, DamagedStreamsAreCorrupt) {
    const Chunk input = RepeatsChunk(5000);
    for (resizer::compression_algorithm algorithm = 0; algorithm <= 11; ++algorithm) {
        SCOPED_TRACE(algorithm);
        const Chunk compressed = Compressed(algorithm, input);
        Chunk back;
        Chunk trailing = compressed;
        // A surplus byte must not be ignored, even behind a complete stream. For id 0 it also
        // moves the place where the checksum is looked for.
        trailing.push_back(0);
        EXPECT_EQ(Decompressed(algorithm, trailing, input.size(), back).Code(), 0x70020u);
        // Only the last checksum byte is missing; all the data is still there.
        const Chunk cut(compressed.begin(), compressed.end() - 1);
        EXPECT_EQ(Decompressed(algorithm, cut, input.size(), back).Code(), 0x70020u);
        // Two bytes are just the zlib header for ids 1 to 11, and less than a checksum for id 0.
        const Chunk header(compressed.begin(), compressed.begin() + 2);
        EXPECT_EQ(Decompressed(algorithm, header, input.size(), back).Code(), 0x70020u);
        // More data than the caller expects.
        EXPECT_EQ(Decompressed(algorithm, compressed, input.size() - 1, back).Code(), 0x70020u);
        EXPECT_EQ(Decompressed(algorithm, Chunk{}, input.size(), back).Code(), 0x70020u);
    }
    // A failed call leaves the object usable.
    const auto decompressor = resizer::CreateDecompressor(5);
    const Chunk good = Compressed(5, input);
    Chunk out(input.size());
    const Chunk garbage = RandomChunk(300, 3);
    // Process is called on one object directly, not through Decompressed, which would create a
    // fresh one each time and hide state left behind by the failure.
    EXPECT_EQ(resizer::Guard([&] {
                  decompressor->Process(garbage.data(), 300, out.data(),
                                        static_cast<unsigned>(out.size()));
              }).Code(),
              0x70020u);
    EXPECT_EQ(decompressor->Process(good.data(), static_cast<unsigned>(good.size()), out.data(),
                                    static_cast<unsigned>(out.size())),
              input.size());
    EXPECT_EQ(out, input);
}

TEST(Compression, MisuseRaisesItsInternalError) {
    struct Case {
        const char* text;
        std::function<void()> misuse;
    };
    const Chunk input = RandomChunk(1000, 4);
    Chunk out(2000);
    const auto outputOf = [&](resizer::compression_algorithm algorithm, unsigned capacity) {
        // The two parameters are captured by value because they are gone once outputOf returns;
        // input and out outlive the cases and are captured by reference.
        return [&, algorithm, capacity] {
            resizer::CreateCompressor(algorithm)->Process(input.data(), 1000, out.data(), capacity);
        };
    };
    // Capacities are chosen to miss by as little as possible: id 0 needs 1000 + 4, so 1003 fails,
    // and id 1 needs 1000 + 0 + 11, so 1010 fails. For id 7, 500 bytes are far too few for 1000
    // random ones. Id 12 is the first past the valid range.
    const Case cases[] = {
        {.text = "Internal error: unknown compression algorithm in CreateCompressor",
         .misuse = [] { resizer::CreateCompressor(12); }},
        {.text = "Internal error: unknown decompression algorithm",
         .misuse = [] { resizer::CreateDecompressor(12); }},
        {.text = "Internal error: unknown decompression algorithm",
         .misuse = [] { resizer::CreateDecompressor(static_cast<unsigned>(-1)); }},
        {.text = "Internal error: UncompressedCompressor destination buffer too small",
         .misuse = outputOf(0, 1003)},
        // The fast form wants its whole bound even when it would not use it.
        {.text = "Internal error: FastZipCompressor destination buffer too small",
         .misuse = outputOf(1, 1000 + 1000 / 13107 + 10)},
        {.text = "Internal error: deflate failed", .misuse = outputOf(7, 500)},
        {.text = "Internal error: unknown compression algorithm in EncodeCompressionAlgorithm",
         .misuse =
             [] {
                 resizer::StoreBuilder store;
                 resizer::EncodeCompressionAlgorithm(store, 12);
             }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const Common::Error error = resizer::Guard(c.misuse);
        EXPECT_EQ(error.Code(), 0x70001u);
        std::u16string expected(c.text, c.text + std::char_traits<char>::length(c.text));
        // All the cases share one code, so only the text tells which check raised the error.
        EXPECT_EQ(TextOfError(error), expected);
    }
}

TEST(Compression, MapHeadersKeepOnlyWhetherItIsCompressed) {
    for (resizer::compression_algorithm algorithm = 0; algorithm <= 11; ++algorithm) {
        resizer::StoreBuilder builder;
        builder.Add(1, 5u);
        resizer::EncodeCompressionAlgorithm(builder, algorithm);
        std::vector<std::uint8_t> bytes(builder.GetSize());
        builder.Get(bytes.data());
        // Record 1 takes 4 bytes: two for the tag, one for the length, one for the value 5. Id 0
        // adds a record of 3 bytes, which has no value; the other ids add nothing.
        EXPECT_EQ(bytes.size(), algorithm == 0 ? 7u : 4u);
        resizer::StoreReader reader(bytes.data(), static_cast<unsigned>(bytes.size()));
        unsigned value = 0;
        EXPECT_TRUE(reader.Get(1, value));
        // The id itself is lost: 1 to 11 all come back as 2, and only the extra record yields 0.
        EXPECT_EQ(resizer::DecodeCompressionAlgorithm(reader), algorithm == 0 ? 0u : 2u);
        // Done throws if a record was left unread, so decoding must have consumed the extra one.
        // It runs outside Guard, and a throw would fail the test.
        reader.Done();
    }
}

}  // namespace
