// The fixed records of an archive: strings, versions, titles, descriptions of
// points in time, the tail and stored positions.
#include <gtest/gtest.h>

#include <cstring>

#include "archive/format/complex_offset.h"
#include "archive/format/errors.h"
#include "archive/format/pit_info.h"
#include "archive/format/record_io.h"
#include "archive/format/signature.h"
#include "archive/format/title.h"
#include "archive/format/utility.h"
#include "tests/archive/support/archive_test_support.h"

namespace {

using namespace archive_test;
using Archive::Header::Title;

TEST(StoredStrings, CountOfUnitsThenTheUnitsAndBack) {
    StringSink sink;
    ASSERT_TRUE(Archive::Utility::WriteStringToFile(&sink, u"a\u00E9\u20AC"));
    // The length is given because the bytes hold zeros, at which a plain literal would end. Three
    // units make 4 + 3 * 2 = 10 bytes: the count 3, then each unit low byte first, so U+20AC is
    // stored as AC 20.
    EXPECT_EQ(sink.Bytes(), std::string("\x03\0\0\0a\0\xE9\0\xAC\x20", 10));

    StringSink empty;
    // An empty string is still a record: its count of 0 is written, so a reader finds four bytes
    // and no units.
    ASSERT_TRUE(Archive::Utility::WriteStringToFile(&empty, u""));
    EXPECT_EQ(empty.Bytes(), std::string(4, '\0'));

    // The second string starts right behind the first in the same chunk, so it reads correctly
    // only if the first read took exactly its 10 bytes.
    auto chunk = Chunk(sink.Bytes() + Ansi("arid"));
    std::u16string text;
    std::string ansi;
    EXPECT_TRUE(Archive::Utility::ReadStringFromFile(chunk.get(), text));
    EXPECT_TRUE(Archive::Utility::ReadAnsiStringFromFile(chunk.get(), ansi));
    EXPECT_EQ(text, u"a\u00E9\u20AC");
    EXPECT_EQ(ansi, "arid");
}

TEST(StoredStrings, ShortOrOversizedCountsFailAndKeepTheText) {
    struct Case {
        const char* name;
        std::string bytes;
        bool chunkStaysGood;
    };
    const Case cases[] = {
        {.name = "units past the end", .bytes = U32(3) + "a\0", .chunkStaysGood = false},
        {.name = "no count", .bytes = "\x01\x00", .chunkStaysGood = false},
        // A count no stored name reaches: refused without reading or reserving.
        {.name = "oversized count", .bytes = U32(0xFFFFFFFF) + "ab", .chunkStaysGood = true},
    };
    for (const Case& c : cases) {
        auto chunk = Chunk(c.bytes);
        // The text starts out filled so that a failed read that clears or partly fills it shows
        // up.
        std::u16string text = u"kept";
        EXPECT_FALSE(Archive::Utility::ReadStringFromFile(chunk.get(), text)) << c.name;
        EXPECT_EQ(text, u"kept") << c.name;
        // The chunk's state tells the two kinds of failure apart. Running out of bytes spoils the
        // chunk, while a refused count was itself read whole and leaves the chunk good.
        EXPECT_EQ(chunk->Good(), c.chunkStaysGood) << c.name;
    }
}

// The reader that reads ahead in blocks reads exactly what the field-by-field
// reader reads: fields across block ends, a string longer than a block, and
// the chunk's end (FILE_EOF in the chunk, later fields 0).
TEST(RecordReaders, ReadingAheadReadsWhatExactReadsRead) {
    struct Fields {
        std::uint32_t u32 = 0;
        std::uint64_t u64 = 0;
        std::u16string text;
        bool good = false;
    };
    // Takes one record in the order in which the loop below writes it. The result of String is
    // dropped because Good() afterwards covers all three fields.
    const auto read = [](Archive::RecordReader& reader) {
        Fields fields;
        fields.u32 = reader.U32();
        fields.u64 = reader.U64();
        (void)reader.String(fields.text);
        fields.good = reader.Good();
        return fields;
    };
    std::string bytes;
    std::vector<std::u16string> texts;
    for (std::uint32_t i = 0; i < 6000; ++i) {
        // The names run from 5 to 27 units, so records take 26 to 70 bytes and the block ends fall
        // at changing places, inside numbers as well as inside text.
        texts.push_back(u"item-" + std::u16string(i % 23, u'x'));
        // The product wraps around for larger i, which is well defined for unsigned values; both
        // readers only have to agree on the bytes.
        bytes += U32(i) + U64(0x0102030405060708ull * i) + Str(texts.back());
    }
    // Three quarters of a block counted in units of two bytes is one and a half blocks of text, so
    // this string cannot fit into one block wherever it starts.
    const std::u16string long_text(3 * Archive::RecordReader::kReadAheadBytes / 4, u'\u20AC');
    bytes += U32(7) + U64(8) + Str(long_text);
    // Guards the test itself: if the block size grew past this data, the reader would hardly have
    // to refill and the comparison would prove little.
    ASSERT_GT(bytes.size(), 3u * Archive::RecordReader::kReadAheadBytes);
    bytes += "\x01\x02\x03";  // a record cut short

    auto exact_chunk = Chunk(bytes);
    auto ahead_chunk = Chunk(bytes);
    Archive::RecordReader exact(*exact_chunk);
    Archive::RecordReader ahead(*ahead_chunk, Archive::RecordReader::ReadAhead{});
    // The bound is inclusive because the record with the long string follows the 6000 in texts,
    // which makes 6001 records.
    for (std::uint32_t i = 0; i <= texts.size(); ++i) {
        const Fields want = read(exact);
        const Fields got = read(ahead);
        ASSERT_TRUE(want.good) << i;
        EXPECT_EQ(got.u32, want.u32) << i;
        EXPECT_EQ(got.u64, want.u64) << i;
        EXPECT_EQ(got.text, want.text) << i;
        EXPECT_TRUE(got.good) << i;
    }
    // Only three bytes are left, too few for the eight asked for. Both readers give 0 instead of a
    // value made from the part that is there.
    EXPECT_EQ(exact.U64(), 0u);
    EXPECT_EQ(ahead.U64(), 0u);
    EXPECT_FALSE(ahead.Good());
    // Running out of data is kept apart from damage: the reader is no longer good, yet it does not
    // report itself as damaged.
    EXPECT_FALSE(ahead.Damaged());
    EXPECT_TRUE(ahead_chunk->Empty());  // FILE_EOF, as the exact reads leave it
    EXPECT_TRUE(exact_chunk->Empty());
    EXPECT_EQ(ahead.U32(), 0u);
}

TEST(Versions, CompareMajorThenMinor) {
    using Archive::Version;
    // The minor number counts only between equal majors, so 2.10 is below 3.0 although 10 is
    // greater than 0.
    EXPECT_TRUE(Version(2, 10) < Version(3, 0));
    EXPECT_FALSE(Version(3, 0) < Version(3, 0));
    EXPECT_TRUE(Version(1, 4) >= Version(1, 3));
    EXPECT_TRUE(Version(3, 5) < Version(4, 0));
    // The title tests below rely on this value: they expect 3.5 in saved bytes and treat 3.6 as
    // too new. Raising the current version means changing them too.
    EXPECT_EQ(Title::GetCurrentVersion(), Version(3, 5));
}

// The head of a title up to its type: version, quantities, reserved fields,
// number, pit offset, time, description, password check value, type.
std::string TitleHead(std::uint32_t major, std::uint32_t minor, const std::u16string& description) {
    std::string out = U32(major) + U32(minor);
    // The eight numbers are read back as four pairs: quantity 0 starts with 1, quantity 2 with 5,
    // and quantity 3 ends with 8.
    for (std::uint32_t i = 1; i <= 8; ++i) {
        out += U32(i);
    }
    // The description's count starts at byte 76: 8 for the version, 32 for the quantities, 16
    // reserved, 4 for the number and 16 for pit offset and time. The whole head is 88 bytes plus
    // two for each unit of the description.
    return out + U64(0xAA) + U64(0xBB) + U32(7) + I64(1000) + I64(123456789) + Str(description) +
           U32(0xC0FFEE) + U32(Archive::DIFFERENTIAL);
}

TEST(Titles, EveryVersionReadsFieldByField) {
    struct Case {
        std::uint32_t major, minor;
        std::string tail;  // what the version stores behind the type
        std::uint32_t level;
        std::int64_t headerOffset;
        bool caseInsensitive = false;
    };
    // Each step adds to the tail: 1.1 the level, 1.2 the header offset, 3.0 the case flag. Without
    // a stored level this differential title reports 2, but a stored 0 is kept as 0.
    const Case cases[] = {
        {.major = 1, .minor = 0, .tail = "", .level = 2, .headerOffset = 5555},
        {.major = 1, .minor = 1, .tail = U32(4), .level = 4, .headerOffset = 5555},
        {.major = 1, .minor = 2, .tail = U32(4) + I64(777), .level = 4, .headerOffset = 777},
        {.major = 1, .minor = 4, .tail = U32(10) + I64(777), .level = 10, .headerOffset = 777},
        {.major = 3,
         .minor = 0,
         .tail = U32(0) + I64(777) + U8(1),
         .level = 0,
         .headerOffset = 777,
         .caseInsensitive = true},
        {.major = 3,
         .minor = 5,
         .tail = U32(2) + I64(777) + U8(0),
         .level = 2,
         .headerOffset = 777},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.major << "." << c.minor);
        auto chunk = Chunk(TitleHead(c.major, c.minor, u"ab") + c.tail);
        // 5555 stands in for the header offset where the version stores none. It differs from the
        // stored 777, so a mix-up of the two shows.
        const Title title(chunk.get(), 5555);
        EXPECT_EQ(title.GetReadError().Code(), 0u);
        EXPECT_EQ(title.GetVersion(), Archive::Version(c.major, c.minor));
        EXPECT_EQ(title.GetQuantity(0).first, 1u);
        EXPECT_EQ(title.GetQuantity(3).second, 8u);
        EXPECT_EQ(title.GetReserved1(), 0xAAu);
        EXPECT_EQ(title.GetReserved2(), 0xBBu);
        EXPECT_EQ(title.GetNumber(), 7u);
        EXPECT_EQ(title.GetPitOffset(), 1000);
        EXPECT_EQ(title.GetTime(), 123456789);
        EXPECT_EQ(title.GetDescription(), u"ab");
        EXPECT_EQ(title.GetPasswordCrc(), 0xC0FFEEu);
        EXPECT_EQ(title.GetBackupType(), Archive::DIFFERENTIAL);
        EXPECT_EQ(title.GetBackupLevel(), c.level);
        EXPECT_EQ(title.GetHeaderOffset(), c.headerOffset);
        EXPECT_EQ(title.NeedCIComparing(), c.caseInsensitive);
        // The chunk ends with the last field of its version, so a title that read a field its
        // version lacks would leave the chunk bad.
        EXPECT_TRUE(chunk->Good());
    }
}

TEST(Titles, AnOldTitleSavedAgainIsACompleteCurrentTitle) {
    auto chunk = Chunk(TitleHead(1, 0, u"xyz"));
    const Title old(chunk.get(), 4096);
    StringSink sink;
    old.Save(&sink);

    const std::string& bytes = sink.Bytes();
    // A current title is the 88 bytes of the head, 4 for the level, 8 for the header offset and 1
    // for the case flag, 101 in all, plus two for each of the three units of the description.
    ASSERT_EQ(bytes.size(), 101u + 2 * 3);
    EXPECT_EQ(bytes.substr(0, 8), std::string("\x03\0\0\0\x05\0\0\0", 8));
    auto again = Chunk(bytes);
    // The fallback offset is 0 here, so the 4096 expected below can only come from the saved
    // bytes.
    const Title current(again.get(), 0);
    EXPECT_EQ(current.GetReadError().Code(), 0u);
    EXPECT_EQ(current.GetBackupLevel(), 2u);
    EXPECT_EQ(current.GetHeaderOffset(), 4096);
    EXPECT_EQ(current.GetDescription(), u"xyz");
    EXPECT_EQ(current.GetQuantity(2).first, 5u);
    EXPECT_FALSE(current.NeedCIComparing());
    EXPECT_EQ(again->Position(), bytes.size());
}

TEST(Titles, ANewTitleChecksItsPasswordOnlyByACheckValue) {
    // An empty password gives the check value 0, and such a title accepts the empty password but
    // still refuses any other.
    const Title title(u"", u"", 0, 0, 0, Archive::FULL, 0);
    EXPECT_EQ(title.GetPasswordCrc(), 0u);
    EXPECT_TRUE(title.CheckPassword(u""));
    EXPECT_FALSE(title.CheckPassword(u"a"));

    const Title locked(u"full", u"a", 512, 0, 0, Archive::FULL, 10);
    // The check value is the CRC of the password's UTF-16 bytes, low byte first and without a
    // count, so "a" is hashed as two bytes. Changing the encoding would lock out the passwords of
    // existing archives.
    EXPECT_EQ(locked.GetPasswordCrc(), Crc(std::string("a\0", 2)));
    EXPECT_TRUE(locked.CheckPassword(u"a"));
    EXPECT_FALSE(locked.CheckPassword(u"A"));
    EXPECT_EQ(locked.GetVersion(), Title::GetCurrentVersion());
    EXPECT_FALSE(locked.NeedCIComparing());

    StringSink sink;
    locked.Save(&sink);
    auto chunk = Chunk(sink.Bytes());
    const Title read(chunk.get(), 0);
    EXPECT_EQ(read.GetHeaderOffset(), 512);
    EXPECT_EQ(read.GetBackupLevel(), 10u);
    EXPECT_EQ(read.GetBackupType(), Archive::FULL);
    EXPECT_TRUE(read.CheckPassword(u"a"));
}

TEST(Titles, DamagedOrNewerTitlesAreReported) {
    struct Case {
        const char* name;
        std::string bytes;
        unsigned error;
    };
    // Holds everything but the closing case flag. One case adds a flag that is neither 0 nor 1,
    // and another leaves the byte out.
    const std::string complete = TitleHead(3, 5, u"d") + U32(2) + I64(77);
    const Case cases[] = {
        {.name = "case flag 2", .bytes = complete + U8(2), .error = FILE_CORRUPTED},
        {.name = "3.5 title cut short", .bytes = complete, .error = FILE_CORRUPTED},
        {.name = "no version", .bytes = "\x03\0", .error = FILE_CORRUPTED},
        {.name = "oversized description",
         .bytes = TitleHead(3, 5, u"").substr(0, 76) + U32(0x7FFFFFFF),
         .error = FILE_CORRUPTED},
        {.name = "version 3.6", .bytes = TitleHead(3, 6, u"") + U32(2), .error = 0x170004},
        {.name = "version 4.0", .bytes = TitleHead(4, 0, u""), .error = 0x170004},
        // Titles older than 3.0 are taken with what they hold.
        {.name = "1.2 title cut short", .bytes = TitleHead(1, 2, u"d"), .error = 0},
    };
    // A failed title still gets constructed, so callers must look at GetReadError() before using
    // its fields.
    for (const Case& c : cases) {
        auto chunk = Chunk(c.bytes);
        const Title title(chunk.get(), 99);
        EXPECT_EQ(title.GetReadError().Code(), c.error) << c.name;
    }

    auto chunk = Chunk(TitleHead(4, 0, u""));
    const Title newer(chunk.get(), 0);
    EXPECT_STREQ(newer.GetReadError().GetAStringField("Version"), "4.0");
    EXPECT_STREQ(newer.GetReadError().GetAStringField("CurrentVersion"), "3.5");
}

TEST(PitInfos, RecordRoundTripAndSize) {
    Archive::PitInfo info;
    info.IncrementType = Archive::INCREMENTAL;
    info.Description = u"nightly";
    info.Number = 4;
    // A negative time and the largest signed offset show that these fields keep all 64 bits and
    // their sign.
    info.Time = -5;
    info.PitOffset = 1;
    info.HeaderOffset = 2;
    info.EndOffset = 0x7FFFFFFFFFFFFFFF;

    StringSink sink;
    ASSERT_EQ(info.Save(&sink).Code(), 0u);
    // The fixed part takes 44 bytes including the description's count, and the seven units of
    // "nightly" add 14, which makes 58.
    ASSERT_EQ(sink.Bytes().size(), 44u + 2 * 7);

    auto chunk = Chunk(sink.Bytes());
    // The error starts out set, so the code 0 below shows that a successful read clears it.
    Common::Error error(LINE_TAG, FILE_CORRUPTED);
    const Archive::PitInfo read(chunk.get(), &error);
    EXPECT_EQ(error.Code(), 0u);
    EXPECT_EQ(read.Description, u"nightly");
    EXPECT_EQ(read.Number, 4u);
    EXPECT_EQ(read.Time, -5);
    EXPECT_EQ(read.EndOffset, 0x7FFFFFFFFFFFFFFF);

    // 30 of the 58 bytes end the record before its last fields.
    auto cut = Chunk(sink.Bytes().substr(0, 30));
    const Archive::PitInfo broken(cut.get(), &error);
    EXPECT_EQ(error.Code(), FILE_EOF);
    EXPECT_TRUE(cut->Good());  // the error was taken out of the chunk
}

TEST(PitTails, HeaderOffsetThenTheSignature) {
    StringSink sink;
    Archive::SavePitTail(sink, 0x0102030405060708);
    EXPECT_EQ(sink.Bytes(), std::string("\x08\x07\x06\x05\x04\x03\x02\x01\x2C\x8A\xE1\x94", 12));

    file_test::memory_file archive("data" + sink.Bytes());
    // The position is put away from both ends, so the check below can tell a restored position
    // from one left at the start or behind the signature.
    archive.Seek(2);
    const Archive::Signature signature(static_cast<ri_file&>(archive));
    EXPECT_TRUE(signature.IsValid());
    EXPECT_EQ(archive.Position(), 2u);  // moved back

    // Two bytes cannot hold the four of a signature. The result is invalid and, unlike the chunk
    // in the test above, the file keeps its error.
    file_test::memory_file tiny("ab");
    const Archive::Signature none(static_cast<ri_file&>(tiny));
    EXPECT_FALSE(none.IsValid());
    EXPECT_TRUE(tiny.Bad());
}

TEST(Positions, ComparedAsSignedPairs) {
    using Archive::ComplexOffset;
    EXPECT_LT(ComplexOffset(1, 0), ComplexOffset(1, 5));
    EXPECT_LT(ComplexOffset(1, 5), ComplexOffset(2, 0));
    // Read as unsigned, -1 would be the largest value and this order would turn around.
    EXPECT_LT(ComplexOffset(-1, 9), ComplexOffset(0, 0));
    // The first number decides alone when it differs, however large the second one is.
    EXPECT_GT(ComplexOffset(2, 0), ComplexOffset(1, 99));
    EXPECT_LE(ComplexOffset(3, 3), ComplexOffset(3, 3));
    EXPECT_GE(ComplexOffset(3, 3), ComplexOffset(3, -3));
    EXPECT_EQ(ComplexOffset(), ComplexOffset(0, 0));
    EXPECT_NE(ComplexOffset(0, 1), ComplexOffset(0, 0));
}

}  // namespace
