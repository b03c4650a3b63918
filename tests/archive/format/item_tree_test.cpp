// The item tree: the stored item record of every version, the tree's shape on
// disk, copies, hard links, names, and trees that are damaged or crafted.
#include <gtest/gtest.h>

#include <cstring>

#include "archive/format/file_name.h"
#include "archive/format/format.h"
#include "archive/format/item_tree.h"
#include "file/ioctl_requests.h"
#include "tests/archive/support/archive_test_support.h"

namespace {

using namespace archive_test;
using Archive::ComplexOffset;
using Archive::Version;
using Archive::Header::Item;
using Archive::Header::Slot;

// Checks item trees against records spelled out by hand, in both directions: trees built in memory
// are saved and compared as bytes, and hand-made bytes are read back and compared field by field.
// A string sink collects what Save writes, while ReadTree and the reading constructors take their
// input from a chunk. Later tests copy trees, join names, take security data from an iterator and
// feed in broken bytes. A tree owns its items through unique pointers, so the raw pointers
// InsertItem returns are good only while the root lives.
std::unique_ptr<Item> MakeItem(const char16_t* name, file_type type = FILE_TYPE_REGULAR,
                               std::int64_t size = 0) {
    return std::make_unique<Item>(name, u"", 0, 0, ComplexOffset(), type, size, Item::NEW, 0, 0);
}

// The stored form serves twice: to compare two trees without walking them, and as the input for
// reading a tree back.
std::string Saved(const Slot& slot) {
    StringSink sink;
    slot.Save(&sink);
    return sink.Bytes();
}

// An item record of the 3.5 form without children.
std::string Record35(const std::u16string& name, const std::u16string& display,
                     std::int64_t zstream, std::int64_t unpacked, const std::string& security) {
    // The order is the stored one: child count, name, display name, time, check value, stream
    // offset, unpacked offset, size, type, status, inode id 3, archiver id. The caller passes the
    // security part whole, its presence byte included.
    return U32(0) + Str(name) + Str(display) + I64(1234567) + U32(0xABCDEF01) + I64(zstream) +
           I64(unpacked) + I64(42) + U32(FILE_TYPE_REGULAR) + U32(Item::CHANGED) + U32(3) +
           Ansi("ar") + security;
}

TEST(ItemRecords, CurrentFormByteForByte) {
    // The 9 given here appears nowhere in the expected bytes: the 3.5 form does not store it.
    Item item(u"name", u"shown", 1234567, 0xABCDEF01, ComplexOffset(4096, 17), FILE_TYPE_REGULAR,
              42, Item::CHANGED, 9, 0);
    item.SetInodeId(3);
    item.SetArchiverId("ar");
    // Security data is a presence byte, a 32-bit length and then the bytes. The item gets it by
    // reading that form from a chunk and must write the same form back.
    auto security = Chunk(U8(1) + U32(2) + "\x01\x02");
    item.SetRawSecurityInfo(Archive::RawSecurityInfo(*security));

    StringSink sink;
    item.Save(&sink);
    EXPECT_EQ(sink.Bytes(), Record35(u"name", u"shown", 4096, 17, U8(1) + U32(2) + "\x01\x02"));

    StringSink empty;
    Item().Save(&empty);
    // With empty names, no archiver id and no security data, nothing of variable length is left,
    // so the record is exactly the fixed size.
    EXPECT_EQ(empty.Bytes().size(), Archive::kItemFixedSize);
}

TEST(ItemRecords, ChildrenComeBeforeTheirFolder) {
    Slot root;
    Item* folder = root.InsertItem(MakeItem(u"dir", FILE_TYPE_DIRECTORY));
    folder->InsertItem(MakeItem(u"a"));
    folder->InsertItem(MakeItem(u"b"));

    const std::string bytes = Saved(root);
    StringSink a, b;
    folder->GetItems()[0]->Save(&a);
    folder->GetItems()[1]->Save(&b);
    // The first count is the root's, one folder; the second already belongs to the folder's
    // record, which announces two children. Those follow at byte 8, and only after them the rest
    // of the folder's own fields.
    EXPECT_EQ(bytes.substr(0, 8), U32(1) + U32(2));
    EXPECT_EQ(bytes.substr(8, a.Bytes().size() + b.Bytes().size()), a.Bytes() + b.Bytes());
    // Ten bytes hold the name: a 4-byte length and three units of 2 bytes.
    EXPECT_EQ(bytes.substr(8 + a.Bytes().size() + b.Bytes().size(), 10), Str(u"dir"));
}

// One item record of version v without children: names a and shown, time 5,
// check value 6, stream offset 1000, the version's unpacked offset, size 7,
// type 0, status 1, and what the version stores behind.
struct OldRecord {
    Version version;
    std::string unpacked = {};  // the stored unpacked offset, if any
    std::string behind = {};    // spare, packed size, group, archiver id, security
    std::int64_t expectUnpacked = 0;
    std::int64_t expectPacked = 0;
    std::uint32_t expectInode = 0;
    std::string expectArchiver = {};
    bool expectSecurity = false;
};

TEST(ItemRecords, EveryVersionReadsFieldByField) {
    // Each case is a version whose stored form differs from the one before it: 1.3 has a packed
    // size, 1.4 also an inode id and an archiver id. 3.0 has no spare word and no packed size but
    // a 32-bit unpacked offset and security data, and 3.5 widens that offset to 64 bits.
    const OldRecord cases[] = {
        {.version = Version(1, 0), .behind = U32(0xDEAD)},
        {.version = Version(1, 3), .behind = U32(0xDEAD) + I64(200), .expectPacked = 200},
        {.version = Version(1, 4),
         .behind = U32(0xDEAD) + I64(200) + U32(9) + Ansi("zip"),
         .expectPacked = 200,
         .expectInode = 9,
         .expectArchiver = "zip"},
        {.version = Version(3, 0),
         .unpacked = U32(0xFFFFFFFF),
         .behind = U32(9) + Ansi("") + U8(1) + U32(1) + "S",
         .expectUnpacked = 4294967295,
         .expectInode = 9,
         .expectSecurity = true},
        {.version = Version(3, 5),
         .unpacked = I64(-1),
         .behind = U32(0) + Ansi("") + U8(0),
         .expectUnpacked = -1},
    };
    for (const OldRecord& c : cases) {
        SCOPED_TRACE(testing::Message() << c.version.GetMajor() << "." << c.version.GetMinor());
        const std::string record = U32(0) + Str(u"a") + Str(u"shown") + I64(5) + U32(6) +
                                   I64(1000) + c.unpacked + I64(7) + U32(0) + U32(1) + c.behind;
        // The count of 1 in front is the root slot's; the record's own leading 0 says that the
        // item has no children.
        auto chunk = Chunk(U32(1) + record);
        Common::Error error;
        const Slot root(nullptr, chunk.get(), c.version, error);
        ASSERT_EQ(error.Code(), 0u);
        ASSERT_EQ(root.GetItems().size(), 1u);
        const Item& item = *root.GetItems()[0];
        EXPECT_EQ(item.GetName(), u"a");
        EXPECT_EQ(item.GetDisplayName(), u"shown");
        EXPECT_EQ(item.GetModificationTime(), 5);
        EXPECT_EQ(item.GetModificationCrc(), 6u);
        // The 3.0 offset is unsigned: 0xFFFFFFFF must widen to 4294967295 and not to -1, which
        // only the 64-bit field of 3.5 can give.
        EXPECT_EQ(item.GetOffset(), ComplexOffset(1000, c.expectUnpacked));
        EXPECT_EQ(item.GetSizeOnDisk(), 7);
        EXPECT_EQ(item.GetStatus(), Item::NEW);
        EXPECT_EQ(item.GetPackedSize(), c.expectPacked);
        EXPECT_EQ(item.GetInodeId(), c.expectInode);
        EXPECT_EQ(item.GetArchiverId(), c.expectArchiver);
        EXPECT_EQ(item.GetRawSecurityInfo().IsValid(), c.expectSecurity);
        EXPECT_EQ(item.GetParent(), &root);
        // The reader must stop exactly at the record's end. A field skipped or read too wide at
        // the tail could leave every value above right and still put the next item out of step.
        EXPECT_EQ(chunk->Position(), chunk->Bytes().size());
    }
}

TEST(ItemRecords, MovingAnItemKeepsItsPackedSize) {
    // A 1.3 record read straight into an item, so no slot count stands in front. Its last two
    // fields are the spare word and the packed size, 200.
    auto chunk = Chunk(U32(0) + Str(u"a") + Str(u"") + I64(0) + U32(0) + I64(1000) + I64(0) +
                       U32(0) + U32(1) + U32(0) + I64(200));
    Common::Error error;
    Item item(nullptr, chunk.get(), Version(1, 3), error);
    ASSERT_EQ(error.Code(), 0u);
    EXPECT_EQ(item.GetPackedSize(), 200);
    // The packed size was stored on its own, so a new offset must neither clear it nor lead to
    // another value.
    item.SetOffset(ComplexOffset(5000, 0));
    EXPECT_EQ(item.GetPackedSize(), 200);
}

TEST(ItemRecords, AHardLinkStoresItsContentItemsOffset) {
    Slot root;
    Item* first = root.InsertItem(MakeItem(u"first"));
    first->GetOffsetStorage() = ComplexOffset(4096, 17);
    Item* link = root.InsertItem(MakeItem(u"link"));
    // The link gets an offset of its own that must not reach the disk: once a content item is set,
    // Save writes that item's offset instead. Had the link's own been written, 8192 and 3 would
    // come back below.
    link->GetOffsetStorage() = ComplexOffset(8192, 3);
    link->SetContentItem(first);

    auto chunk = Chunk(Saved(root));
    Common::Error error;
    std::unique_ptr<Archive::Header::Slot> read;
    error = Archive::Header::ReadTree(*chunk, Archive::kCurrentVersion, &read);
    ASSERT_NE(read, nullptr);
    EXPECT_EQ(read->GetItems()[1]->GetOffset(), ComplexOffset(4096, 17));
}

TEST(ItemTrees, RoundTripAndDeepCopy) {
    Slot root;
    Item* folder = root.InsertItem(MakeItem(u"/", FILE_TYPE_DIRECTORY, 0));
    Item* sub = folder->InsertItem(MakeItem(u"sub", FILE_TYPE_DIRECTORY, 0));
    for (const char16_t* name : {u"one", u"two", u"three"}) {
        Item* file = sub->InsertItem(MakeItem(name, FILE_TYPE_REGULAR, 10));
        file->SetPackedSize(5);
        file->SetInodeId(2);
        file->SetFlags(Item::FLAG_DATA_OUTSIDE, 0xFF);
    }
    sub->GetItems()[2]->SetContentItem(sub->GetItems()[0].get());
    // The count leaves out the slot it is asked of: five items below the root, four below the
    // folder. The size is three files of 10, as the folders hold 0.
    EXPECT_EQ(root.CalcItemsQuantity(), 5u);
    EXPECT_EQ(folder->CalcItemsQuantity(), 4u);
    EXPECT_EQ(root.CalcItemsSizeOnDisk(), 30);

    const std::unique_ptr<Item> copy = folder->Clone(true);
    const Item& three = *copy->GetItems()[0]->GetItems()[2];
    EXPECT_EQ(three.GetName(), u"three");
    // Parents in a copy must point into the copy, or they would dangle once the source tree is
    // gone.
    EXPECT_EQ(three.GetParent(), copy->GetItems()[0].get());
    EXPECT_TRUE(three.IsFlagsSetted(Item::FLAG_DATA_OUTSIDE));
    // Flags go along with a clone, but packed size, inode id and content item start empty. A
    // content pointer taken over as it is would lead back into the source tree.
    EXPECT_EQ(three.GetPackedSize(), 0);
    EXPECT_EQ(three.GetInodeId(), 0u);
    EXPECT_EQ(three.GetContentItem(), nullptr);

    // Without the marks that are not stored, the copy saves the same bytes.
    Slot copies;
    // The clone goes under a root of its own, so that both sides begin with the same count.
    copies.InsertItem(folder->Clone(true));
    // The source is brought to the state of a clone: no content item, inode ids 0. Its packed
    // sizes stay 5 against the copy's 0, so equal bytes also show that the current form does not
    // store them.
    sub->GetItems()[2]->SetContentItem(nullptr);
    for (const auto& file : sub->GetItems()) {
        file->SetInodeId(0);
    }
    EXPECT_EQ(Saved(copies), Saved(root));

    auto chunk = Chunk(Saved(root));
    Common::Error error;
    std::unique_ptr<Archive::Header::Slot> read;
    error = Archive::Header::ReadTree(*chunk, Archive::kCurrentVersion, &read);
    ASSERT_EQ(error.Code(), 0u);
    EXPECT_EQ(Saved(*read), Saved(root));
}

// Items read one after another share the reader's scratch strings, and a
// display name equal to the name is kept once: each item must still read back
// its own display name and archiver id, the empty ones included, and renaming
// either name must leave the other as it was.
TEST(ItemTrees, DisplayNamesAndArchiverIdsReadBackPerItem) {
    struct Case {
        const char16_t* name;
        const char16_t* display;
        const char* archiver;
    };
    // The order of the cases matters. Items without an archiver id follow items with one, so text
    // left in a shared string would show up in them. An empty display name beside a name that is
    // not empty must stay empty and not be taken for equal to it.
    const Case cases[] = {
        {.name = u"same", .display = u"same", .archiver = "ar"},
        {.name = u"other", .display = u"shown as other", .archiver = ""},
        {.name = u"blank", .display = u"", .archiver = "x"},
        {.name = u"", .display = u"", .archiver = ""},
        {.name = u"after.blank", .display = u"after.blank", .archiver = ""},
    };
    Slot root;
    for (const Case& c : cases) {
        auto item = std::make_unique<Item>(c.name, c.display, 0, 0, ComplexOffset(),
                                           FILE_TYPE_REGULAR, 0, Item::NEW, 0, 0);
        item->SetArchiverId(c.archiver);
        root.InsertItem(std::move(item));
    }
    auto chunk = Chunk(Saved(root));
    Common::Error error;
    std::unique_ptr<Archive::Header::Slot> read;
    error = Archive::Header::ReadTree(*chunk, Archive::kCurrentVersion, &read);
    ASSERT_EQ(error.Code(), 0u);
    ASSERT_EQ(read->GetItems().size(), std::size(cases));
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(i);
        const Item& item = *read->GetItems()[i];
        EXPECT_EQ(item.GetName(), cases[i].name);
        EXPECT_EQ(item.GetDisplayName(), cases[i].display);
        EXPECT_EQ(item.GetArchiverId(), cases[i].archiver);
    }
    EXPECT_EQ(Saved(*read), Saved(root));

    // The two names start out equal, so this rename must leave the old text behind as the display
    // name. Setting the display name to renamed makes them equal again, this time through the
    // setter, and the next rename must part them once more.
    Item& same = *read->GetItems()[0];
    same.SetName(u"renamed");
    EXPECT_EQ(same.GetDisplayName(), u"same");
    same.SetDisplayName(u"renamed");
    same.SetName(u"again");
    EXPECT_EQ(same.GetDisplayName(), u"renamed");
    same.SetDisplayName(u"again");
    EXPECT_EQ(same.GetDisplayName(), u"again");
    same.SetArchiverId("");
    EXPECT_EQ(same.GetArchiverId(), "");
}

TEST(ItemTrees, NamesMatchExactlyOrWithoutCase) {
    const auto item = MakeItem(u"README");
    EXPECT_FALSE(Item::CompareByNamePred(u"Readme")(item.get()));
    EXPECT_TRUE(Item::CompareByNamePred(u"README")(item.get()));
    EXPECT_TRUE(Item::CICompareByNamePred(u"Readme")(item.get()));
    // A mere prefix is no match.
    EXPECT_FALSE(Item::CICompareByNamePred(u"Readm")(item.get()));
    // The sharp s folds to two letters, so a name of six units equals one of seven: comparing
    // lengths first, or folding unit by unit, would break this.
    EXPECT_TRUE(Item::CICompareByNamePred(u"stra\u00DFe")(MakeItem(u"STRASSE").get()));
}

TEST(FileNames, JoinedWithTheArchiveSeparator) {
    using Archive::FileName;
    EXPECT_EQ(FileName(std::vector<std::u16string>{u"a", u"b", u"c"}).value(), u"a\\b\\c");
    EXPECT_EQ(FileName(std::vector<std::u16string>{}).value(), u"");
    // A separator already at the end of the left part is not doubled, a missing one is added, and
    // an empty left part gets none, so that the result does not begin with a backslash.
    EXPECT_EQ((FileName(u"a\\") + FileName(u"b")).value(), u"a\\b");
    EXPECT_EQ((FileName(u"a") + FileName(u"b")).value(), u"a\\b");
    EXPECT_EQ((FileName(u"") + FileName(u"b")).value(), u"b");
}

TEST(SecurityRecords, EmptyValidRecordKeepsItsFiveBytes) {
    // Present but empty differs from absent, which is stored as a single 0 byte. Validity
    // therefore follows the presence byte and not the length.
    auto chunk = Chunk(U8(1) + U32(0));
    const Archive::RawSecurityInfo info(*chunk);
    EXPECT_TRUE(info.IsValid());
    EXPECT_EQ(info.GetSize(), 0u);
    StringSink sink;
    info.Save(sink);
    EXPECT_EQ(sink.Bytes(), U8(1) + U32(0));
}

// An iterator that answers GRSQ with a fixed descriptor, or refuses it.
class SecurityIterator : public i_dir::iterator {
  public:
    explicit SecurityIterator(bool answers) : answers_(answers) {}
    void Next() override {}
    file_identifier* GetIdentifier() override { return nullptr; }
    const file_char_t* FileName() override { return u"item"; }
    file_off_t Size() override { return 0; }
    file_type FileType() override { return FILE_TYPE_REGULAR; }
    void IOCTL(ioctl_argument& request) override {
        if (!answers_ || request.tag != get_raw_security_ioctl::kTag) {
            // Other requests, and all of them when answers_ is false, fall through to the base
            // class, whose refusal the test below relies on.
            i_dir::iterator::IOCTL(request);
            return;
        }
        // The tag compared above is what makes this downcast valid.
        auto& security = static_cast<get_raw_security_ioctl&>(request);
        // Three bytes without a terminator: the size has to travel with the pointer.
        security.descriptor = new char[3]{'s', 'd', '!'};
        security.size = 3;
    }

  private:
    bool answers_;
};

TEST(SecurityRecords, TakenFromTheSourceIteratorOrLeftOut) {
    SecurityIterator answering(true);
    const Archive::RawSecurityInfo taken(answering);
    ASSERT_TRUE(taken.IsValid());
    get_raw_security_ioctl request;
    taken.InitIOCTL(request);
    ASSERT_EQ(request.size, 3u);
    EXPECT_EQ(std::string(request.descriptor, 3), "sd!");
    // The request gets a copy, not the record's own buffer; the test owns that copy and frees it
    // with delete[].
    EXPECT_NE(request.descriptor, taken.GetData());
    delete[] request.descriptor;

    // A refused request is dropped so that the walk goes on.
    SecurityIterator refusing(false);
    // Starts from a valid record, so the last check shows that a failed Reinit leaves the
    // descriptor it already held.
    Archive::RawSecurityInfo kept = taken;
    EXPECT_FALSE(kept.Reinit(refusing));
    EXPECT_TRUE(refusing.Good());
    EXPECT_TRUE(kept.IsValid());
}

// A chain of folders, each the only child of the one before: a few bytes a
// level, the shape a crafted tree uses to exhaust the stack.
std::string NestedTree(unsigned depth) {
    // Children are stored before their folder's fields, so each further level costs just one
    // 4-byte count: a depth of 200000 takes 800004 bytes. A reader has to go all the way down
    // before it meets a single name.
    std::string bytes = U32(1);
    for (unsigned i = 0; i < depth; ++i) {
        bytes += U32(1);
    }
    return bytes;  // the innermost count promises a child that never comes
}

TEST(ItemTrees, DamagedAndCraftedTreesAreReported) {
    // The record ends in its security presence byte, 0. Cases below cut that last byte off and put
    // another security part in its place.
    const std::string good = Record35(u"a", u"", 0, 0, U8(0));
    struct Case {
        const char* name;
        std::string bytes;
        Version version;
        unsigned error;
    };
    // The cases that claim 0xFFFFFFFF slots, units or bytes have at most one record behind the
    // claim, yet must end in an error code and not in an exception. In the version case the bytes
    // are good and only the version is refused.
    const Case cases[] = {
        {.name = "nested far beyond any path",
         .bytes = NestedTree(200000),
         .version = Archive::kCurrentVersion,
         .error = FILE_CORRUPTED},
        {.name = "last item half read",
         .bytes = U32(2) + good + good.substr(0, 30),
         .version = Archive::kCurrentVersion,
         .error = FILE_CORRUPTED},
        {.name = "fewer items than counted",
         .bytes = U32(3) + good + good,
         .version = Archive::kCurrentVersion,
         .error = FILE_CORRUPTED},
        {.name = "security presence byte 2",
         .bytes = U32(1) + good.substr(0, good.size() - 1) + U8(2),
         .version = Archive::kCurrentVersion,
         .error = FILE_CORRUPTED},
        {.name = "slot count of four billion",
         .bytes = U32(0xFFFFFFFF) + good,
         .version = Archive::kCurrentVersion,
         .error = FILE_CORRUPTED},
        {.name = "name of four billion units",
         .bytes = U32(1) + U32(0) + U32(0xFFFFFFFF) + "ab",
         .version = Archive::kCurrentVersion,
         .error = FILE_CORRUPTED},
        {.name = "security blob of four gigabytes",
         .bytes = U32(1) + good.substr(0, good.size() - 1) + U8(1) + U32(0xFFFFFFFF) + "x",
         .version = Archive::kCurrentVersion,
         .error = FILE_CORRUPTED},
        {.name = "version 3.6",
         .bytes = U32(1) + good,
         .version = Version(3, 6),
         .error = 0x170004},
    };
    for (const Case& c : cases) {
        auto chunk = Chunk(c.bytes);
        Common::Error error;
        std::unique_ptr<Archive::Header::Slot> tree;
        error = Archive::Header::ReadTree(*chunk, c.version, &tree);
        EXPECT_EQ(error.Code(), c.error) << c.name;
        // A failed read hands out no tree, not even where whole items were read before the damage.
        EXPECT_EQ(tree, nullptr) << c.name;
    }

    // The deepest tree a reader takes: as deep as a resolvable path can go.
    std::string deep = U32(1);
    for (unsigned i = 0; i < 2048; ++i) {
        deep += U32(1);
    }
    // The loop leaves 2049 counts of 1, the root's and one for each folder. The innermost folder
    // has no child, so its count becomes 0; with two folders the counts would be 1, 1, 0.
    deep.replace(deep.size() - 4, 4, U32(0));
    // A folder's record without its child count, which already stands in the run of counts above.
    // The tails close the folders from the innermost outwards, and being all alike they need no
    // order.
    const std::string tail = Str(u"d") + Str(u"") + I64(0) + U32(0) + I64(0) + I64(0) + I64(0) +
                             U32(FILE_TYPE_DIRECTORY) + U32(1) + U32(0) + Ansi("") + U8(0);
    for (unsigned i = 0; i < 2048; ++i) {
        deep += tail;
    }
    auto chunk = Chunk(deep);
    Common::Error error;
    std::unique_ptr<Archive::Header::Slot> tree;
    error = Archive::Header::ReadTree(*chunk, Archive::kCurrentVersion, &tree);
    ASSERT_EQ(error.Code(), 0u);
    // The root is not counted, so the 2048 folders are all there.
    EXPECT_EQ(tree->CalcItemsQuantity(), 2048u);
}

}  // namespace
