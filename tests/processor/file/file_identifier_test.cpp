// File identifiers, and the helpers that create folders and test paths.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "file/dir_iterator.h"
#include "file/unix/posix_dir.h"
#include "processor/file/directory_helpers.h"
#include "processor/file/file_identifier.h"
#include "tests/processor/file/fake_dir.h"
#include "tests/file/unix/temp_tree.h"
#include "tests/support/event_capture.h"

namespace holder_test {
namespace {

using file_test::TempTree;
using Processor::FileIdentifier;
using Processor::String;

// Stands on one name and gives no identifier for it.
class NameOnlyIterator : public i_dir::iterator {
  public:
    void Next() override {}
    file_identifier* GetIdentifier() override { return nullptr; }
    const file_char_t* FileName() override { return u"a.txt"; }
    file_off_t Size() override { return 0; }
    file_type FileType() override { return FILE_TYPE_REGULAR; }
};

// Makes one read of at most 64 bytes, enough for the five-byte contents used here. The string is
// built from the count in got, since the buffer gets no terminator.
std::string ReadAll(i_file& file) {
    char buffer[64];
    unsigned got = 0;
    file.Read(buffer, sizeof buffer, got);
    return std::string(buffer, got);
}

class FileIdentifierTest : public ::testing::Test {
  protected:
    // Runs after the members are built, so the tree already exists when a.txt is written into it.
    void SetUp() override { tree.WriteFile("a.txt", "alpha"); }

    // Must stay above dir, whose initializer calls tree.Dir(); members are initialized in the
    // order they are declared.
    TempTree tree;
    const std::unique_ptr<posix_dir> dir = tree.Dir();
};

TEST_F(FileIdentifierTest, AnItemNamedByNameOutlivesItsFileButOneNamedByIdentifierDoesNot) {
    const std::unique_ptr<i_dir::iterator> entry(dir->GetIterator(u"a.txt"));
    const FileIdentifier byIdentifier(static_cast<i_dir*>(dir.get()), entry.get());
    // Its GetIdentifier returns null, so the FileIdentifier built from it has just the name to go
    // by.
    NameOnlyIterator nameOnly;
    const FileIdentifier byName(static_cast<i_dir*>(dir.get()), &nameOnly);

    // While the file exists the two forms can't be told apart; the difference shows after the
    // unlink below.
    for (const FileIdentifier* id : {&byIdentifier, &byName}) {
        EXPECT_EQ(id->GetFileName(), String(u"a.txt"));
        const std::unique_ptr<i_file> file = id->OpenI();
        ASSERT_TRUE(file);
        EXPECT_EQ(ReadAll(*file), "alpha");
        EXPECT_NE(id->GetDir(), dir.get());  // a copy of its own
    }
    // Removing the file separates the two forms: byName still gives its stored name, while
    // byIdentifier has to find the name through the file and comes back empty.
    ASSERT_EQ(::unlink((tree / "a.txt").c_str()), 0);
    EXPECT_EQ(byName.GetFileName(), String(u"a.txt"));
    EXPECT_EQ(byIdentifier.GetFileName(), String());
    EXPECT_FALSE(FileIdentifier(byIdentifier).OpenI());
}

TEST_F(FileIdentifierTest, OnlyAReadWriteHandleWritesAndOnlyByNameItCreates) {
    // posix_dir converts to both i_dir and rio_dir, so the cast picks the constructor and with it
    // whether the handle may write.
    const FileIdentifier readOnly(static_cast<i_dir*>(dir.get()), String(u"new.txt"));
    EXPECT_FALSE(readOnly.GetRIODir());
    EXPECT_FALSE(readOnly.OpenO());
    EXPECT_FALSE(readOnly.Create());
    // A nonzero result means there is no such file, so the refused Create left nothing behind.
    EXPECT_NE(::access((tree / "new.txt").c_str(), F_OK), 0);

    const FileIdentifier readWrite(static_cast<rio_dir*>(dir.get()), String(u"new.txt"));
    ASSERT_TRUE(readWrite.GetRIODir());
    {
        // The inner scope destroys the output file before the content is read back.
        const std::unique_ptr<o_file> created = readWrite.Create();
        ASSERT_TRUE(created);
        created->Write("fresh", 5);
    }
    EXPECT_EQ(tree.ReadFile("new.txt"), "fresh");
    {
        // OpenO keeps the existing content: one byte written at the start turns "fresh" into
        // "Fresh". Opening through a copy shows that copying keeps the write access.
        const std::unique_ptr<o_file> opened = FileIdentifier(readWrite).OpenO();
        ASSERT_TRUE(opened);
        opened->Write("F", 1);
    }
    EXPECT_EQ(tree.ReadFile("new.txt"), "Fresh");

    const std::unique_ptr<i_dir::iterator> entry(dir->GetIterator(u"a.txt"));
    const std::unique_ptr<file_identifier> id(entry->GetIdentifier());
    const FileIdentifier byIdentifier(static_cast<rio_dir*>(dir.get()), id.get());
    // An identifier stands for an item that already exists and gives no name to create, so Create
    // refuses even with a writable directory, while OpenO works.
    EXPECT_FALSE(byIdentifier.Create());
    EXPECT_TRUE(byIdentifier.OpenO());

    const FileIdentifier empty;
    EXPECT_FALSE(empty.GetDir() || empty.OpenI() || empty.OpenO() || empty.Create());
    EXPECT_TRUE(empty.GetFileName().empty());
}

TEST_F(FileIdentifierTest, CreatingAFolderWarnsOnlyWhenItFails) {
    test::EventCapture events;
    EXPECT_TRUE(Processor::CreateDirectory(dir.get(), u"made", nullptr));
    EXPECT_TRUE(S_ISDIR(tree.LStat("made").st_mode));
    // A folder that is already there counts as success and raises no event.
    EXPECT_TRUE(Processor::CreateDirectory(dir.get(), u"made", nullptr));
    EXPECT_TRUE(dir->Good());
    EXPECT_TRUE(events.Events().empty());

    // The parent folder does not exist, so this creation has to fail.
    EXPECT_FALSE(Processor::CreateDirectory(dir.get(), u"missing/made", nullptr));
    EXPECT_TRUE(dir->Good());  // the error was taken
    const std::vector<test::SeenEvent> seen = events.Events();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].level, Common::EventWarning);
    EXPECT_EQ(seen[0].module, 1u);
    EXPECT_EQ(seen[0].code, 103u);
    // The text after this prefix depends on the system's error, so the prefix is compared exactly
    // and the rest is merely required to be there.
    const std::u16string expected = u"Failed to create directory \"missing/made\" in \"" +
                                    U16(tree.Path()) + u"/\" with error code: ";
    EXPECT_EQ(seen[0].text.substr(0, expected.size()), expected);
    EXPECT_GT(seen[0].text.size(), expected.size());
}

TEST_F(FileIdentifierTest, ExistingPathsAreFoundWhateverTheyAre) {
    tree.MakeLink("dangling", "nowhere");
    tree.MakeDir("sub");
    struct Case {
        std::string path;
        bool exists;
    };
    // The dangling link counts as existing because the link itself is looked at, not its target. A
    // path below an absent folder is simply reported as not existing.
    const Case cases[] = {
        {.path = tree / "a.txt", .exists = true},
        {.path = tree / "sub", .exists = true},
        {.path = tree / "dangling", .exists = true},
        {.path = tree / "nothing", .exists = false},
        {.path = tree / "nothing/a.txt", .exists = false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Processor::IsFileExists(String(U16(c.path))), c.exists) << c.path;
}

}  // namespace
}  // namespace holder_test
