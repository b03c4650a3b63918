// Attributes and data of stored items, read from their streams.
#include "file/stored_item.h"

#include <gtest/gtest.h>

#include <ostream>

#include "file/backup_stream.h"
#include "file/ioctl_requests.h"
#include "memory_file.h"
#include "stream_support.h"

namespace file_test {
namespace {

using chunk_list = std::vector<std::pair<char, std::string>>;

// One stream and what must be read from it: chunks holds pairs of a kind and its bytes as
// hexadecimal text, which HexStream turns into a reader.
struct attributes_case {
    const char* name;
    chunk_list chunks;
    restore_file_attributes expected;
};

// Test names, not bytes, in the listing.
void PrintTo(const attributes_case& test, std::ostream* out) {
    *out << test.name;
}

// The first six parameters have the same type, so swapped arguments still compile; the order is
// DOS attributes, mode, owner, group, major, minor.
restore_file_attributes Attributes(std::uint32_t dos, std::uint32_t mode, std::uint32_t owner,
                                   std::uint32_t group, std::uint32_t major, std::uint32_t minor,
                                   std::int64_t time, std::u16string target) {
    restore_file_attributes made;
    made.dos_attributes = dos;
    made.unix_mode = mode;
    made.owner_id = owner;
    made.group_id = group;
    made.device_major = major;
    made.device_minor = minor;
    made.time = time;
    made.link_target = std::move(target);
    return made;
}

// What the DOS attributes, mode, owner and group hold when no chunk gave them. Device numbers and
// the time are 0 in that case, so for them a missing value and a stored 0 look alike.
constexpr std::uint32_t kNone = 0xFFFFFFFFu;

class AttributesTest : public ::testing::TestWithParam<attributes_case> {};

TEST_P(AttributesTest, FieldsFromTheAttributeChunks) {
    auto reader = HexStream(GetParam().chunks);
    const auto got = FillRestoreFileAttributes(reader.get());
    // Stops here on null, because the comparisons below go through the pointer.
    ASSERT_NE(got, nullptr);
    const restore_file_attributes& want = GetParam().expected;
    EXPECT_EQ(got->dos_attributes, want.dos_attributes);
    EXPECT_EQ(got->unix_mode, want.unix_mode);
    EXPECT_EQ(got->owner_id, want.owner_id);
    EXPECT_EQ(got->group_id, want.group_id);
    EXPECT_EQ(got->device_major, want.device_major);
    EXPECT_EQ(got->device_minor, want.device_minor);
    EXPECT_EQ(got->time, want.time);
    EXPECT_EQ(got->link_target, want.link_target);
}

// Numbers are little-endian: d2040000 is 0x04d2, or 1234. In "Complete" the time is 2, the second
// of the three in kind 5, and the DOS attributes stay 0x20 although a later kind 1 says 0x10. A
// kind 6 record starts with its own size: five 32-bit fields make 20 bytes (14000000), two device
// numbers make it 28 (1c000000). "LinkLongerThanItsRecord" has 26 bytes, so after the 20 and the
// 2-byte length only two units fit; the length of 9 is cut to those, "ab".
INSTANTIATE_TEST_SUITE_P(
    Streams, AttributesTest,
    ::testing::Values(
        // Kinds 1, 4, 5, 6: complete after kind 6, the later kind 1 is not read.
        attributes_case{
            .name = "Complete",
            .chunks = {{1, "20000000"},
                       {4, "616263"},
                       {5, "0100000000000000 0200000000000000 0300000000000000"},
                       {6, "1c000000 01000000 d2040000 2e160000 a0210000 05000000 07000000"},
                       {1, "10000000"}},
            .expected = Attributes(0x20, 0x21a0, 1234, 5678, 5, 7, 2, u"")},
        attributes_case{.name = "OnlyData",
                        .chunks = {{4, "616263"}},
                        .expected = Attributes(kNone, kNone, kNone, kNone, 0, 0, 0, u"")},
        attributes_case{.name = "LinkOfFiveUnits",
                        .chunks = {{6,
                                    "22000000 05000000 00000000 00000000 ffa10000"
                                    "0500 6100 6200 6300 6400 6500 0000"}},
                        .expected = Attributes(kNone, 0xa1ff, 0, 0, 0, 0, 0, u"abcde")},
        // The zero unit ends the target, whatever the length says: the view
        // shows the target the restore creates.
        attributes_case{
            .name = "LinkLengthDisagreesWithItsTerminator",
            .chunks = {{6, "1c000000 05000000 00000000 00000000 ffa10000 0100 6100 6200 0000"}},
            .expected = Attributes(kNone, 0xa1ff, 0, 0, 0, 0, 0, u"ab")},
        attributes_case{
            .name = "LinkLongerThanItsRecord",
            .chunks = {{6, "1a000000 05000000 00000000 00000000 ffa10000 0900 6100 6200"}},
            .expected = Attributes(kNone, 0xa1ff, 0, 0, 0, 0, 0, u"ab")},
        attributes_case{.name = "DeviceWithoutNumbers",
                        .chunks = {{6, "14000000 01000000 01000000 02000000 a0210000"}},
                        .expected = Attributes(kNone, 0x21a0, 1, 2, 0, 0, 0, u"")},
        attributes_case{.name = "RecordLargerThanAnyIsDropped",
                        .chunks = {{6, "ffffffff 00000000 01000000 02000000 a4810000"}},
                        .expected = Attributes(kNone, kNone, kNone, kNone, 0, 0, 0, u"")},
        attributes_case{.name = "ShortChunksLeaveDefaults",
                        .chunks = {{1, "2000"}, {5, "0100000000000000"}, {6, "14000000"}},
                        .expected = Attributes(kNone, kNone, kNone, kNone, 0, 0, 0, u"")}),
    [](const ::testing::TestParamInfo<attributes_case>& info) { return info.param.name; });

TEST(EmptyFileTest, EveryReadEndsAndOnlyZeroIsAPosition) {
    EmptyFile file;
    char byte;
    // Starts at 1 so that a Read which leaves the count untouched is noticed.
    unsigned got = 1;
    // Even a request for no bytes has to report the end of the file.
    file.Read(&byte, 0, got);
    EXPECT_EQ(got, 0u);
    EXPECT_EQ(file.GetError().Code(), FILE_EOF);
    EXPECT_EQ(file.Seek(0), 0);
    EXPECT_EQ(file.SeekEnd(0), 0);
    // The end-of-file error left by the read must be gone after the moves to 0, or a reader that
    // seeks back would still see a failure.
    EXPECT_TRUE(file.Good());
    // One past the only position is refused with the same error as a read.
    file.Seek(1);
    EXPECT_EQ(file.GetError().Code(), FILE_EOF);
    EXPECT_EQ(file.Size(), 0);
}

// A reader whose chunks give no random-access view of themselves.
class viewless_reader : public file_backup_reader {
  public:
    i_file* NextChunk(char& kind) override {
        if (done_) {
            return nullptr;
        }
        // Set with the first chunk, so the next call ends the stream with null.
        done_ = true;
        kind = 4;
        return new memory_file("abc");
    }

  private:
    bool done_ = false;
};

// Reads once from the current position, not from the start, and gives at most 64 bytes. The text
// is cut to the count that Read reports, so an empty file gives "".
std::string ReadAll(ri_file& file) {
    std::string bytes(64, '\0');
    unsigned got = 0;
    file.Read(bytes.data(), static_cast<unsigned>(bytes.size()), got);
    bytes.resize(got);
    return bytes;
}

TEST(BackupedFileReaderTest, TheFirstDataChunkOrAnEmptyFile) {
    // The kind 1 chunk has to be skipped, and the second kind 4 chunk ("xxx") must not be joined
    // to the first.
    auto plain = HexStream({{1, "00000000"}, {4, "616263"}, {4, "787878"}});
    auto view = CreateBackupedFileReader(plain.get(), 3);
    EXPECT_EQ(view->Size(), 3);
    EXPECT_EQ(ReadAll(*view), "abc");
    plain.reset();  // the view lives on its own
    // Going back and reading again after the reader is gone shows that the view does not depend on
    // it for its bytes.
    view->Seek(1);
    EXPECT_EQ(ReadAll(*view), "bc");

    // Windows records: one data record of 2 bytes in a file of 5 bytes.
    auto records = HexStream({{2, "01000000 00000000 0200000000000000 00000000 6869"}});
    // The 20-byte record header holds id 1, attributes 0, a 64-bit size of 2 and a name length of
    // 0; the data 6869 is "hi". Size gives the 5 passed in, while reading gives the two stored
    // bytes.
    auto data = CreateBackupedFileReader(records.get(), 5);
    EXPECT_EQ(data->Size(), 5);
    EXPECT_EQ(ReadAll(*data), "hi");

    // Two ways to have no usable data: a stream without a data chunk, and a data chunk that offers
    // no view. The list holds raw pointers because unique_ptr cannot be moved out of an
    // initializer list; owned takes each one over at the top of the loop.
    for (file_backup_reader* reader :
         {static_cast<file_backup_reader*>(HexStream({{1, "00000000"}}).release()),
          static_cast<file_backup_reader*>(new viewless_reader)}) {
        std::unique_ptr<file_backup_reader> owned(reader);
        auto empty = CreateBackupedFileReader(owned.get(), 3);
        ASSERT_NE(empty, nullptr);
        // The 3 passed in is not used here: an empty file has size 0.
        EXPECT_EQ(empty->Size(), 0);
        EXPECT_EQ(ReadAll(*empty), "");
        EXPECT_EQ(empty->GetError().Code(), FILE_EOF);
    }
}

// A chunk that answers GRIF with a separate view object. The view takes the
// chunk's place: it reads through the chunk and deletes it when it goes, so a
// requester that also deleted the chunk would free it twice.
class wrapped_chunk : public memory_file {
  public:
    using memory_file::memory_file;

    // Defined below chunk_view, since it creates one and needs the complete type.
    void IOCTL(ioctl_argument& request) override;
};

class chunk_view : public ri_file {
  public:
    explicit chunk_view(wrapped_chunk* chunk) : chunk_(chunk) {}
    // The view is the chunk's owner from the moment it is made.
    ~chunk_view() override { delete chunk_; }

    using i_file::Read;

    void Read(void* buffer, unsigned count, unsigned& got) override {
        chunk_->Read(buffer, count, got);
    }
    file_off_t Size() override { return chunk_->Size(); }
    file_off_t Seek(file_off_t position) override { return chunk_->Seek(position); }
    file_off_t SeekRel(file_off_t distance) override { return chunk_->SeekRel(distance); }
    file_off_t SeekEnd(file_off_t distance) override { return chunk_->SeekEnd(distance); }

  private:
    wrapped_chunk* chunk_;
};

void wrapped_chunk::IOCTL(ioctl_argument& request) {
    // Other requests keep the behaviour of a plain memory_file.
    if (request.tag != get_ri_file_ioctl::kTag) {
        memory_file::IOCTL(request);
        return;
    }
    auto& answer = static_cast<get_ri_file_ioctl&>(request);
    // Gives this chunk to the view. From here on, whoever holds answer.file controls the chunk's
    // lifetime and must not delete the chunk itself.
    answer.file = new chunk_view(this);
    answer.size = Size();
    ClearError();
}

// Hands out one wrapped chunk of the given kind.
class wrapping_reader : public file_backup_reader {
  public:
    wrapping_reader(char kind, std::string bytes) : kind_(kind), bytes_(std::move(bytes)) {}

    i_file* NextChunk(char& kind) override {
        if (done_) {
            return nullptr;
        }
        done_ = true;
        kind = kind_;
        return new wrapped_chunk(bytes_);
    }

  private:
    char kind_;
    std::string bytes_;
    bool done_ = false;
};

TEST(BackupedFileReaderTest, AViewOfAnotherObjectTakesTheChunksPlace) {
    // Both ways of reading data are covered: plain bytes, and a Windows record whose 20-byte
    // header must be taken off. Each has to end in the same "abc".
    struct {
        char kind;
        std::string bytes;
    } const cases[] = {
        {.kind = CHUNK_FILE_DATA, .bytes = "abc"},
        {.kind = CHUNK_BACKUP_STREAMS,
         .bytes = Hex("01000000 00000000 0300000000000000 00000000 616263")},
    };
    for (const auto& test : cases) {
        // Cast because a char would be printed as a character, which is unreadable for small kind
        // values.
        SCOPED_TRACE(static_cast<int>(test.kind));
        wrapping_reader reader(test.kind, test.bytes);
        std::unique_ptr<ri_file> view = CreateBackupedFileReader(&reader, 3);
        EXPECT_EQ(ReadAll(*view), "abc");
        // Deleting the view deletes the chunk once; ASan reports a second delete.
    }
}

}  // namespace
}  // namespace file_test
