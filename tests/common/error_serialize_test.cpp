/*
 * Pins the byte form of a serialized error chain and what the reader keeps of damaged input. The
 * tests take a buffer, either built by hand with Record and Buffer or written by Serialize, read
 * it back, and then compare chain length, fields and usually a second serialization. The rule
 * behind them is that a record counts only when it is whole, and the first bad one ends the chain
 * while those before it stay. Fixed tags keep the expected bytes independent of where an error is
 * raised.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "common/error.h"
#include "common/error_kinds.h"
#include "common/error_record.h"

namespace {

using Common::Error;
using Bytes = std::vector<unsigned char>;

// Module 4 sits above the low 16 bits, so the code is 0x40007 and goes out low byte first as 07 00
// 04 00.
constexpr unsigned kOpenError = Common::CreateMessageCode(4, 7);
constexpr Common::LineTag kOuterTag =
    Common::_BuildLineTag(0x1122334455667788, "outer.cpp", "Open", 40);
constexpr Common::LineTag kCauseTag =
    Common::_BuildLineTag(0x0102030405060708, "cause.cpp", "Cause", 9);

Bytes ToBytes(const std::string& s) {
    return Bytes(s.begin(), s.end());
}

// Reads from a heap block of exactly the given bytes, so that AddressSanitizer
// reports any read past the end.
Error Read(const Bytes& bytes, std::size_t size) {
    // A size of 0 gives an empty vector whose data() may be null, so the reader must check the
    // size before it touches the pointer.
    const std::vector<char> exact(bytes.begin(), bytes.begin() + static_cast<long>(size));
    return Error::Deserialize(exact.data(), exact.size());
}
Error Read(const Bytes& bytes) {
    return Read(bytes, bytes.size());
}

// Counts records by following Suberror until an error converts to 0, so success has length 0.
int ChainLength(const Error& error) {
    int length = 0;
    for (Error e = error; e; e = e.Suberror()) {
        ++length;
    }
    return length;
}

std::u16string PlainText(const Error& error) {
    std::u16string text;
    error.GetText(text);
    return text;
}

// The chain 'abc' with errno 2 as its cause, with fixed tags.
Error AbcWithErrno2() {
    Error error(kOuterTag, kOpenError, "abc");
    // The platform record is built directly so that it carries kCauseTag; AddPosixError would tag
    // it with its own place in the source.
    error.AddSuberror(
        Error::FromNewRecord(Common::PlatformError::New(kCauseTag, Common::kPlatformErrorCode, 2)));
    return error;
}

// Numbers are stored low byte first. The format byte, 17 bytes of the first record and 28 of the
// second make 46 bytes in all.
const Bytes kAbcWithErrno2 = {
    0x01,                                                  // format
    0x07, 0x00, 0x04, 0x00,                                // code 0x40007
    0x88, 0x77, 0x66, 0x55, 0x44, 0x33, 0x22, 0x11,        // tag value
    0x61, 0x62, 0x63, 0x00,                                // "abc"
    0x00,                                                  // end of fields
    0xF1, 0xFF, 0x00, 0x00,                                // code 0xFFF1
    0x08, 0x07, 0x06, 0x05, 0x04, 0x03, 0x02, 0x01,        // tag value
    0x00,                                                  // empty text
    0x63, 0x6F, 0x64, 0x65, 0x00,                          // "code"
    0x4E, 0x02, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,  // 'N' 2
    0x00,                                                  // end of fields
};
// 1 format byte + 4 code + 8 tag + 4 for "abc" and its NUL + 1 end byte = 18, which is also where
// the second record starts.
constexpr std::size_t kFirstRecordEnd = 18;  // one past its end-of-fields byte

TEST(SerializedErrorTest, ChainWritesTheExactBytes) {
    EXPECT_EQ(ToBytes(AbcWithErrno2().Serialize()), kAbcWithErrno2);

    // AddPosixError builds the same record, tagged inside AddPosixError.
    Error viaErrno(kOuterTag, kOpenError, "abc");
    viaErrno.AddPosixError(2);
    Bytes expected = kAbcWithErrno2;
    const std::uint64_t tag = viaErrno.Suberror().GetLineTag().value;
    for (int i = 0; i < 8; ++i) {
        // The second record's tag follows its 4-byte code, so the loop patches bytes 22 to 29,
        // lowest byte first. The rest must match the hand-made chain.
        expected[kFirstRecordEnd + 4 + i] = static_cast<unsigned char>(tag >> (8 * i));
    }
    EXPECT_EQ(ToBytes(viaErrno.Serialize()), expected);
}

TEST(SerializedErrorTest, ChainReadsBackWithCodesTextsFieldsAndTagValues) {
    const Error error = Read(kAbcWithErrno2);
    ASSERT_EQ(ChainLength(error), 2);

    EXPECT_EQ(error.Code(), kOpenError);
    EXPECT_EQ(PlainText(error), u"abc");
    // A failure without fields has an empty list, not a null one; null is what a success returns.
    EXPECT_STREQ(error.GetFieldList(), "");
    EXPECT_EQ(error.GetNumberField("code"), 0u);
    const Common::LineTag tag = error.GetLineTag();
    EXPECT_EQ(tag.value, kOuterTag.value);
    // Only the 8-byte tag value is in the bytes, so file, function and line come back as null and
    // 0.
    EXPECT_EQ(tag.file, nullptr);
    EXPECT_EQ(tag.function, nullptr);
    EXPECT_EQ(tag.line, 0u);

    const Error cause = error.Suberror();
    EXPECT_EQ(cause.Code(), Common::kPlatformErrorCode);
    EXPECT_EQ(PlainText(cause), u"");
    EXPECT_STREQ(cause.GetFieldList(), "code");
    EXPECT_EQ(cause.GetNumberField("code"), 2u);
    EXPECT_EQ(cause.GetAStringField("code"), nullptr);
    EXPECT_EQ(cause.GetWStringField("code"), nullptr);
    EXPECT_EQ(cause.GetLineTag().value, kCauseTag.value);

    EXPECT_EQ(ToBytes(error.Serialize()), kAbcWithErrno2);
}

TEST(SerializedErrorTest, SuccessIsTheFormatByteAlone) {
    EXPECT_EQ(ToBytes(Error().Serialize()), Bytes{0x01});
    EXPECT_FALSE(Read(Bytes{0x01}));
    // Input without even a format byte reads as success, the same as a lone format byte.
    EXPECT_FALSE(Read(Bytes{}));
    EXPECT_FALSE(Error::Deserialize(nullptr, 0));
}

TEST(SerializedErrorTest, EveryTruncationKeepsOnlyWholeRecords) {
    for (std::size_t size = 0; size <= kAbcWithErrno2.size(); ++size) {
        SCOPED_TRACE(size);
        const Error error = Read(kAbcWithErrno2, size);
        // Sizes 0 to 17 hold no whole record, 18 to 45 hold one, and 46 holds both. With none, the
        // result still serializes to the format byte, so one byte is expected even for size 0.
        const int whole = size == kAbcWithErrno2.size() ? 2 : size >= kFirstRecordEnd ? 1 : 0;
        EXPECT_EQ(ChainLength(error), whole);
        // What was read is exactly the whole records before the cut.
        const std::size_t wholeBytes = whole == 2   ? kAbcWithErrno2.size()
                                       : whole == 1 ? kFirstRecordEnd
                                                    : 1;
        EXPECT_EQ(ToBytes(error.Serialize()),
                  Bytes(kAbcWithErrno2.begin(), kAbcWithErrno2.begin() + wholeBytes));
    }
}

// Bytes of one record: code, tag value 0x2A, the text and its NUL, then the
// raw fields part (which must bring its own end-of-fields byte).
Bytes Record(std::uint32_t code, const std::string& text, const std::string& fields) {
    using namespace std::string_literals;
    std::string out;
    for (int i = 0; i < 4; ++i) {
        out += static_cast<char>(code >> (8 * i));
    }
    // The s suffix keeps the seven NULs; as a plain C string the literal would end after 0x2A and
    // shift everything behind it.
    out += "\x2A\0\0\0\0\0\0\0"s;
    out += text;
    out += '\0';
    out += fields;
    return ToBytes(out);
}

Bytes Buffer(std::initializer_list<Bytes> records) {
    Bytes out{0x01};
    for (const Bytes& record : records) {
        out.insert(out.end(), record.begin(), record.end());
    }
    return out;
}

TEST(SerializedErrorTest, DamagedRecordEndsTheChain) {
    using namespace std::string_literals;
    // The fields part "\0"s is just the end-of-fields byte, so this is a complete record without
    // fields.
    const Bytes good = Record(7, "ok", "\0"s);
    struct Case {
        const char* what;
        Bytes bytes;
        int records;
    };
    // Each case gives the number of records that survive. Where a good record follows the bad one,
    // as in "code 0 second", it is not counted: the reader does not resume after damage. A comma
    // in a name is damage too, because the field list separates names with commas.
    const Case cases[] = {
        {.what = "first byte not 1",
         .bytes =
             [&] {
                 Bytes b = Buffer({good});
                 b[0] = 0x02;
                 return b;
             }(),
         .records = 0},
        {.what = "fewer than 12 bytes left",
         .bytes = Buffer({good, Bytes(11, 0x01)}),
         .records = 1},
        {.what = "code 0 first", .bytes = Buffer({Record(0, "x", "\0"s), good}), .records = 0},
        {.what = "code 0 second",
         .bytes = Buffer({good, Record(0, "x", "\0"s), good}),
         .records = 1},
        {.what = "lone 0xFF in text", .bytes = Buffer({Record(7, "a\xFF", "\0"s)}), .records = 0},
        {.what = "lone 0xFF in second text",
         .bytes = Buffer({good, Record(7, "\xFF", "\0"s)}),
         .records = 1},
        {.what = "text without NUL",
         .bytes =
             [&] {
                 Bytes b = Buffer({good, Record(7, "abc", "")});
                 // With an empty fields part the last byte is the text's NUL; removing it lets
                 // "abc" run to the end of the buffer.
                 b.pop_back();
                 return b;
             }(),
         .records = 1},
        {.what = "bad type byte", .bytes = Buffer({Record(7, "", "n\0X\0\0"s)}), .records = 0},
        {.what = "name without NUL", .bytes = Buffer({good, Record(7, "", "name")}), .records = 1},
        {.what = "name then nothing", .bytes = Buffer({Record(7, "", "name\0"s)}), .records = 0},
        {.what = "number cut short",
         .bytes = Buffer({Record(7, "", "n\0N1234567"s)}),
         .records = 0},
        {.what = "8-bit value without NUL",
         .bytes = Buffer({Record(7, "", "n\0Avalue"s)}),
         .records = 0},
        {.what = "UTF-16 value without NUL",
         .bytes = Buffer({Record(7, "", "n\0Wvalue"s)}),
         .records = 0},
        {.what = "UTF-16 value not UTF-8",
         .bytes = Buffer({good, Record(7, "", "n\0W\xC0\x80\0\0"s)}),
         .records = 1},
        {.what = "no end of fields",
         .bytes = Buffer({good, Record(7, "", "n\0Av\0"s)}),
         .records = 1},
        {.what = "name with a comma",
         .bytes = Buffer({good, Record(7, "", "a,b\0Av\0\0"s), good}),
         .records = 1},
        {.what = "all fine",
         .bytes = Buffer({good, Record(7, "", "n\0Av\0m\0N12345678\0"s), good}),
         .records = 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Error error = Read(c.bytes);
        EXPECT_EQ(ChainLength(error), c.records);
        // Every case that keeps a record starts with good, so the head must be that one, untouched
        // by the damage behind it.
        if (c.records != 0) {
            EXPECT_EQ(error.Code(), 7u);
            EXPECT_EQ(PlainText(error), u"ok");
        }
    }
}

TEST(SerializedErrorTest, ReadFieldsKeepTheirTypesAndTheFirstOfANameWins) {
    using namespace std::string_literals;
    // The fields are separate literals because a hex escape takes every hex digit after it: "\x80"
    // directly followed by the name "a" would be read as \x80a.
    const Error error = Read(Buffer({Record(9, "t\xC3\xA9xt",
                                            "n\0N\x01\x02\0\0\0\0\0\x80"s
                                            "a\0Aeight\0"s
                                            "w\0W\xE2\x82\xAC!\0"s
                                            "n\0Alater\0"s
                                            "\0"s)}));
    ASSERT_EQ(ChainLength(error), 1);
    EXPECT_EQ(PlainText(error), u"t\u00E9xt");
    EXPECT_STREQ(error.GetFieldList(), "n,a,w,n");
    // The value bytes 01 02 00 00 00 00 00 80 are read lowest first, and the set top bit must
    // survive.
    EXPECT_EQ(error.GetNumberField("n"), 0x8000000000000201ull);
    EXPECT_EQ(error.GetAStringField("n"), nullptr);  // the first "n" is a number
    EXPECT_STREQ(error.GetAStringField("a"), "eight");
    EXPECT_EQ(error.GetWStringField("a"), nullptr);
    EXPECT_EQ(error.GetNumberField("a"), 0u);
    EXPECT_EQ(std::u16string(error.GetWStringField("w")), u"\u20AC!");
    EXPECT_EQ(error.GetAStringField("w"), nullptr);
    EXPECT_EQ(error.GetNumberField("missing"), 0u);

    // Writing walks the name list: the second "n" repeats the first one's value.
    const Bytes rewritten = Buffer({Record(9, "t\xC3\xA9xt",
                                           "n\0N\x01\x02\0\0\0\0\0\x80"s
                                           "a\0Aeight\0"s
                                           "w\0W\xE2\x82\xAC!\0"s
                                           "n\0N\x01\x02\0\0\0\0\0\x80"s
                                           "\0"s)});
    EXPECT_EQ(ToBytes(error.Serialize()), rewritten);
}

// A kind of another layer with fields of each type; an empty name in its list
// is skipped by the writer.
class FieldsError final : public Common::ErrorRecord<FieldsError> {
  public:
    static Error Make() { return Error::FromNewRecord(Create(0, kOuterTag, 0x70001u)); }
    void GetText(std::u16string& out) const override { out = u"fields"; }
    std::uint64_t GetNumber(const char* name) const noexcept override {
        return std::strcmp(name, "Size") == 0 ? 0x1234 : 0;
    }
    const char* GetAString(const char* name) const noexcept override {
        return std::strcmp(name, "ErrorValue") == 0 ? "Fast" : nullptr;
    }
    const char16_t* GetWString(const char* name) const noexcept override {
        return std::strcmp(name, "Path") == 0 ? u"/tmp/\u00E9" : nullptr;
    }
    // No getter knows "Absent", so both typed lookups give null and the writer falls back to a
    // number, 0. "Path" and "ErrorValue" are found as strings and keep their own type letters.
    const char* GetFieldList() const noexcept override { return "ErrorValue,,Path,Size,Absent"; }

  private:
    friend ErrorRecord;
    FieldsError(const Common::LineTag& tag, unsigned code) noexcept : ErrorRecord(tag, code) {}
};

TEST(SerializedErrorTest, FieldsOfOtherKindsTravelWithTheirTypes) {
    using namespace std::string_literals;
    Error error = FieldsError::Make();
    error.AddSuberror(AbcWithErrno2());
    const std::string bytes = error.Serialize();
    // The format byte 1 is followed by code 0x70001 as 01 00 07 00.
    EXPECT_EQ(bytes.substr(0, 5), "\x01\x01\0\x07\0"s);
    EXPECT_EQ(bytes.substr(13, 7), "fields\0"s);
    const std::string fields =
        "ErrorValue\0AFast\0"s
        "Path\0W/tmp/\xC3\xA9\0"s
        "Size\0N\x34\x12\0\0\0\0\0\0"s
        "Absent\0N\0\0\0\0\0\0\0\0"s
        "\0"s;
    // Offset 20 is 1 format byte + 4 code + 8 tag + 7 for "fields" and its NUL.
    EXPECT_EQ(bytes.substr(20, fields.size()), fields);

    const Error read = Error::Deserialize(bytes.data(), bytes.size());
    ASSERT_EQ(ChainLength(read), 3);
    EXPECT_STREQ(read.GetFieldList(), "ErrorValue,Path,Size,Absent");
    EXPECT_STREQ(read.GetAStringField("ErrorValue"), "Fast");
    EXPECT_EQ(std::u16string(read.GetWStringField("Path")), u"/tmp/\u00E9");
    EXPECT_EQ(read.GetNumberField("Size"), 0x1234u);
    EXPECT_EQ(read.GetNumberField("Absent"), 0u);
    EXPECT_EQ(read.Serialize(), bytes);
}

TEST(SerializedErrorTest, CopiedReadRecordKeepsItsTextAndFields) {
    // The outer error is a temporary that is gone after this line; the reference held by read
    // keeps the cause alive.
    Error read = Read(kAbcWithErrno2).Suberror();
    const Error copy = read;
    read.AddSuberror(Error(kOuterTag, 5));  // shared head: the record is copied
    EXPECT_EQ(read.Suberror().Code(), 5u);
    EXPECT_FALSE(copy.Suberror());
    EXPECT_STREQ(read.GetFieldList(), "code");
    EXPECT_EQ(read.GetNumberField("code"), 2u);
    EXPECT_EQ(read.GetLineTag().value, kCauseTag.value);
}

TEST(SerializedErrorTest, SurrogatePairTravelsAsTwoThreeByteForms) {
    using namespace std::string_literals;
    const Error error(kOuterTag, 3, u"a\U0001F600");
    const std::string bytes = error.Serialize();
    // U+1F600 is the pair D83D DE00, and each half is encoded on its own: ED A0 BD and ED B8 80,
    // where standard UTF-8 would use one four-byte form. The two NULs end the text and the fields.
    EXPECT_EQ(bytes.substr(13), "a\xED\xA0\xBD\xED\xB8\x80"s + '\0' + '\0');
    const Error read = Error::Deserialize(bytes.data(), bytes.size());
    EXPECT_EQ(PlainText(read), std::u16string({u'a', 0xD83D, 0xDE00}));
}

// Random damage of a chain with every kind of content: reading never fails or
// reads out of bounds, and what was read writes and reads back unchanged.
TEST(SerializedErrorTest, RandomDamageNeverBreaksTheReader) {
    Error source = FieldsError::Make();
    source.AddSuberror(Error(kOuterTag, 6, u"w\u20AC\U0001F600").AddSuberror(AbcWithErrno2()));
    const Bytes clean = ToBytes(source.Serialize());

    // The fixed seed makes a failing round repeatable.
    std::mt19937 random(20240601);
    for (int round = 0; round < 5000; ++round) {
        Bytes damaged = clean;
        const int flips = 1 + static_cast<int>(random() % 4);
        for (int i = 0; i < flips; ++i) {
            const std::size_t at = random() % damaged.size();
            // One write in eight is forced to 0, since NULs end texts, names and field lists and
            // so move the record borders.
            damaged[at] = static_cast<unsigned char>(random() % 8 == 0 ? 0 : random());
        }
        // About one round in four also cuts the buffer, anywhere from empty to full length.
        const std::size_t size =
            random() % 4 == 0 ? random() % (damaged.size() + 1) : damaged.size();

        const Error read = Read(damaged, size);
        // Code 4, tag 8, text NUL 1 and end byte 1 make 14. The bound leaves out the format byte,
        // so it is slightly loose: 28 bytes allow 2 here.
        EXPECT_LE(ChainLength(read), static_cast<int>(size / 14));  // 14: the smallest record
        const std::string once = read.Serialize();
        const Error again = Error::Deserialize(once.data(), once.size());
        // The comparison is with the first rewrite, not the damaged input, because writing
        // normalizes: a repeated name, for example, gets the first one's value.
        ASSERT_EQ(again.Serialize(), once) << "round " << round;
    }
}

}  // namespace
