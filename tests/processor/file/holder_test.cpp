// File and folder holders over the local tree: what they tell about their
// items, and what they do to them.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

#include "file/dir_iterator.h"
#include "file/identifier.h"
#include "file/unix/posix_dir.h"
#include "processor/file/holder_factory.h"
#include "tests/file/unix/temp_tree.h"
#include "tests/processor/file/fake_dir.h"

namespace holder_test {
namespace {

using file_test::TempTree;
using Processor::AutoRef;
using Processor::FileHolder;
using Processor::interface_cast;
using Processor::String;

// The code of what call throws, 0 when it throws nothing.
unsigned ThrownCode(const std::function<void()>& call) {
    // Only FileHolderError is turned into a code. Any other exception leaves the function and
    // makes the calling test fail, so a 0 means that the call really returned.
    try {
        call();
    } catch (const Processor::FileHolderError& error) {
        return error.Code();
    }
    return 0;
}

// Each test starts with its own tree: a.txt with five bytes, and the folder sub holding b.txt.
// Sizes, texts and item counts expected below rest on exactly this content, so a file added here
// also changes the count of the listing test.
class HolderTest : public ::testing::Test {
  protected:
    void SetUp() override {
        tree.WriteFile("a.txt", "hello");
        tree.MakeDir("sub");
        tree.WriteFile("sub/b.txt", "bee");
    }

    // The holder of a listed item of the tree's folder (or of a sub-folder).
    AutoRef<FileHolder> Item(const std::string& name, const std::string& in = "") {
        // The folder object, the iterator and the identifier all die when Item returns. The tests
        // go on using the holder, so they rely on it keeping what it needs by itself.
        const std::unique_ptr<posix_dir> folder = tree.Dir(in);
        const std::unique_ptr<i_dir::iterator> entry(folder->GetIterator(U16(name).c_str()));
        // No iterator gives a null holder. Many callers dereference the result at once, so they
        // have to name an item that is in the tree.
        if (!entry)
            return nullptr;
        const std::unique_ptr<file_identifier> id(entry->GetIdentifier());
        // The cast selects the overload for a folder that can be read and written. That is why
        // these holders answer FileWrite and FolderWrite as well as the reading interfaces.
        return Processor::CreateHolder(static_cast<const rio_dir*>(folder.get()), *id);
    }

    TempTree tree;
    // Has to be declared after tree: members are initialised in order of declaration, and this one
    // is made from tree.
    const std::unique_ptr<posix_dir> dir = tree.Dir();
};

// The holder is made while the file exists and asked after the file is gone. The answers therefore
// have to come from the folder at the time of the call, not from values kept at creation.
TEST_F(HolderTest, AGoneItemIsNotThereAndItsGettersSaySo) {
    const AutoRef<FileHolder> holder = Item("a.txt");
    ASSERT_TRUE(holder);
    EXPECT_TRUE(holder->IsExist());
    ASSERT_EQ(::unlink((tree / "a.txt").c_str()), 0);

    EXPECT_FALSE(holder->IsExist());
    // Unlike IsExist, which answers false, these have no value to give for a missing item and
    // throw. Rename belongs to the list because it needs the item too.
    const std::function<void()> getters[] = {
        [&] { (void)holder->GetName(); },
        [&] { (void)holder->GetDisplayName(); },
        [&] { (void)holder->GetFullPath(); },
        [&] { (void)holder->GetSize(); },
        [&] { (void)holder->IsHidden(); },
        [&] { (void)holder->IsLink(); },
        [&] { (void)holder->CreationTime(); },
        [&] { (void)holder->ModificationTime(); },
        [&] { (void)holder->AccessTime(); },
        [&] { interface_cast<Processor::FileWrite>(holder)->Rename(u"b.txt"); },
    };
    for (const auto& getter : getters)
        EXPECT_EQ(ThrownCode(getter), 0x130002u);

    // Reading is not reported by an exception. OpenRead on the missing file returns quietly, and
    // the Read after it does nothing, so got keeps its starting value 77.
    const AutoRef<Processor::FileRead> file = interface_cast<Processor::FileRead>(holder);
    file->OpenRead(false);
    char buffer[4];
    unsigned got = 77;
    file->Read(buffer, sizeof buffer, got);
    EXPECT_EQ(got, 77u);
    // Its folder is still there to be asked.
    EXPECT_TRUE(holder->GetOwner());
}

// A folder's path ends with the separator and a file's does not, so a file's path is its folder's
// path with the name put behind it.
TEST_F(HolderTest, FullPathsAreTheFolderPathAndTheName) {
    const std::string base = tree.Path();
    EXPECT_EQ(Item("a.txt")->GetFullPath(), String(U16(base + "/a.txt")));
    EXPECT_EQ(Item("b.txt", "sub")->GetFullPath(), String(U16(base + "/sub/b.txt")));
    EXPECT_EQ(Item("sub")->GetFullPath(), String(U16(base + "/sub/")));

    posix_dir systemRoot("/");
    EXPECT_EQ(Processor::CreateRootHolder(&systemRoot)->GetFullPath(), String(u"/"));
    // A file at the root of a tree: the root's path is the separator alone.
    auto node = std::make_shared<FakeNode>();
    // The fake folder's path is already "/", so the expected result is "/a.txt" and not "//a.txt".
    node->Add(u"a.txt", FILE_TYPE_REGULAR);
    const FakeDir fakeRoot(node, u"/");
    EXPECT_EQ(Processor::CreateHolder(&fakeRoot, NameId(u"a.txt"))->GetFullPath(),
              String(u"/a.txt"));
}

TEST_F(HolderTest, TheOwnerOfAFileIsARootHolderOfItsFolder) {
    // A root holder knows its name but has no owner of its own. The same folder reached as a
    // listed item of its parent does have one, as the last check shows.
    const AutoRef<FileHolder> owner = Item("b.txt", "sub")->GetOwner();
    ASSERT_TRUE(interface_cast<Processor::FolderRead>(owner));
    EXPECT_EQ(owner->GetName(), String(u"sub"));
    EXPECT_FALSE(owner->GetOwner());
    EXPECT_TRUE(Item("sub")->GetOwner());
}

TEST_F(HolderTest, TimesAreTheListedMillisecondsAndLinksAreTold) {
    // utimensat takes the access time first and the modification time second. 1'600'000'000 s and
    // 250'000'000 ns become 1'600'000'000'250 ms, a whole number that a double holds exactly.
    const timespec times[2] = {{1'600'000'000, 250'000'000}, {1'700'000'000, 123'000'000}};
    ASSERT_EQ(::utimensat(AT_FDCWD, (tree / "a.txt").c_str(), times, 0), 0);
    const AutoRef<FileHolder> holder = Item("a.txt");
    EXPECT_EQ(static_cast<double>(holder->ModificationTime()), 1'700'000'000'123.0);
    EXPECT_EQ(static_cast<double>(holder->AccessTime()), 1'600'000'000'250.0);
    EXPECT_EQ(holder->GetSize(), 5);
    EXPECT_FALSE(holder->IsLink());

    // The link leads to a regular file, so a holder that looked through the link would answer
    // false here.
    tree.MakeLink("link", "a.txt");
    EXPECT_TRUE(Item("link")->IsLink());
}

TEST_F(HolderTest, AFileHolderWritesAndReadsThroughTheFileItOpenedLast) {
    const AutoRef<FileHolder> holder = Item("a.txt");
    const AutoRef<Processor::FileWrite> writer = interface_cast<Processor::FileWrite>(holder);
    const AutoRef<Processor::FileRead> reader = interface_cast<Processor::FileRead>(holder);
    ASSERT_TRUE(writer && reader);

    // Nothing open: nothing happens, and the counts are left alone.
    unsigned count = 9;
    char buffer[8] = {};
    writer->Write("xy", 2, count);
    reader->Read(buffer, 2, count);
    EXPECT_EQ(count, 9u);

    // Opening with false keeps the old content: "HE" and "L" replace the first three of five bytes
    // and "lo" stays, which gives "HELlo". The second Write goes on where the first ended.
    writer->OpenWrite(false);
    writer->Write("HE", 2);
    writer->Write("L", 1, count);
    // The count is that of the last call alone, 1, and not the 3 bytes written since the file was
    // opened.
    EXPECT_EQ(count, 1u);
    // A second open replaces the first: reading starts again at the beginning.
    reader->OpenRead(false);
    reader->Read(buffer, 5, count);
    EXPECT_EQ(count, 5u);
    EXPECT_EQ(std::string(buffer, 5), "HELlo");
    EXPECT_EQ(tree.ReadFile("a.txt"), "HELlo");
}

TEST_F(HolderTest, RenamingMovesTheHolderOnlyWhenTheItemOfTheNewNameIsThere) {
    const AutoRef<Processor::FileWrite> file = interface_cast<Processor::FileWrite>(Item("a.txt"));
    // After a successful rename the same holder answers for the new name, so callers need not look
    // the item up again.
    file->Rename(u"c.txt");
    EXPECT_EQ(file->GetName(), String(u"c.txt"));
    EXPECT_EQ(tree.ReadFile("c.txt"), "hello");

    // Refused: the holder stays on its item.
    file->Rename(u"missing/d.txt");
    // The folder "missing" does not exist, so the move fails. No exception tells the caller; the
    // unchanged name does.
    EXPECT_EQ(file->GetName(), String(u"c.txt"));
    EXPECT_TRUE(file->IsExist());

    const AutoRef<Processor::FolderWrite> folder =
        interface_cast<Processor::FolderWrite>(Item("sub"));
    ASSERT_TRUE(folder);
    folder->Rename(u"renamed");
    EXPECT_EQ(folder->GetName(), String(u"renamed"));
    EXPECT_EQ(folder->GetFullPath(), String(U16(tree.Path() + "/renamed/")));
    folder->Rename(u"missing/deeper");
    EXPECT_EQ(folder->GetName(), String(u"renamed"));
    EXPECT_TRUE(folder->IsExist());

    // A root folder holder has no folder to rename itself in.
    const AutoRef<Processor::FolderWrite> root = interface_cast<Processor::FolderWrite>(
        Processor::CreateRootHolder(tree.Dir("renamed").get()));
    // The posix_dir given to CreateRootHolder was a temporary and is gone by now, so the holder
    // must not depend on it. The call neither throws nor renames.
    root->Rename(u"other");
    EXPECT_EQ(::access((tree / "renamed").c_str(), F_OK), 0);
}

TEST_F(HolderTest, GetFolderForFileGivesTheHoldingFolderAndMovesThePath) {
    tree.MakeDir("a");
    tree.MakeDir("a/b");
    tree.WriteFile("a/b/c.txt", "c");
    const AutoRef<Processor::FolderRead> root =
        interface_cast<Processor::FolderRead>(Processor::CreateRootHolder(dir.get()));

    // GetFolderForFile moves the caller's pointer along this array, from "a/b/c.txt" by four units
    // to "c.txt". The array has to live as long as rest is used.
    const char16_t path[] = u"a/b/c.txt";
    const file_char_t* rest = path;
    const AutoRef<FileHolder> folder = root->GetFolderForFile(rest);
    ASSERT_TRUE(folder);
    EXPECT_EQ(std::u16string(rest), u"c.txt");
    EXPECT_EQ(folder->GetFullPath(), String(U16(tree.Path() + "/a/b/")));
    // The folder is two levels below root, yet it comes back as a root holder, without an owner.
    EXPECT_FALSE(folder->GetOwner());

    const char16_t plain[] = u"a.txt";
    rest = plain;
    const AutoRef<FileHolder> same = root->GetFolderForFile(rest);
    // This compares addresses, not texts: without a separator in the path the pointer must not
    // move at all, and the folder is the one that was asked.
    EXPECT_EQ(rest, plain);
    EXPECT_EQ(same->GetFullPath(), root->GetFullPath());
}

TEST_F(HolderTest, CreateFolderMakesOrReusesASubfolderAndHandsOutAWriteOnlyHolder) {
    const AutoRef<Processor::FolderWrite> root =
        interface_cast<Processor::FolderWrite>(Processor::CreateRootHolder(dir.get()));
    const AutoRef<FileHolder> made = root->CreateFolder(u"new");
    ASSERT_TRUE(made);
    EXPECT_TRUE(S_ISDIR(tree.LStat("new").st_mode));
    // The new folder can be filled through the holder but not asked about itself. The code differs
    // from the 0x130002 of a missing item.
    EXPECT_EQ(ThrownCode([&] { (void)made->GetName(); }), 0x130001u);

    // An existing folder is used as it is: what is made in it lands there.
    const AutoRef<Processor::FolderWrite> existing =
        interface_cast<Processor::FolderWrite>(root->CreateFolder(u"sub"));
    ASSERT_TRUE(existing);
    EXPECT_TRUE(existing->CreateFolder(u"inner"));
    EXPECT_TRUE(S_ISDIR(tree.LStat("sub/inner").st_mode));
    EXPECT_EQ(tree.ReadFile("sub/b.txt"), "bee");
}

TEST_F(HolderTest, AWriteOnlyHolderKnowsNothingOfItsItems) {
    // The folder on disk could be read as well. Passing it as o_dir is what limits the holder, so
    // the choice of overload decides what it can tell.
    const std::unique_ptr<o_dir> sub(static_cast<o_dir*>(dir.get())->OpenDirO(u"sub"));
    const AutoRef<FileHolder> holder =
        Processor::CreateHolder(static_cast<const o_dir*>(dir.get()), sub.get());
    ASSERT_TRUE(holder);
    // Even IsExist throws here, while for a missing item it returns false. Code that accepts both
    // kinds of holder has to expect this.
    const std::function<void()> getters[] = {
        [&] { (void)holder->GetName(); },
        [&] { (void)holder->GetDisplayName(); },
        [&] { (void)holder->GetFullPath(); },
        [&] { (void)holder->GetSize(); },
        [&] { (void)holder->IsExist(); },
        [&] { (void)holder->IsLink(); },
        [&] { (void)holder->IsHidden(); },
        [&] { (void)holder->CreationTime(); },
        [&] { (void)holder->ModificationTime(); },
        [&] { (void)holder->AccessTime(); },
        [&] { (void)interface_cast<Processor::FolderWrite>(holder)->GetIterator(nullptr); },
    };
    for (const auto& getter : getters)
        EXPECT_EQ(ThrownCode(getter), 0x130001u);

    const AutoRef<FileHolder> owner = holder->GetOwner();
    ASSERT_TRUE(interface_cast<Processor::FolderWrite>(owner));
    EXPECT_FALSE(owner->GetOwner());
    // Equal is false even for the holder and itself, so it cannot be used to find a write-only
    // holder again.
    EXPECT_FALSE(holder->Equal(holder));
}

TEST_F(HolderTest, AListingGivesEveryItemOnceAndEndsOnAGoneFolder) {
    tree.MakeLink("link", "a.txt");
    ASSERT_EQ(::mkfifo((tree / "fifo").c_str(), 0644), 0);
    const AutoRef<Processor::FolderRead> root =
        interface_cast<Processor::FolderRead>(Processor::CreateRootHolder(dir.get()));
    int files = 0;
    int folders = 0;
    // The listing does not go down into sub: b.txt would otherwise raise the count of files to 4.
    // A link and a fifo count as files because only directories give folder holders.
    for (const std::unique_ptr<Processor::InterfaceIterator> items = root->GetIterator(nullptr);
         items->valid(); items->next()) {
        const AutoRef<FileHolder> holder = interface_cast<FileHolder>(items.get());
        ASSERT_TRUE(holder);
        if (interface_cast<Processor::FileWrite>(holder))
            ++files;
        if (interface_cast<Processor::FolderWrite>(holder))
            ++folders;
    }
    EXPECT_EQ(files, 3);  // a.txt, link, fifo
    EXPECT_EQ(folders, 1);
    EXPECT_GT(root->GetTotalSize(), 0);

    tree.MakeDir("empty");
    const AutoRef<Processor::FolderRead> empty =
        interface_cast<Processor::FolderRead>(Item("empty"));
    ASSERT_EQ(::rmdir((tree / "empty").c_str()), 0);
    // A folder that has gone still gives an iterator object, already at its end, so a loop over it
    // needs no null check.
    EXPECT_FALSE(empty->GetIterator(nullptr)->valid());
    EXPECT_FALSE(empty->IsExist());
}

}  // namespace
}  // namespace holder_test
