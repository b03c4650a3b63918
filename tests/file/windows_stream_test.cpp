// Windows backup-stream records in kind-2 chunks: restoring their file data,
// reading it at random, single records, extended attributes and owners.
#include "file/windows_stream.h"

#include <gtest/gtest.h>

#include <ostream>

#include "file/ioctl_requests.h"
#include "memory_file.h"
#include "stream_support.h"

namespace file_test {
namespace {

// One record as hexadecimal text: id, attributes, body size, name size, name, body.
std::string Record(unsigned id, unsigned attributes, const std::string& body_hex,
                   const std::string& name_hex = "") {
    // The two sizes count decoded bytes, not hexadecimal digits. The head takes 4 + 4 + 8 + 4 = 20
    // bytes, so Record(1, 0, "6869") is a head with body size 2 and name size 0, followed by the
    // two bytes.
    return HexU32(id) + HexU32(attributes) + HexI64(static_cast<long long>(Hex(body_hex).size())) +
           HexU32(static_cast<unsigned>(Hex(name_hex).size())) + name_hex + body_hex;
}
// A sparse block: its file offset, then the data.
std::string Sparse(long long offset, const std::string& data_hex) {
    // The offset is part of the body and counts in its size: four data bytes make a body of 8 + 4
    // = 12.
    return Record(9, 0, HexI64(offset) + data_hex);
}
// A record head that claims a body size it need not have.
std::string Head(unsigned id, unsigned long long body_size) {
    // The name size is 0, so whatever a test appends is taken as the start of the body.
    return HexU32(id) + HexU32(0) + HexI64(static_cast<long long>(body_size)) + HexU32(0);
}

struct restore_case {
    const char* name;
    std::string records;
    // This is 0 for success. FILE_CORRUPTED stands for records whose values contradict each other
    // or go out of range, and FILE_EOF for input that ends before a head or body is complete.
    unsigned expected;
    std::string contents;  // checked on success
};

// Test names, not bytes, in the listing.
void PrintTo(const restore_case& test, std::ostream* out) {
    *out << test.name;
}

class RestoreWindowsStreamTest : public ::testing::TestWithParam<restore_case> {};

TEST_P(RestoreWindowsStreamTest, FileDataFromTheRecords) {
    memory_file target;
    recording_callback callback;
    // The source is handed over to the restore, while the target and the callback stay with the
    // test and are examined afterwards.
    const file_error error = RestoreWindowsStream(
        std::make_unique<memory_file>(Hex(GetParam().records)), &target, &callback);
    ASSERT_EQ(error.Code(), GetParam().expected);
    if (error.Code() == 0) {
        EXPECT_EQ(target.Bytes(), GetParam().contents);
    }
}

// None of these bytes is zero, so data can be told from the zeros of a hole.
const std::string kFourBytes = "d1d2d3d4";

// The second block of TwoSparseBlocks starts at 65536, leaving 65532 zeros after the first four
// bytes; in TrailingHole an empty block only extends the length. Overlap fails because offset 2
// lies before the first block's end at 4. A sparse body of 4 bytes cannot hold its 8-byte offset.
// An offset of 1 << 63 is negative as a signed number, and RangeEndBeyondAnyPosition has a valid
// offset but an end above the signed maximum. HugeBodyWithoutItsBytes is merely cut short, so it
// gives FILE_EOF.
INSTANTIATE_TEST_SUITE_P(
    Records, RestoreWindowsStreamTest,
    ::testing::Values(restore_case{.name = "OneDataRecord",
                                   .records = Record(1, 0, "30313233343536373839"),
                                   .expected = 0,
                                   .contents = "0123456789"},
                      restore_case{.name = "TwoSparseBlocks",
                                   .records = Sparse(0, kFourBytes) + Sparse(0x10000, kFourBytes),
                                   .expected = 0,
                                   .contents = Hex(kFourBytes) + std::string(0x10000 - 4, '\0') +
                                               Hex(kFourBytes)},
                      restore_case{.name = "TrailingHole",
                                   .records = Sparse(0, kFourBytes) + Sparse(0x20000, ""),
                                   .expected = 0,
                                   .contents = Hex(kFourBytes) + std::string(0x20000 - 4, '\0')},
                      restore_case{.name = "NamedAndOtherRecordsArePassedOver",
                                   .records = Record(1, 0, "7878", "6100") + Record(2, 0, "0102") +
                                              Record(3, 2, "03") + Record(1, 0, "6f6b"),
                                   .expected = 0,
                                   .contents = "ok"},
                      restore_case{.name = "Overlap",
                                   .records = Sparse(0, kFourBytes) + Sparse(2, kFourBytes),
                                   .expected = FILE_CORRUPTED,
                                   .contents = ""},
                      restore_case{.name = "SparseBodyBelowItsOffset",
                                   .records = Record(9, 0, "01020304"),
                                   .expected = FILE_CORRUPTED,
                                   .contents = ""},
                      restore_case{.name = "OffsetBeyondAnyPosition",
                                   .records = Sparse(static_cast<long long>(1ULL << 63), ""),
                                   .expected = FILE_CORRUPTED,
                                   .contents = ""},
                      restore_case{.name = "RangeEndBeyondAnyPosition",
                                   .records = Head(9, 0xFFFFFFFFFFFFFFF0ULL) + HexI64(0x10),
                                   .expected = FILE_CORRUPTED,
                                   .contents = ""},
                      restore_case{.name = "HugeBodyWithoutItsBytes",
                                   .records = Head(1, 1ULL << 40) + "0102",
                                   .expected = FILE_EOF,
                                   .contents = ""},
                      restore_case{.name = "CutHead",
                                   .records = Record(1, 0, "61") + "01000000000000",
                                   .expected = FILE_EOF,
                                   .contents = ""}),
    [](const ::testing::TestParamInfo<restore_case>& info) { return info.param.name; });

TEST(RestoreWindowsStreamProgressTest, CallbackSeesTheBytes) {
    memory_file target;
    recording_callback callback;
    ASSERT_EQ(RestoreWindowsStream(std::make_unique<memory_file>(Hex(Record(1, 0, "0102030405"))),
                                   &target, &callback)
                  .Code(),
              0u);
    // Only the five body bytes are counted, not the 20 bytes of the record head.
    EXPECT_EQ(callback.processed, std::vector<long long>{5});
}

// The size comes from the caller and is not worked out from the records, so the same two blocks
// serve both for a matching size, 0x10000 + 4, and for one that the records do not reach.
std::unique_ptr<NTBackupStreamData> TwoBlocks(long long size) {
    return std::make_unique<NTBackupStreamData>(
        std::make_unique<memory_file>(Hex(Sparse(0, kFourBytes) + Sparse(0x10000, kFourBytes))),
        size, nullptr);
}

TEST(NTBackupStreamDataTest, RandomReadsWithHolesAsZeros) {
    auto data = TwoBlocks(0x10004);
    EXPECT_EQ(data->Size(), 0x10004);
    // Filling the buffer with a nonzero value shows that the zeros of a hole are really written
    // into it.
    unsigned char bytes[8] = {0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE};
    unsigned got = 0;
    // From 0xFFFE there are two bytes of hole and four of data before the end at 0x10004. A
    // request for 8 therefore returns 6 and is no error.
    data->Seek(0xFFFE);
    data->Read(bytes, sizeof bytes, got);
    ASSERT_EQ(got, 6u);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(bytes), 6),
              std::string(2, '\0') + Hex(kFourBytes));
    EXPECT_TRUE(data->Good());

    // Backwards: the records are read again from the first.
    data->Seek(0);
    data->Read(bytes, 4, got);
    ASSERT_EQ(got, 4u);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(bytes), 4), Hex(kFourBytes));

    // The position is 4 after the last read, so moving by -8 would lead to -4. The read that
    // follows delivers nothing.
    data->SeekRel(-8);
    data->Read(bytes, 1, got);
    EXPECT_EQ(got, 0u);
    EXPECT_EQ(data->GetError().Code(), FILE_SEEK_ERROR);
}

TEST(NTBackupStreamDataTest, RecordsThatEndBeforeTheSizeAreCorrupt) {
    auto data = TwoBlocks(0x20000);
    std::string bytes(0x20000, '\0');
    unsigned got = 0;
    // The data that exists is delivered before the damage is reported: 0x10004 bytes arrive, and
    // the error stands for the rest of the promised 0x20000.
    data->Read(bytes.data(), static_cast<unsigned>(bytes.size()), got);
    EXPECT_EQ(got, 0x10004u);
    EXPECT_EQ(data->GetError().Code(), FILE_CORRUPTED);

    // A head cut short is damage too (the restore calls it FILE_EOF).
    NTBackupStreamData cut(std::make_unique<memory_file>(Hex(Record(1, 0, "6869") + "0100000000")),
                           4, nullptr);
    cut.Read(bytes.data(), 4, got);
    EXPECT_EQ(got, 2u);
    EXPECT_EQ(cut.GetError().Code(), FILE_CORRUPTED);
}

// A reader over Windows records in several chunks.
std::unique_ptr<memory_backup_reader> Records(const std::vector<std::string>& chunks) {
    // Each string becomes a kind-2 chunk of its own, after one leading chunk of kind 1, so a
    // search for a record may have to cross chunks.
    std::vector<std::pair<char, std::string>> list = {{1, "00000000"}};
    for (const std::string& records : chunks) {
        list.emplace_back(2, records);
    }
    return HexStream(list);
}

TEST(ExtractStreamTest, FirstMatchingRecordInAnyChunk) {
    std::unique_ptr<char[]> data;
    unsigned size = 0;
    // The security record without the security bit does not match the mask.
    auto reader = Records({Record(3, 0, "6e6f") + Record(1, 0, "0102"), Record(3, 2, "796573")});
    // The last two arguments are the record id and the attribute bits it must have. The first
    // record has id 3 but attributes 0, so the match is the one in the second chunk.
    ASSERT_TRUE(ExtractStream(data, size, reader.get(), 3, 2));
    EXPECT_EQ(std::string(data.get(), size), "yes");

    auto none = Records({Record(1, 0, "0102")});
    EXPECT_FALSE(ExtractStream(data, size, none.get(), 2, 0));
    // The pointer still held "yes" from the call above, so a failed search must also clear the old
    // result.
    EXPECT_EQ(data, nullptr);

    // A body cut short: not found, but its length is told.
    auto cut = Records({Head(2, 10) + "0102"});
    EXPECT_FALSE(ExtractStream(data, size, cut.get(), 2, 0));
    EXPECT_EQ(size, 10u);
}

TEST(ExtractStreamTest, DamagedRecordsThrow) {
    std::unique_ptr<char[]> data;
    unsigned size = 0;
    // Returns the code of the thrown error, or 0 when the call returns normally, so a missing
    // exception fails the comparison.
    const auto thrown = [&](const std::string& records) {
        auto reader = Records({records});
        try {
            (void)ExtractStream(data, size, reader.get(), 2, 0);
        } catch (const file_error& error) {
            return error.Code();
        }
        return 0u;
    };
    EXPECT_EQ(thrown("0200000000"), unsigned{FILE_EOF});
    EXPECT_EQ(thrown(Head(2, 0xFFFFFFFFULL)), unsigned{FILE_CORRUPTED});
    // A wanted body of one byte more than 1 MiB is refused for its size. The size is judged before
    // the missing bytes are noticed, since otherwise the result would not be FILE_CORRUPTED.
    EXPECT_EQ(thrown(Head(2, (1ULL << 20) + 1)), unsigned{FILE_CORRUPTED});
    // This record is not the wanted one and has to be passed over, and running out of bytes there
    // throws. A wanted record with a short body returns false instead, as the test above shows.
    EXPECT_EQ(thrown(Head(1, 100) + "0102"), unsigned{FILE_EOF});
}

TEST(ExtendedAttributesTest, TheLastEntryReachesTheEnd) {
    // Entries at 0, 12 and 28 of a 40-byte list.
    std::string list(40, '\0');
    // Each entry begins with the distance to the next: 0 + 12 = 12, then 12 + 16 = 28. The entry
    // at 28 has distance 0, and the call replaces it with what is left of the list, 40 - 28 = 12,
    // leaving the others alone.
    list[0] = 12;
    list[12] = 16;
    ntfs::DoUglyUnhackExtendedAttributes(list.data(), 40);
    EXPECT_EQ(list[28], 12);
    EXPECT_EQ(list[0], 12);
    EXPECT_EQ(list[12], 16);

    std::string small = "\x05\x00\x00\x00\x00\x00\x00\x00";
    ntfs::DoUglyUnhackExtendedAttributes(small.data(), 8);
    EXPECT_EQ(small[0], 5);

    auto reader = Records({Record(2, 0, "0c000000 00000000 00000000 00000000 00000000 00000000")});
    get_raw_extended_attributes_ioctl request;
    ASSERT_TRUE(GetExtendedAttributesFromStream(reader.get(), &request));
    // The request hands out a plain pointer to an array that the caller must free. The 24-byte
    // list has entries at 0 and 12, so the last distance becomes 24 - 12 = 12.
    std::unique_ptr<char[]> owned(request.data);
    EXPECT_EQ(request.size, 24u);
    EXPECT_EQ(request.found, 1u);
    EXPECT_EQ(owned[12], 12);
    EXPECT_FALSE(GetExtendedAttributesFromStream(nullptr, &request));
}

TEST(SidTextTest, HexadecimalPartsWithoutLeadingZeros) {
    // After the revision and the count come six bytes of authority, highest byte first, then
    // sub-authorities of four bytes, lowest byte first. So 12000000 is 0x12 and prints as 12, not
    // as decimal 18, and 01020000 is 0x201. A zero part still prints one 0.
    const struct {
        std::string sid;
        std::u16string text;
    } cases[] = {
        {"01 01 000000000005 12000000", u"S-1-5-12"},
        {"01 02 000000000005 00000000 01020000", u"S-1-5-0-201"},
        {"01 00 000100000000", u"S-1-100000000"},
        {"01 01 000000000000 00000000", u"S-1-0-0"},
    };
    for (const auto& test : cases) {
        EXPECT_EQ(ConvertSidBinary2Text(Hex(test.sid).data()), test.text) << test.sid;
    }
    std::u16string text;
    // With false, a zero adds nothing and returns false; with true, the value is padded to eight
    // digits. The final text shows that the first call left no trace.
    EXPECT_FALSE(AddHexWithTrunk(text, 0, false));
    EXPECT_TRUE(AddHexWithTrunk(text, 0xAB, true));
    EXPECT_EQ(text, u"000000AB");
}

TEST(SidTextTest, OwnerFromTheSecurityDescriptor) {
    // Revision 1, control, owner at 20, group, SACL, DACL 0; then the SID.
    const std::string descriptor = "01 00 0480 14000000 00000000 00000000 00000000";
    auto reader = Records({Record(3, 2, descriptor + "01 01 000000000005 12000000")});
    EXPECT_EQ(FillRestoreFileAttributesFromStream(reader.get())->owner_sid, u"S-1-5-12");

    // A SID that claims more sub-authorities than the body holds.
    auto overlong = Records({Record(3, 2, descriptor + "01 09 000000000005 12000000")});
    // Nine sub-authorities would need 8 + 9 * 4 = 44 bytes, but only 12 follow the descriptor
    // head. The result is an object with an empty owner, the same as when there is no security
    // record.
    EXPECT_EQ(FillRestoreFileAttributesFromStream(overlong.get())->owner_sid, u"");
    auto without = Records({Record(1, 0, "00")});
    EXPECT_EQ(FillRestoreFileAttributesFromStream(without.get())->owner_sid, u"");
}

}  // namespace
}  // namespace file_test
