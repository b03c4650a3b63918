// Which holder the factories make for which item, and what a folder holder
// tells about its own kind.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "processor/file/holder_factory.h"
#include "tests/processor/file/fake_dir.h"

namespace holder_test {
namespace {

using Processor::AutoRef;
using Processor::FileHolder;
using Processor::interface_cast;

// Asks whether the holder offers interface I. A refused cast gives an empty reference, and the one
// obtained on success is dropped again on return.
template <class I>
bool Answers(const AutoRef<FileHolder>& holder) {
    return static_cast<bool>(interface_cast<I>(holder));
}

// A root whose items have the types the factories tell apart.
struct TypedTree {
    // The body runs after all three members are initialized. Items added here are still seen
    // through dir, which shares the node.
    TypedTree() {
        for (const auto& [name, type] : items)
            node->Add(name, type);
    }
    // The number 127 is one below 128, the first value that the test of folder kinds further down
    // uses, so it checks the file side of that border.
    const std::vector<std::pair<std::u16string, file_type>> items = {
        {u"last-file-kind", static_cast<file_type>(127)},
        {u"folder", FILE_TYPE_DIRECTORY},
        {u"floppy", FILE_TYPE_FLOPPY},
        {u"unknown-device", FILE_TYPE_UNKNOWN_DEVICE},
        {u"drives", FILE_TYPE_MACHINE_ROOT},
    };
    // Must be declared before dir, whose initializer uses it.
    std::shared_ptr<FakeNode> node = std::make_shared<FakeNode>();
    FakeDir dir{node, u"/"};
};

TEST(HolderFactoryTest, TheListedTypeOfAnItemChoosesItsHolderClass) {
    const TypedTree tree;
    // A device is also readable as a folder, so the checks below treat kFolder and kDevice alike
    // for FolderRead and apart for FolderWrite and FileDevice.
    enum Kind { kFile, kFolder, kDevice };
    struct Case {
        const char16_t* name;
        Kind kind;
    };
    const Case cases[] = {
        {.name = u"last-file-kind", .kind = kFile},
        {.name = u"folder", .kind = kFolder},
        {.name = u"floppy", .kind = kDevice},
        {.name = u"unknown-device", .kind = kDevice},
        {.name = u"drives", .kind = kFolder},
        // Not listed at all: a file holder that finds nothing.
        {.name = u"not-there", .kind = kFile},
    };
    for (const Case& c : cases) {
        for (const bool writable : {false, true}) {
            SCOPED_TRACE(std::string(c.name, c.name + std::char_traits<char16_t>::length(c.name)) +
                         (writable ? " read-write" : " read-only"));
            // The cast selects the factory overload, and that alone decides whether the holder can
            // write; the directory and the name are the same in both cases.
            const AutoRef<FileHolder> holder =
                writable
                    ? Processor::CreateHolder(static_cast<const rio_dir*>(&tree.dir),
                                              NameId(c.name))
                    : Processor::CreateHolder(static_cast<const i_dir*>(&tree.dir), NameId(c.name));
            ASSERT_TRUE(holder);
            // For example, "floppy" opened read-write answers FolderRead and FileDevice but
            // neither FileWrite nor FolderWrite: a writable directory does not make a device
            // writable as a folder.
            EXPECT_EQ(Answers<Processor::FileRead>(holder), c.kind == kFile);
            EXPECT_EQ(Answers<Processor::FileWrite>(holder), c.kind == kFile && writable);
            EXPECT_EQ(Answers<Processor::FolderRead>(holder), c.kind != kFile);
            EXPECT_EQ(Answers<Processor::FileDevice>(holder), c.kind == kDevice);
            EXPECT_EQ(Answers<Processor::FolderWrite>(holder), c.kind == kFolder && writable);
            // Building a std::u16string on one side makes this compare text; two plain char16_t
            // pointers would be compared by address.
            EXPECT_EQ(holder->IsExist(), c.name != std::u16string(u"not-there"));
        }
    }
}

TEST(HolderFactoryTest, ARootHolderFollowsTheTreeKindAndTheFolderOwnEntry) {
    struct Case {
        const char* name;
        file_type ownType;
        bool listsItself;
        // What the holder made from a rio_dir should answer. The read-only and write-only holders
        // are derived from it in the checks below.
        bool read, write, device;
    };
    // The last two rows share a type and differ in whether the folder lists itself. The type is
    // learned from that entry, so without it a device root is taken for an ordinary, writable
    // folder.
    const Case cases[] = {
        {.name = "folder",
         .ownType = FILE_TYPE_DIRECTORY,
         .listsItself = true,
         .read = true,
         .write = true,
         .device = false},
        {.name = "device root",
         .ownType = FILE_TYPE_FIXED,
         .listsItself = true,
         .read = true,
         .write = false,
         .device = true},
        {.name = "no entry of its own",
         .ownType = FILE_TYPE_FIXED,
         .listsItself = false,
         .read = true,
         .write = true,
         .device = false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto node = std::make_shared<FakeNode>();
        node->type = c.ownType;
        node->listsItself = c.listsItself;
        const FakeDir dir(node, u"/");

        const AutoRef<FileHolder> readWrite =
            Processor::CreateRootHolder(static_cast<const rio_dir*>(&dir));
        EXPECT_EQ(Answers<Processor::FolderRead>(readWrite), c.read);
        EXPECT_EQ(Answers<Processor::FolderWrite>(readWrite), c.write);
        EXPECT_EQ(Answers<Processor::FileDevice>(readWrite), c.device);
        // A root holder has no holder above it, so its owner is empty.
        EXPECT_FALSE(readWrite->GetOwner());

        const AutoRef<FileHolder> readOnly =
            Processor::CreateRootHolder(static_cast<const i_dir*>(&dir));
        EXPECT_TRUE(Answers<Processor::FolderRead>(readOnly));
        EXPECT_FALSE(Answers<Processor::FolderWrite>(readOnly));
        EXPECT_EQ(Answers<Processor::FileDevice>(readOnly), c.device);

        // An o_dir cannot be listed, so the folder's type can't be learned. The result is
        // therefore the same in all three rows: a folder to write to, and no device even where the
        // own type is FILE_TYPE_FIXED.
        const AutoRef<FileHolder> writeOnly =
            Processor::CreateRootHolder(static_cast<const o_dir*>(&dir));
        EXPECT_TRUE(Answers<Processor::FolderWrite>(writeOnly));
        EXPECT_FALSE(Answers<Processor::FolderRead>(writeOnly));
        EXPECT_FALSE(Answers<Processor::FileDevice>(writeOnly));
    }
}

TEST(HolderFactoryTest, AFolderWithoutAnEntryOfItsOwnExistsNotButKeepsItsPath) {
    auto node = std::make_shared<FakeNode>();
    node->listsItself = false;
    const FakeDir dir(node, u"/mnt/");
    // The root holder is a temporary, and the reference obtained by the cast is what keeps it
    // alive for the rest of the test.
    const AutoRef<Processor::FolderRead> folder =
        interface_cast<Processor::FolderRead>(Processor::CreateRootHolder(&dir));
    ASSERT_TRUE(folder);
    // Existence and the kind questions depend on the folder's own entry, so without one they all
    // answer false.
    EXPECT_FALSE(folder->IsExist());
    EXPECT_FALSE(folder->IsDevice() || folder->IsDrivesRoot() || folder->IsNetRoot() ||
                 folder->IsNetHost() || folder->IsNetShare());
    // The path comes from the directory itself and is given back unchanged, with its final slash.
    EXPECT_EQ(folder->GetFullPath(), u"/mnt/");
    // A name can come just from the entry, so asking for it raises an error instead of returning
    // an empty string. The code is the one holder_query_test.cpp expects for kFileHolderNotExist.
    try {
        (void)folder->GetName();
        ADD_FAILURE() << "no exception";
    } catch (const Processor::FileHolderError& error) {
        EXPECT_EQ(error.Code(), 0x130002u);
    }
}

TEST(HolderFactoryTest, AFolderTellsItsKindFromItsOwnType) {
    struct Case {
        // Kept as a plain number so that the trace of a failing row shows it.
        int type;
        bool device = false;
        bool drives = false;
        bool netRoot = false;
        bool netHost = false;
        bool netShare = false;
    };
    // 129 and 137 are the two ends of the device range, nine values in all. 128 and 140 must
    // answer false to all five questions; 140 lies between two values that do have a question of
    // their own, so a check by range instead of by exact value would be caught.
    const Case cases[] = {
        {.type = 128},
        {.type = 129, .device = true},
        {.type = 137, .device = true},
        {.type = 138, .drives = true},
        {.type = 139, .netRoot = true},
        {.type = 140},
        {.type = 141, .netHost = true},
        {.type = 142, .netShare = true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type);
        auto node = std::make_shared<FakeNode>();
        node->type = static_cast<file_type>(c.type);
        const FakeDir dir(node, u"/");
        const AutoRef<Processor::FolderRead> folder = interface_cast<Processor::FolderRead>(
            Processor::CreateRootHolder(static_cast<const i_dir*>(&dir)));
        ASSERT_TRUE(folder);
        EXPECT_EQ(folder->IsDevice(), c.device);
        EXPECT_EQ(folder->IsDrivesRoot(), c.drives);
        EXPECT_EQ(folder->IsNetRoot(), c.netRoot);
        EXPECT_EQ(folder->IsNetHost(), c.netHost);
        EXPECT_EQ(folder->IsNetShare(), c.netShare);
    }
}

TEST(HolderFactoryTest, AListingGivesAHolderOfTheRightKindPerItem) {
    auto node = std::make_shared<FakeNode>();
    // Three of these are special files or links and still get file holders; just the folder and
    // the CD drive are listed as folders.
    node->Add(u"file", FILE_TYPE_REGULAR);
    node->Add(u"chr", FILE_TYPE_CHAR_DEVICE);
    node->Add(u"blk", FILE_TYPE_BLOCK_DEVICE);
    node->Add(u"link", FILE_TYPE_SYMLINK);
    node->Add(u"folder", FILE_TYPE_DIRECTORY);
    node->Add(u"cd", FILE_TYPE_CDROM);
    FakeDir dir(node, u"/");
    const AutoRef<Processor::FolderRead> root =
        interface_cast<Processor::FolderRead>(Processor::CreateRootHolder(&dir));
    ASSERT_TRUE(root);

    std::vector<std::u16string> seen;
    // The listing is walked once without a filter and once with the root holder itself as the
    // filter; both must give the same items in the same order.
    for (const Processor::Interface* filter :
         {static_cast<Processor::Interface*>(nullptr), static_cast<Processor::Interface*>(root)}) {
        seen.clear();
        const std::unique_ptr<Processor::InterfaceIterator> items = root->GetIterator(filter);
        for (; items->valid(); items->next()) {
            // If this call did step back, the loop would see an item again and the comparison of
            // seen would fail.
            items->prev();  // the listing only goes forward
            // The cast is made on the iterator and yields the holder of the item it currently
            // stands on.
            const AutoRef<FileHolder> holder = interface_cast<FileHolder>(items.get());
            ASSERT_TRUE(holder);
            const std::u16string name(holder->GetName().view());
            seen.push_back(name);
            // The CD drive reads as a folder but is not writable as one, which is why FolderWrite
            // is expected for "folder" alone although the directory is writable.
            const bool folder = name == u"folder" || name == u"cd";
            EXPECT_EQ(Answers<Processor::FileRead>(holder), !folder);
            EXPECT_EQ(Answers<Processor::FolderWrite>(holder), name == u"folder");
            const AutoRef<Processor::FileDevice> device =
                interface_cast<Processor::FileDevice>(holder);
            EXPECT_EQ(static_cast<bool>(device), name == u"cd");
            if (device) {
                EXPECT_TRUE(device->IsCDROM());
                EXPECT_FALSE(device->IsFixed() || device->IsCDRW() || device->IsUnknown());
            }
            EXPECT_EQ(holder->IsLink(), name == u"link");
        }
        // The items come in the order in which they were added, not sorted.
        EXPECT_EQ(seen, (std::vector<std::u16string>{u"file", u"chr", u"blk", u"link", u"folder",
                                                     u"cd"}));
    }

    auto empty = std::make_shared<FakeNode>();
    FakeDir emptyDir(empty, u"/");
    const AutoRef<Processor::FolderRead> emptyFolder =
        interface_cast<Processor::FolderRead>(Processor::CreateRootHolder(&emptyDir));
    EXPECT_FALSE(emptyFolder->GetIterator(nullptr)->valid());
    EXPECT_FALSE(emptyFolder->HasSubitems());
    EXPECT_TRUE(root->HasSubitems());
}

// Directories that cannot be copied, and folders that do not open, give no
// holder rather than one without its directories.
TEST(HolderFactoryTest, NoHolderWithoutItsDirectories) {
    auto node = std::make_shared<FakeNode>();
    // Add returns the new child, so the flag applies to "shut" and not to the root.
    node->Add(u"shut", FILE_TYPE_DIRECTORY).opens = false;
    node->Add(u"file", FILE_TYPE_REGULAR);
    FakeDir dir(node, u"/");

    // A folder holder needs the folder's own directory. It cannot be opened here, so the factory
    // returns an empty reference.
    EXPECT_FALSE(Processor::CreateHolder(static_cast<const rio_dir*>(&dir), NameId(u"shut")));
    // A bare nullptr would fit several overloads, so the casts name the one that is meant.
    EXPECT_FALSE(Processor::CreateRootHolder(static_cast<const i_dir*>(nullptr)));
    EXPECT_FALSE(Processor::CreateRootHolder(static_cast<const o_dir*>(nullptr)));
    EXPECT_FALSE(Processor::CreateHolder(static_cast<const i_dir*>(nullptr), NameId(u"file")));

    // The listing passes over what it cannot reach.
    const AutoRef<Processor::FolderRead> root =
        interface_cast<Processor::FolderRead>(Processor::CreateRootHolder(&dir));
    // "shut" comes first. The iterator stays valid there but Current is empty, so a caller must
    // test Current as well and not take valid as a promise of a holder. After the end both say no.
    const std::unique_ptr<Processor::InterfaceIterator> items = root->GetIterator(nullptr);
    ASSERT_TRUE(items->valid());
    EXPECT_FALSE(items->Current());
    items->next();
    EXPECT_TRUE(items->Current());
    items->next();
    EXPECT_FALSE(items->valid());
    EXPECT_FALSE(items->Current());

    // A directory whose copy fails: no holder at all, and nothing to list.
    node->opens = false;
    EXPECT_FALSE(Processor::CreateRootHolder(static_cast<const rio_dir*>(&dir)));
    EXPECT_FALSE(Processor::CreateHolder(static_cast<const i_dir*>(&dir), NameId(u"file")));
    EXPECT_FALSE(root->GetIterator(nullptr)->valid());
}

}  // namespace
}  // namespace holder_test
