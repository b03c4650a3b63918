// The container file system's own storage as the selective restore reads it:
// a magic directory's index (each record, its name and link string checked
// against the bytes held) and the copy-on-write path of a magic link.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "platform/agent/last_error.h"
#include "plugins/QXABackupCompat91/client/linux/ve_fs_cow.h"
#include "plugins/QXABackupCompat91/client/linux/ve_fs_index.h"
#include "plugins/QXABackupCompat91/client/linux/ve_fs_index_format.h"

namespace {

namespace dirindex = QXA::Jqr91::VeFs::dirindex;
using QXA::Jqr91::VeFs::DirectoryIndex;

// Stores value least significant byte first, as the index holds its numbers. A write past the end
// grows the buffer with zeros first, so a call at bytes.size() appends and any other call
// overwrites in place.
void PutU32(std::vector<std::uint8_t>& bytes, std::size_t at, std::uint32_t value) {
    if (bytes.size() < at + 4)
        bytes.resize(at + 4);
    for (int i = 0; i < 4; ++i)
        bytes[at + i] = static_cast<std::uint8_t>(value >> (8 * i));
}

// The defaults make a plain record of type 8 with no flags and no link, so a test names just the
// fields it is about. A record ends the index only if a test sets kFlagLast itself.
struct Record {
    std::uint8_t type = 8;
    std::uint8_t flags = 0;
    std::string name;
    std::uint32_t length = 0;  // 0: header plus name
    std::uint32_t link = 0;    // offset of a link string, 0 for none
};

// An index: header, the records from offset 8, then `tail` appended as is.
std::vector<std::uint8_t> MakeIndex(const std::vector<Record>& records, std::uint32_t start = 8) {
    // The zeroed header puts the first record at offset 8, which the tests use as the base when
    // they patch that record's fields. A different `start` changes just the header field; the
    // records stay where they are.
    std::vector<std::uint8_t> bytes(8, 0);
    PutU32(bytes, dirindex::kStartOffset, start);
    for (const Record& r : records) {
        const std::size_t at = bytes.size();
        // The length written may be a lie: a non-zero r.length goes into the record unchecked,
        // which is how a too short record is made.
        const std::uint32_t length =
            r.length != 0 ? r.length : static_cast<std::uint32_t>(dirindex::kNameOffset + r.name.size());
        // Sized by the larger of the real and the claimed length. With a claim of 15 the whole
        // name still fits, so the copy below stays inside the buffer; a longer claim leaves zeros
        // after the name.
        bytes.resize(at + std::max<std::size_t>(dirindex::kNameOffset + r.name.size(), length), 0);
        bytes[at + dirindex::kTypeOffset] = r.type;
        bytes[at + dirindex::kFlagsOffset] = r.flags;
        // The name length is a 16-bit field, low byte first; a name of 300 bytes would be stored
        // as 0x2c, 0x01.
        bytes[at + dirindex::kNameLengthOffset] = static_cast<std::uint8_t>(r.name.size());
        bytes[at + dirindex::kNameLengthOffset + 1] = static_cast<std::uint8_t>(r.name.size() >> 8);
        PutU32(bytes, at + dirindex::kRecordLengthOffset, length);
        // The link field counts from the start of the index, not from the record. Link strings
        // follow the records, so their offsets are known only later and tests patch this field
        // afterwards.
        PutU32(bytes, at + dirindex::kLinkOffsetOffset, r.link);
        std::memcpy(bytes.data() + at + dirindex::kNameOffset, r.name.data(), r.name.size());
    }
    return bytes;
}

// Appends a link string; returns its offset.
std::uint32_t AddLink(std::vector<std::uint8_t>& bytes, const std::string& text) {
    // The offset must be taken before anything is appended. The string is a 4-byte length and then
    // the text without a terminator: "/etc" takes 8 bytes.
    const auto at = static_cast<std::uint32_t>(bytes.size());
    PutU32(bytes, at, static_cast<std::uint32_t>(text.size()));
    bytes.insert(bytes.end(), text.begin(), text.end());
    return at;
}

struct Read {
    int type;
    std::string name;
    std::string target;
};

// Every record up to the first -1, and the last-error text after it.
std::vector<Read> ReadAll(const std::vector<std::uint8_t>& bytes, std::string* error, std::size_t size) {
    // readNext returns -1 both at the end and on a failure, so the last-error text is what tells
    // them apart. It is cleared here, or a message from an earlier case would count as this one's.
    QXL::setErrorMessage("%s", "");
    DirectoryIndex index(bytes.data(), size);
    std::vector<Read> out;
    for (;;) {
        Read r{};
        r.type = index.readNext(r.name, r.target);
        if (r.type < 0)
            break;
        out.push_back(r);
        // A reader that never moved on would otherwise loop forever; this way the test fails on
        // its count instead.
        if (out.size() > 1000)
            break;
    }
    *error = QXL::getErrorMessage();
    return out;
}

// Shorthand for an index whose size is that of its buffer.
std::vector<Read> ReadAll(const std::vector<std::uint8_t>& bytes, std::string* error) {
    return ReadAll(bytes, error, bytes.size());
}

// Three records, as a magic directory holds them: a link into the template
// area, a record the restore skips (type 4) and a last one without a link.
std::vector<std::uint8_t> ThreeRecords(std::uint8_t last_flags = dirindex::kFlagLast) {
    auto bytes = MakeIndex({{.type = 8, .name = "hosts"},
                            {.type = 4, .name = "skip"},
                            {.type = 10, .flags = last_flags, .name = "plain"}});
    // The link string is the folder alone. The reader joins it with the record's name, so "/etc"
    // and "hosts" give "/etc/hosts".
    const std::uint32_t link = AddLink(bytes, "/etc");
    PutU32(bytes, 8 + dirindex::kLinkOffsetOffset, link);
    return bytes;
}

TEST(DirectoryIndexTest, ReadsRecordsWithTargetsTypesAndAnEmptyTargetForNoLink) {
    std::string error;
    const auto read = ReadAll(ThreeRecords(), &error);
    ASSERT_EQ(read.size(), 3u);
    EXPECT_EQ(read[0].type, 8);
    EXPECT_EQ(read[0].name, "hosts");
    EXPECT_EQ(read[0].target, "/etc/hosts");
    // The reader hands out type 4 like any other record; leaving it out is up to its caller.
    EXPECT_EQ(read[1].type, 4);
    EXPECT_EQ(read[2].name, "plain");
    EXPECT_EQ(read[2].target, "");
    EXPECT_EQ(error, "") << "the end of an index is no failure";
}

// The second record is well formed, so it is the flag that stops the walk, and it does so without
// an error text.
TEST(DirectoryIndexTest, TheRecordFlaggedLastEndsTheIndexEvenWithBytesAfterIt) {
    auto bytes = MakeIndex({{.flags = dirindex::kFlagLast, .name = "a"}, {.name = "after"}});
    std::string error;
    const auto read = ReadAll(bytes, &error);
    ASSERT_EQ(read.size(), 1u);
    EXPECT_EQ(read[0].name, "a");
    EXPECT_EQ(error, "");
}

// Each case: an index and what reading it gives; the records before a broken
// one are read, and the reader never reads past `size`.
struct IndexCase {
    const char* what;
    std::vector<std::uint8_t> bytes;
    std::size_t size = static_cast<std::size_t>(-1);  // -1: all of bytes
    std::size_t records = 0;
    // An empty text means that the walk ends quietly, as at a normal end.
    const char* error = "";
};

// Takes the bytes by value, so the caller's index stays whole for the next case.
std::vector<std::uint8_t> WithU32(std::vector<std::uint8_t> bytes, std::size_t at, std::uint32_t value) {
    PutU32(bytes, at, value);
    return bytes;
}

// Three outcomes: a start at or past the end, or a header too short, is an empty index without an
// error; a record length that is too small is "Truncated"; an offset, name or length that leaves
// the index is "Broken".
std::vector<IndexCase> IndexCases() {
    const auto one = MakeIndex({{.name = "x"}});
    const std::size_t link_at = 8 + dirindex::kLinkOffsetOffset;
    // One case sets this field to 0xfffffff8. Added to the record's offset 8 in 32 bits, that
    // gives 0, which would pass a plain check against the size.
    const std::size_t length_at = 8 + dirindex::kRecordLengthOffset;
    // Serves two cases: whole, its string claims 1000 bytes where 4 follow; cut to one.size() + 2,
    // it holds just 2 of the 4 bytes of the string's length.
    std::vector<std::uint8_t> long_link = one;
    const std::uint32_t link = AddLink(long_link, "/dir");
    PutU32(long_link, link, 1000);  // the link string's length runs past the end
    PutU32(long_link, link_at, link);
    auto big_name = one;
    // The low byte alone changes, so the record claims a name of 255 bytes where 1 is held.
    big_name[8 + dirindex::kNameLengthOffset] = 0xff;  // the name runs past the end
    auto third_broken = MakeIndex({{.name = "a"}, {.name = "b"}, {.name = "c", .length = 15}});
    return {
        {.what = "start at the size", .bytes = WithU32(one, dirindex::kStartOffset, one.size())},
        {.what = "start beyond the size", .bytes = WithU32(one, dirindex::kStartOffset, 0xffffffffu)},
        {.what = "header under 8 bytes", .bytes = {0, 0, 0, 0, 8, 0, 0}},
        {.what = "nothing at all", .bytes = {}},
        {.what = "record length 15", .bytes = WithU32(one, length_at, 15), .error = "Truncated dirindex..."},
        {.what = "record length 0", .bytes = WithU32(one, length_at, 0), .error = "Truncated dirindex..."},
        {.what = "link offset equal to the start", .bytes = WithU32(one, link_at, 8), .error = "Broken dirindex"},
        {.what = "link offset below the start", .bytes = WithU32(one, link_at, 4), .error = "Broken dirindex"},
        {.what = "link offset above the size", .bytes = WithU32(one, link_at, 1000), .error = "Broken dirindex"},
        {.what = "link offset at the size", .bytes = WithU32(one, link_at, one.size()), .error = "Broken dirindex"},
        {.what = "link length past the end", .bytes = long_link, .error = "Broken dirindex"},
        {.what = "name past the end", .bytes = big_name, .error = "Broken dirindex"},
        {.what = "record length past the end", .bytes = WithU32(one, length_at, 64), .error = "Broken dirindex"},
        {.what = "record length crossing 2^32", .bytes = WithU32(one, length_at, 0xfffffff8u),
         .error = "Broken dirindex"},
        {.what = "record header cut by the size", .bytes = one, .size = 20, .error = "Broken dirindex"},
        {.what = "link string beyond the bytes held", .bytes = long_link, .size = one.size() + 2,
         .error = "Broken dirindex"},
        {.what = "broken at record 3", .bytes = third_broken, .records = 2, .error = "Truncated dirindex..."},
    };
}

TEST(DirectoryIndexTest, BrokenOrEmptyIndexesEndTheWalkWithTheirText) {
    for (const IndexCase& c : IndexCases()) {
        SCOPED_TRACE(c.what);
        // Held in a buffer of its exact size, so that ASan sees any read past it.
        const std::size_t size = c.size == static_cast<std::size_t>(-1) ? c.bytes.size() : c.size;
        // The smaller of the two sizes keeps the copy inside c.bytes. For the header cut at 20,
        // just the first 20 bytes are held.
        std::vector<std::uint8_t> held(c.bytes.begin(), c.bytes.begin() + std::min(size, c.bytes.size()));
        std::string error;
        EXPECT_EQ(ReadAll(held, &error).size(), c.records);
        EXPECT_EQ(error, c.error);
    }
}

// Calls readNext directly, since ReadAll stops at the first -1 and could not show what a further
// call does.
TEST(DirectoryIndexTest, AFailureDoesNotMoveTheReaderOn) {
    auto bytes = MakeIndex({{.name = "a"}, {.name = "b", .length = 15}, {.name = "c"}});
    DirectoryIndex index(bytes.data(), bytes.size());
    std::string name, target;
    EXPECT_EQ(index.readNext(name, target), 8);
    EXPECT_EQ(index.readNext(name, target), -1);
    EXPECT_EQ(index.readNext(name, target), -1) << "the record after a broken one is never reached";
    // The failed calls left the caller's name as the last good record set it.
    EXPECT_EQ(name, "a");
}

TEST(ReadIndexBytesTest, ReadsAsDataArrivesAndRefusesMoreThan16MiB) {
    const std::string data(100000, 'i');
    struct Case {
        const char* what;
        // The limit applies to this claim, not to what arrives: exactly 16 MiB passes though 10
        // bytes come, one more is refused. As a signed number 2^63 would be negative and slip
        // under an upper limit.
        std::uint64_t claimed;
        std::size_t available;  // what the archive really gives
        bool fails;
        std::size_t read;
    } const cases[] = {
        {.what = "the claimed size", .claimed = 100000, .available = 100000, .fails = false, .read = 100000},
        {.what = "less than claimed is kept", .claimed = 100000, .available = 70000, .fails = false, .read = 70000},
        {.what = "no more than claimed", .claimed = 5000, .available = 100000, .fails = false, .read = 5000},
        {.what = "16 MiB is held", .claimed = dirindex::kMaxIndexSize, .available = 10, .fails = false, .read = 10},
        {.what = "above 16 MiB is refused", .claimed = dirindex::kMaxIndexSize + 1, .available = 10, .fails = true,
         .read = 0},
        {.what = "a claim of 2^63", .claimed = 1ull << 63, .available = 10, .fails = true, .read = 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::size_t given = 0;
        std::size_t calls = 0;
        auto read = [&](void* to, std::size_t count) -> long {
            ++calls;
            // At most 4096 bytes a call, so the function has to loop: 100000 bytes take 25 calls
            // with data. Once `available` is used up this gives 0, the end of the data.
            const std::size_t n = std::min({count, c.available - given, std::size_t{4096}});
            std::memcpy(to, data.data() + given, n);
            given += n;
            return static_cast<long>(n);
        };
        std::vector<std::uint8_t> bytes;
        QXL::setErrorMessage("%s", "");
        const int rc = QXA::Jqr91::VeFs::readIndexBytes(c.claimed, read, "/var/dir", &bytes);
        EXPECT_EQ(rc, c.fails ? -1 : 0);
        EXPECT_EQ(bytes.size(), c.read);
        if (c.fails) {
            EXPECT_STREQ(QXL::getErrorMessage(), "Unable to read magic directory index: /var/dir");
            EXPECT_EQ(calls, 0u) << "a refused claim reads nothing";
        }
    }
}

TEST(ReadIndexBytesTest, AFailedReadGivesTheTextAndNoBytes) {
    int calls = 0;
    // The first call reports all it was asked for without filling the buffer, the second fails.
    // This needs a claim larger than one call asks for, hence 200000. What the first call
    // delivered must not be handed out.
    auto read = [&](void*, std::size_t count) -> long { return ++calls == 1 ? static_cast<long>(count) : -1; };
    std::vector<std::uint8_t> bytes;
    EXPECT_EQ(QXA::Jqr91::VeFs::readIndexBytes(200000, read, "/d", &bytes), -1);
    EXPECT_TRUE(bytes.empty());
    EXPECT_STREQ(QXL::getErrorMessage(), "Unable to read magic directory index: /d");
}

// The last component "root" is replaced by "cow" and the MD5 of the target's text. Doubled
// slashes, "/./" and a trailing slash are dropped first, so different spellings of a root give the
// same path.
TEST(CowPathTest, NamesTheTargetsDigestBesideTheRootAndRefusesARootWithoutIt) {
    // md5("/etc/hosts") and md5("") are the published digests of those texts.
    struct Case {
        const char* root;
        const char* target;
        // A refusal is the positive EINVAL here, not the -1 that readIndexBytes returns.
        int rc;
        const char* path;
    } const cases[] = {
        {.root = "/vz/private/101/fs/root", .target = "/etc/hosts", .rc = 0,
         .path = "/vz/private/101/fs/cow/ad942c725cd0cae65ca4c63717ec464c"},
        {.root = "/vz/private/101/fs/root", .target = "", .rc = 0,
         .path = "/vz/private/101/fs/cow/d41d8cd98f00b204e9800998ecf8427e"},
        {.root = "/vz//private/./101/fs/root/", .target = "", .rc = 0,
         .path = "/vz/private/101/fs/cow/d41d8cd98f00b204e9800998ecf8427e"},
        {.root = "/vz/private/101/fs", .target = "/etc/hosts", .rc = EINVAL, .path = "unchanged"},
        {.root = "", .target = "", .rc = EINVAL, .path = "unchanged"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.root);
        // Set anew for each case, so a refusal that wrote to the output would show.
        std::string out = "unchanged";
        EXPECT_EQ(QXA::Jqr91::VeFs::Core::getCOWPath(c.root, c.target, &out), c.rc);
        EXPECT_EQ(out, c.path);
    }
}

}  // namespace
