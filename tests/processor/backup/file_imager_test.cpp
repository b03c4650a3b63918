// The file-archive reader and builders on the fixture tree: a full point,
// an incremental and a differential one appended, the points listed, read
// back (as qva restores them), browsed, verified, cloned, cancelled from
// another thread, and a password that locks the archive.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>

#include "archive/open/essence.h"
#include "file/file_error.h"
#include "file/unix/posix_dir.h"
#include "processor/backup/file_imager.h"
#include "processor/backup/pits_browser.h"
#include "tests/processor/backup/archive_files.h"
#include "tests/processor/diskadm/recorders.h"
#include "tests/support/fixture_tree.h"
#include "tests/support/temp_dir.h"

namespace {

using backup_test::ListFolder;
using backup_test::ListTree;
using backup_test::Reader;
using backup_test::WritePoint;
using backup_test::WriteText;
using DaProcessor::FileBackupReader;

constexpr const char* kName = "private.qva";
// In memory: the restores sync their target's file system, which on a disk
// would make these tests wait for every other writer of the machine.
constexpr const char* kScratch = "/dev/shm";

// An archive of the fixture tree with three points: full, then incremental
// after an edit, then differential after another.
class FileArchiveTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        scratch_ = new test::TempDir("file_imager", kScratch);
        const std::string tree = Tree();
        ASSERT_EQ(::mkdir(tree.c_str(), 0755), 0);
        test_fixture::MakeFixtureTree(tree);
        ASSERT_EQ(WritePoint(scratch_->Path(), kName, 0, tree, "first").Code(), 0u);
        WriteText(tree + "/added.txt", "added for the second point");
        ASSERT_EQ(WritePoint(scratch_->Path(), kName, 1, tree, "second").Code(), 0u);
        WriteText(tree + "/added.txt", "changed for the third point, and longer");
        WriteText(tree + "/third.txt", "third");
        ASSERT_EQ(WritePoint(scratch_->Path(), kName, 2, tree, "third").Code(), 0u);
    }
    static void TearDownTestSuite() {
        delete scratch_;
        scratch_ = nullptr;
    }
    static std::string Tree() { return *scratch_ / "tree"; }
    static std::string Archive() { return *scratch_ / kName; }
    // Where a restore puts the tree below its target.
    static std::string Real() { return std::filesystem::canonical(Tree()).string(); }

    std::unique_ptr<FileBackupReader> Open() { return Reader(scratch_->Path(), kName); }

    static test::TempDir* scratch_;
    test::TempDir local_{"file_imager_run", kScratch};
};

test::TempDir* FileArchiveTest::scratch_ = nullptr;

TEST_F(FileArchiveTest, PointsAreListedWithTheirTypesDescriptionsAndTimes) {
    auto reader = Open();
    ASSERT_NE(reader, nullptr);
    ASSERT_EQ(reader->GetPitCount(), 3u);

    // Builder type 1 appends archive type 0 (incremental), type 2 archive
    // type 1 (differential); the first point is archive type 2 (full).
    const unsigned stored[] = {2, 0, 1};
    for (unsigned index = 0; index < 3; ++index) {
        const Archive::Pit* pit = nullptr;
        ASSERT_EQ(reader->GetArchive()->GetPit(index, pit).Code(), 0u);
        EXPECT_EQ(static_cast<unsigned>(pit->GetIncrementType()), stored[index]) << index;
    }

    struct Expected {
        unsigned id;
        int type;
        const char16_t* description;
    };
    const Expected expected[] = {
        {.id = 1, .type = 0, .description = u"first"},
        {.id = 2, .type = 1, .description = u"second"},
        {.id = 3, .type = 2, .description = u"third"},
    };
    auto walk = reader->GetPitIterator();
    ASSERT_NE(walk, nullptr);
    for (const Expected& want : expected) {
        SCOPED_TRACE(want.id);
        ASSERT_TRUE(walk->valid());
        Processor::AutoRef<DaProcessor::ArchivePit> pit =
            Processor::interface_cast<DaProcessor::ArchivePit>(walk.get());
        ASSERT_TRUE(pit);
        EXPECT_EQ(pit->GetId(), want.id);
        EXPECT_EQ(static_cast<int>(pit->GetType()), want.type);
        Processor::String description;
        EXPECT_TRUE(pit->GetDescription(description));
        EXPECT_EQ(description, Processor::String(want.description));
        EXPECT_EQ(pit->GetTime(), reader->GetPitTime(want.id) / 1000);
        EXPECT_EQ(pit->GetUID(), reader->GetPitID(want.id));
        EXPECT_EQ(reader->GetPitType(want.id), want.type);
        EXPECT_EQ(reader->GetDescription(want.id), Processor::String(want.description));
        walk->next();
    }
    EXPECT_FALSE(walk->valid());

    // Point 0 is the newest; a number above the count gives the empty values.
    EXPECT_EQ(reader->GetDescription(0), Processor::String(u"third"));
    EXPECT_EQ(reader->GetPitType(0), 2);
    EXPECT_EQ(reader->GetDescription(4), Processor::String());
    EXPECT_EQ(reader->GetPitType(4), -1);
    EXPECT_EQ(reader->GetPitTime(4), 0);
    EXPECT_EQ(reader->GetPitID(4), DaProcessor::PitGuid());
    EXPECT_EQ(reader->GetDir(4), nullptr);
}

TEST_F(FileArchiveTest, EachPointReadsBackAsQvaRestoresItAndAsItsTreeLists) {
    auto reader = Open();
    ASSERT_NE(reader, nullptr);
    for (unsigned number = 1; number <= 3; ++number) {
        SCOPED_TRACE(number);
        const std::string read = local_ / ("read" + std::to_string(number));
        const std::string restored = local_ / ("qva" + std::to_string(number));
        ASSERT_EQ(::mkdir(read.c_str(), 0755), 0);
        posix_dir target(read);
        reader->SetCurrentPit(number);
        ASSERT_EQ(reader->Read(&target, nullptr, nullptr, nullptr).Code(), 0u);
        ASSERT_EQ(backup_test::QvaRestore(Archive(), number - 1, restored), 0);
        test_fixture::ExpectSameTree(restored + Real(), read + Real());

        std::unique_ptr<ri_dir> tree = reader->GetDir(number);
        ASSERT_NE(tree, nullptr);
        EXPECT_EQ(ListTree(*tree), ListFolder(read));
    }
    // The last point is the edited tree; no current point means the newest.
    test_fixture::ExpectSameTree(Tree(), local_ / "read3" + Real());
    reader->SetCurrentPit(0);
    std::unique_ptr<ri_dir> newest = reader->GetDir();
    ASSERT_NE(newest, nullptr);
    EXPECT_EQ(ListTree(*newest), ListFolder(local_ / "read3"));
}

TEST_F(FileArchiveTest, FindingPointsByIdentifierAndBySecond) {
    auto reader = Open();
    ASSERT_NE(reader, nullptr);
    // Identifiers come from the point's time: two points of one millisecond
    // share theirs, and the search from the newest finds the later one.
    Common::Error error;
    Archive::Depository& points = reader->GetArchive()->GetDepository();
    points.GetPit(0, error)->GetInfo().Time = 1999;
    points.GetPit(1, error)->GetInfo().Time = 1999;
    points.GetPit(2, error)->GetInfo().Time = 5000;
    EXPECT_EQ(reader->FindPitIndex(reader->GetPitID(1)), 2u);
    EXPECT_EQ(reader->FindPitIndex(reader->GetPitID(3)), 3u);
    EXPECT_EQ(reader->FindPitIndex(DaProcessor::PitGuid()), 0u);
    // Whole seconds, from the oldest; 1999 ms is second 1.
    EXPECT_EQ(reader->FindPitId(1), 1u);
    EXPECT_EQ(reader->FindPitId(5), 3u);
    EXPECT_EQ(reader->FindPitId(2), 0u);
    auto walk = reader->GetPitIterator();
    EXPECT_EQ(Processor::interface_cast<DaProcessor::ArchivePit>(walk.get())->GetTime(), 1);
}

// Point items are the same point when their numbers are, whichever reader
// made them; a clone keeps its number; their texts are the time and the
// description.
TEST_F(FileArchiveTest, PointItemsCompareByNumberAndDescribeThemselves) {
    auto one = Open(), other = Open();
    ASSERT_NE(one, nullptr);
    ASSERT_NE(other, nullptr);
    auto walk = one->GetPitIterator(), elsewhere = other->GetPitIterator();
    Processor::AutoRef<Processor::BrowserItem> first = walk->CurrentItem();
    Processor::AutoRef<Processor::BrowserItem> same = elsewhere->CurrentItem();
    elsewhere->next();
    Processor::AutoRef<Processor::BrowserItem> second = elsewhere->CurrentItem();
    ASSERT_TRUE(first && same && second);
    EXPECT_TRUE(first->Equal(same));
    EXPECT_EQ(first->Compare(same), 1);
    EXPECT_FALSE(first->Equal(second));
    EXPECT_EQ(first->Compare(second), 0);
    Processor::AutoRef<Processor::BrowserItem> copy = first->Clone();
    EXPECT_EQ(Processor::interface_cast<DaProcessor::ArchivePit>(copy)->GetId(), 1u);

    auto text = Processor::interface_cast<Processor::TextInterface>(first);
    ASSERT_TRUE(text);
    Processor::String out;
    EXPECT_TRUE(text->GetText(1, out, 0));
    EXPECT_EQ(out, Processor::String(u"first"));
    Processor::String when;
    EXPECT_TRUE(text->GetText(0, when, 0));
    EXPECT_FALSE(when.isEmpty());
    EXPECT_FALSE(text->GetText(2, out, 0));

    // Stepping back from the first point ends the walk.
    walk->prev();
    EXPECT_FALSE(walk->valid());
}

TEST_F(FileArchiveTest, VerifyAndCloneIntoANewArchive) {
    auto reader = Open();
    ASSERT_NE(reader, nullptr);
    EXPECT_EQ(reader->Verify(nullptr).Code(), 0u);

    auto target = backup_test::Builder(local_.Path(), "copy.qva", 0);
    ASSERT_NE(target, nullptr);
    ASSERT_EQ(reader->Clone(target.get(), {0, 2}, nullptr).Code(), 0u);
    ASSERT_EQ(target->Close().Code(), 0u);
    auto copy = Reader(local_.Path(), "copy.qva");
    ASSERT_NE(copy, nullptr);
    ASSERT_EQ(copy->GetPitCount(), 2u);
    EXPECT_EQ(copy->GetDescription(2), Processor::String(u"third"));
    const std::string cloned = local_ / "cloned";
    ASSERT_EQ(::mkdir(cloned.c_str(), 0755), 0);
    posix_dir into(cloned);
    ASSERT_EQ(copy->Read(&into, nullptr, nullptr, nullptr).Code(), 0u);
    test_fixture::ExpectSameTree(Tree(), cloned + Real());

    // The reader still reads its own archive after cloning out of it.
    const std::string again = local_ / "again";
    ASSERT_EQ(::mkdir(again.c_str(), 0755), 0);
    posix_dir back(again);
    ASSERT_EQ(reader->Read(&back, nullptr, nullptr, nullptr).Code(), 0u);
    test_fixture::ExpectSameTree(Tree(), again + Real());

    // Points are cloned into new archives only.
    auto appender = backup_test::Builder(local_.Path(), "copy.qva", 1);
    ASSERT_NE(appender, nullptr);
    EXPECT_EQ(appender->Clone(reader->GetArchive(), {0}, nullptr).Code(), FILE_BACKUP_ERROR);
}

// Each run is cancelled from another thread at its first progress report:
// it ends with FILE_CANCELED, and the object runs again afterwards as if
// nothing had happened (no activity stays behind to be cancelled).
TEST_F(FileArchiveTest, CancelFromAnotherThreadStopsEachRun) {
    auto reader = Open();
    ASSERT_NE(reader, nullptr);
    Processor::AutoRef<test::RecordingProgressCommit> commit(new test::RecordingProgressCommit);
    std::function<void()> cancel;
    bool fired = false;
    commit->hook = [&](const test::State&) {
        if (!fired && cancel) {
            fired = true;
            std::thread(cancel).join();
        }
    };
    auto arm = [&](std::function<void()> what) {
        fired = false;
        cancel = std::move(what);
    };
    const std::string into = local_ / "into";
    ASSERT_EQ(::mkdir(into.c_str(), 0755), 0);
    posix_dir target(into);

    arm([&] { reader->Cancel(); });
    EXPECT_EQ(reader->Read(&target, commit, nullptr, nullptr).Code(), FILE_CANCELED);
    EXPECT_TRUE(fired);
    arm([&] { reader->Cancel(); });
    EXPECT_EQ(reader->Verify(commit).Code(), FILE_CANCELED);
    EXPECT_TRUE(fired);

    auto builder = backup_test::Builder(local_.Path(), "new.qva", 0);
    ASSERT_NE(builder, nullptr);
    const backup_test::selection source = backup_test::SelectionOf(Tree());
    arm([&] { builder->Cancel(); });
    EXPECT_EQ(builder->Write(source.dir.get(), commit).Code(), FILE_CANCELED);
    EXPECT_TRUE(fired);

    auto target_builder = backup_test::Builder(local_.Path(), "clone.qva", 0);
    ASSERT_NE(target_builder, nullptr);
    arm([&] { target_builder->Cancel(); });
    EXPECT_EQ(reader->Clone(target_builder.get(), {0, 1, 2}, commit).Code(), FILE_CANCELED);
    EXPECT_TRUE(fired);

    // Afterwards a Cancel finds nothing, and the next runs go through.
    arm(nullptr);
    reader->Cancel();
    builder->Cancel();
    EXPECT_EQ(reader->Read(&target, commit, nullptr, nullptr).Code(), 0u);
    test_fixture::ExpectSameTree(Tree(), into + Real());
    EXPECT_EQ(reader->Verify(commit).Code(), 0u);
}

TEST_F(FileArchiveTest, AWrongPasswordKeepsTheArchiveLocked) {
    const std::string secret = "s3cret";
    ASSERT_EQ(WritePoint(local_.Path(), "locked.qva", 0, Tree(), "locked", secret).Code(), 0u);
    auto reader = Reader(local_.Path(), "locked.qva");
    ASSERT_NE(reader, nullptr);
    EXPECT_EQ(reader->GetPitCount(), 0u);
    EXPECT_FALSE(reader->SetPassword("wrong", 5));
    EXPECT_EQ(reader->GetPitCount(), 0u);
    EXPECT_FALSE(reader->SetPassword(nullptr, 0));
    EXPECT_EQ(reader->GetPitIterator()->valid(), false);
    EXPECT_TRUE(reader->SetPassword(secret.data(), static_cast<unsigned>(secret.size())));
    EXPECT_EQ(reader->GetPitCount(), 1u);

    // Appending needs the password too; the right one is also the new point's.
    auto appender = backup_test::Builder(local_.Path(), "locked.qva", 1);
    ASSERT_NE(appender, nullptr);
    EXPECT_FALSE(appender->SetPassword("wrong", 5));
    const backup_test::selection source = backup_test::SelectionOf(Tree());
    EXPECT_EQ(appender->Write(source.dir.get(), nullptr).Code(), FILE_ACCESS_DENIED);
}

TEST(FileBackupBuilderTest, CompressionChoicesAndAnAppendWithoutArchive) {
    struct Case {
        unsigned choice;
        unsigned level;
    };
    const Case cases[] = {{.choice = 0, .level = 0},  {.choice = 1, .level = 2},
                          {.choice = 2, .level = 4},  {.choice = 3, .level = 10},
                          {.choice = 4, .level = 2},  {.choice = 99, .level = 2}};
    test::TempDir scratch("file_builder");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.choice);
        auto builder = backup_test::Builder(scratch.Path(), "level.qva", 0);
        ASSERT_NE(builder, nullptr);
        EXPECT_EQ(builder->GetCompressionLevel(), 2u);  // before any choice
        builder->SetCompressionLevel(c.choice);
        EXPECT_EQ(builder->GetCompressionLevel(), c.level);
    }

    // A full point's builder takes no appender, and the reverse.
    DaProcessor::ArchiveOutput output = backup_test::NewArchive(scratch.Path(), "kind.qva");
    Common::Error error;
    EXPECT_EQ(DaProcessor::CreateFileBackupBuilder(output, 1, error), nullptr);
    EXPECT_EQ(error.Code(), FILE_UNSUPPORTED);
    EXPECT_NE(output.created, nullptr);  // still the caller's
}

TEST(FileBackupReaderTest, RestoreFlagsFollowTheSetters) {
    test::TempDir scratch("file_reader_flags");
    const std::string tree = scratch / "tree";
    ASSERT_EQ(::mkdir(tree.c_str(), 0755), 0);
    WriteText(tree + "/a", "a");
    ASSERT_EQ(WritePoint(scratch.Path(), "flags.qva", 0, tree, "").Code(), 0u);
    auto reader = Reader(scratch.Path(), "flags.qva");
    ASSERT_NE(reader, nullptr);
    EXPECT_EQ(reader->GetRestoreFlags(), 0u);
    reader->SetOverwriteMode(0);
    EXPECT_EQ(reader->GetRestoreFlags(), 0x10u);
    reader->SetOverwriteMode(1);
    EXPECT_EQ(reader->GetRestoreFlags(), 0x08u);
    reader->SetOverwriteMode(5);
    EXPECT_EQ(reader->GetRestoreFlags(), 0x08u);
    reader->SetOverwriteMode(2);
    reader->SetProcessSecurity(false);
    reader->SetIsOriginalLocation(true);
    reader->SetTouchRestored(true);
    EXPECT_EQ(reader->GetRestoreFlags(), 0x07u);
    reader->SetProcessSecurity(true);
    reader->SetTouchRestored(false);
    EXPECT_EQ(reader->GetRestoreFlags(), 0x01u);

    // A file that holds no archive gives no reader and stays the caller's.
    WriteText(scratch / "plain.qva", std::string(4096, 'x'));
    posix_dir folder(scratch.Path());
    std::unique_ptr<ri_file> plain(folder.OpenI(u"plain.qva", true));
    ASSERT_NE(plain, nullptr);
    std::unique_ptr<FileBackupReader> none;
    EXPECT_NE(FileBackupReader::Create(plain, &none).Code(), 0u);
    EXPECT_EQ(none, nullptr);
    EXPECT_NE(plain, nullptr);
}

}  // namespace
