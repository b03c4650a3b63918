// The backup into a point in time over a real folder: a full point and
// increments with the statuses and data the merge asks for, hard links
// stored once, the answers to an item's error (stop, retry, skip) and what a
// skip leaves in the header, and a cancel that leaves no point behind.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "archive/backup/backuper.h"
#include "archive/browse/verifier.h"
#include "archive/item_data/item_readers.h"
#include "archive/open/creator.h"
#include "archive/open/essence.h"
#include "tests/archive/support/backup_support.h"
#include "tests/file/memory_file.h"
#include "tests/support/fixture_tree.h"
#include "tests/support/temp_dir.h"

namespace {

using backup_test::Find;
using backup_test::Item;

void Put(const std::string& path, const std::string& bytes, long mtime) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
    const timespec times[2] = {{mtime, 0}, {mtime, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0) << path;
}

std::int64_t SizeOf(const std::string& path) {
    struct stat status {};
    EXPECT_EQ(::lstat(path.c_str(), &status), 0) << path;
    return status.st_size;
}

std::string Noise(std::size_t size) {
    std::string out(size, '\0');
    std::uint32_t x = 12345;
    for (char& c : out) {
        x = x * 1103515245u + 12345u;
        c = static_cast<char>(x >> 24);
    }
    return out;
}

// Answers errors by the failing entry's name (stop when not listed) and
// keeps the percents.
class Answers final : public Archive::BackupCallback {
  public:
    std::map<std::u16string, unsigned> answers;
    std::vector<std::u16string> failed;
    std::vector<unsigned> percents;
    std::function<void()> on_percent;

    void SetFileName(const std::u16string&) override {}
    void SetProgress(unsigned percent) override {
        percents.push_back(percent);
        if (on_percent) {
            on_percent();
        }
    }
    unsigned OnError(const i_dir::dir_and_ident& item, const Common::Error&) override {
        std::unique_ptr<i_dir::iterator> entry(item.dir->GetIterator(item.ident));
        const std::u16string name = entry != nullptr ? entry->FileName() : u"?";
        failed.push_back(name);
        const auto found = answers.find(name);
        return found != answers.end() ? found->second : Archive::kAnswerStop;
    }
};

// An archive in memory over a scratch folder holding "tree".
class BackupFixture : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_FALSE(scratch_.Path().empty());
        root_ = scratch_.Path() + "/tree";
        ASSERT_EQ(::mkdir(root_.c_str(), 0755), 0);
    }

    std::string Path(const std::string& relative) const { return root_ + "/" + relative; }

    // One point more (the first makes the archive); the backuper's result.
    Common::Error Point(Archive::IncrementType type = Archive::INCREMENTAL,
                        Archive::BackupCallback* callback = nullptr,
                        std::unique_ptr<Archive::Backuper>* keep = nullptr, bool cancel = false) {
        Archive::BackupPlan plan;
        std::unique_ptr<Archive::ArchiverImpl> archiver;
        if (file_->Bytes().empty()) {
            plan = Archive::Create(file_.get(), Archive::CreateStruct{u"", 4}, nullptr)
                       ->PrepareBackup();
        } else {
            Common::Error error;
            archiver = Archive::Append(file_.get(), Archive::CreateStruct{u"", 4}, type, &error);
            EXPECT_EQ(error.Code(), 0u);
            if (archiver == nullptr) {
                return error;
            }
            error = archiver->PrepareBackup(plan);
            EXPECT_EQ(error.Code(), 0u);
        }
        auto source = backup_test::FailingLocalDir(scratch_.Path(), plan_, hook_);
        auto backuper =
            std::make_unique<Archive::Backuper>(plan.output, source.get(), std::move(plan.header),
                                                plan.start, plan.deflateLevel, 0, callback);
        if (cancel) {
            backuper->Cancel();
        }
        const Common::Error result = backuper->Execute().Get();
        last_data_size_ = backuper->GetDataSize();
        if (keep != nullptr) {
            *keep = std::move(backuper);
        }
        return result;
    }

    // The tree of point number (0 first), read back from the archive.
    const Archive::Header::Slot* Tree(unsigned number) {
        Common::Error error;
        essence_ = Archive::Open(file_.get(), &error);
        EXPECT_NE(essence_, nullptr) << error.Code();
        if (essence_ == nullptr) {
            return nullptr;
        }
        Archive::PitImpl* pit = essence_->GetDepository().GetPit(number, error);
        EXPECT_NE(pit, nullptr) << error.Code();
        Archive::Header::Manager* header = pit != nullptr ? pit->GetHeader() : nullptr;
        return header != nullptr ? header->GetTree() : nullptr;
    }

    std::map<std::string, Item::StatusType> Statuses(const Archive::Header::Slot& tree,
                                                     const std::vector<std::string>& paths) {
        std::map<std::string, Item::StatusType> out;
        for (const std::string& path : paths) {
            const Item* item = Find(tree, "tree/" + path);
            if (item != nullptr) {
                out[path] = item->GetStatus();
            }
        }
        return out;
    }

    std::string Stored(const Item& item) {
        return backup_test::ReadItemData(*file_, item.GetOffset()).Chunk(4);
    }

    void NewArchive() {
        essence_.reset();
        file_ = std::make_unique<file_test::memory_file>();
    }

    void ExpectVerified() {
        Archive::Verifier verifier(*file_);
        EXPECT_EQ(verifier.Execute().Code(), 0u);
    }

    test::TempDir scratch_;
    std::string root_;
    std::unique_ptr<file_test::memory_file> file_ = std::make_unique<file_test::memory_file>();
    std::shared_ptr<backup_test::FailPlan> plan_ = std::make_shared<backup_test::FailPlan>();
    std::shared_ptr<backup_test::BackupHook> hook_ = std::make_shared<backup_test::BackupHook>();
    std::unique_ptr<Archive::EssenceImpl> essence_;
    std::int64_t last_data_size_ = 0;
};

TEST_F(BackupFixture, IncrementsStoreOnlyWhatChanged) {
    const std::string big = Noise(300000);
    Put(Path("edit.txt"), "old text", 1000);
    Put(Path("mode.txt"), "mode", 1000);
    Put(Path("owner.txt"), "owner", 1000);
    Put(Path("big.bin"), big, 1000);
    ASSERT_EQ(::mkdir(Path("sub").c_str(), 0755), 0);
    Put(Path("sub/gone.txt"), "going", 1000);
    Put(Path("sub/kept.txt"), "kept", 1000);

    std::unique_ptr<Archive::Backuper> done;
    ASSERT_EQ(Point(Archive::INCREMENTAL, nullptr, &done).Code(), 0u);
    // The progress total of a full point: every entry's bytes, folders too.
    EXPECT_EQ(done->GetTotal(), SizeOf(root_) + SizeOf(Path("edit.txt")) +
                                    SizeOf(Path("mode.txt")) + SizeOf(Path("owner.txt")) +
                                    SizeOf(Path("big.bin")) + SizeOf(Path("sub")) +
                                    SizeOf(Path("sub/gone.txt")) + SizeOf(Path("sub/kept.txt")));
    const std::int64_t fullSize = last_data_size_;
    EXPECT_GT(fullSize, static_cast<std::int64_t>(big.size()));
    {
        const auto* tree = Tree(0);
        ASSERT_NE(tree, nullptr);
        for (const auto& [path, status] : Statuses(*tree, {"edit.txt", "mode.txt", "big.bin", "sub",
                                                           "sub/gone.txt", "sub/kept.txt"})) {
            EXPECT_EQ(status, Item::NEW) << path;
        }
        EXPECT_EQ(Stored(*Find(*tree, "tree/big.bin")), big);
        EXPECT_EQ(Stored(*Find(*tree, "tree/sub/kept.txt")), "kept");
        const auto desc =
            backup_test::ReadItemData(*file_, Find(*tree, "tree/sub/kept.txt")->GetOffset()).desc;
        EXPECT_EQ(desc.GetFileName(), u"kept.txt");
        EXPECT_EQ(desc.GetLevel(), 2u);
    }
    const Archive::ComplexOffset bigAt = Find(*Tree(0), "tree/big.bin")->GetOffset();

    Put(Path("edit.txt"), "new text", 2000);
    ASSERT_EQ(::chmod(Path("mode.txt").c_str(), 0600), 0);
    // A change of owner alone must be stored again too.
    const bool root = test_fixture::IsRoot();
    if (root) {
        ASSERT_EQ(::chown(Path("owner.txt").c_str(), 1234, 1234), 0);
    }
    ASSERT_EQ(::unlink(Path("sub/gone.txt").c_str()), 0);
    Put(Path("sub/new.txt"), "fresh", 1000);
    ASSERT_EQ(Point(Archive::INCREMENTAL, nullptr, &done).Code(), 0u);
    // The total counts only what the merge stores again.
    EXPECT_EQ(done->GetTotal(), SizeOf(Path("edit.txt")) + SizeOf(Path("mode.txt")) +
                                    (root ? SizeOf(Path("owner.txt")) : 0) + SizeOf(Path("sub")) +
                                    SizeOf(Path("sub/new.txt")));
    // Only the small changes were written, not the big file again.
    EXPECT_LT(last_data_size_, 4096);
    {
        const auto* tree = Tree(1);
        ASSERT_NE(tree, nullptr);
        const std::map<std::string, Item::StatusType> expected = {
            {"edit.txt", Item::CHANGED},     {"mode.txt", Item::CHANGED},
            {"big.bin", Item::UNCHANGED},    {"sub", Item::CHANGED},
            {"sub/gone.txt", Item::REMOVED}, {"sub/kept.txt", Item::UNCHANGED},
            {"sub/new.txt", Item::NEW}};
        std::vector<std::string> paths;
        for (const auto& entry : expected) {
            paths.push_back(entry.first);
        }
        EXPECT_EQ(Statuses(*tree, paths), expected);
        EXPECT_EQ(Find(*tree, "tree/owner.txt")->GetStatus(),
                  root ? Item::CHANGED : Item::UNCHANGED);
        EXPECT_EQ(Find(*tree, "tree/big.bin")->GetOffset(), bigAt);
        EXPECT_EQ(Stored(*Find(*tree, "tree/edit.txt")), "new text");
        EXPECT_EQ(Stored(*Find(*tree, "tree/sub/new.txt")), "fresh");
    }

    ASSERT_EQ(Point(Archive::DIFFERENTIAL).Code(), 0u);
    ASSERT_EQ(Point().Code(), 0u);
    {
        const auto* tree = Tree(3);
        ASSERT_NE(tree, nullptr);
        EXPECT_EQ(Find(*tree, "tree/sub/gone.txt")->GetStatus(), Item::REMOVED_BEFORE);
        EXPECT_EQ(Find(*tree, "tree/edit.txt")->GetStatus(), Item::UNCHANGED);
    }
    ExpectVerified();

    // The newest header cut short: no tail, no archive.
    const Archive::PitInfo newest = essence_->GetDepository().GetPits().back()->GetInfo();
    const std::string whole = file_->Bytes();
    NewArchive();
    file_ = std::make_unique<file_test::memory_file>(
        whole.substr(0, static_cast<std::size_t>(newest.HeaderOffset + 20)));
    Archive::Verifier verifier(*file_);
    EXPECT_EQ(verifier.Execute().Code(), static_cast<unsigned>(FILE_CORRUPTED));
}

TEST_F(BackupFixture, HardLinksStoreOneCopyInOneGroup) {
    Put(Path("a"), "shared bytes", 1000);
    ASSERT_EQ(::link(Path("a").c_str(), Path("b").c_str()), 0);
    ASSERT_EQ(::link(Path("a").c_str(), Path("c").c_str()), 0);
    Put(Path("lone"), "alone", 1000);
    ASSERT_EQ(Point().Code(), 0u);

    const auto* tree = Tree(0);
    ASSERT_NE(tree, nullptr);
    const Item* a = Find(*tree, "tree/a");
    const Item* b = Find(*tree, "tree/b");
    const Item* c = Find(*tree, "tree/c");
    ASSERT_TRUE(a && b && c);
    EXPECT_NE(a->GetInodeId(), 0u);
    EXPECT_EQ(b->GetInodeId(), a->GetInodeId());
    EXPECT_EQ(c->GetInodeId(), a->GetInodeId());
    EXPECT_EQ(Find(*tree, "tree/lone")->GetInodeId(), 0u);
    // Every member names the one copy of the data.
    EXPECT_EQ(b->GetOffset(), a->GetOffset());
    EXPECT_EQ(c->GetOffset(), a->GetOffset());
    EXPECT_EQ(Stored(*a), "shared bytes");
    ExpectVerified();

    // The member that carried the data goes, and one more: the last one left
    // is a plain file now, still naming the one copy, in no group.
    ASSERT_EQ(::unlink(Path("a").c_str()), 0);
    ASSERT_EQ(::unlink(Path("c").c_str()), 0);
    ASSERT_EQ(Point().Code(), 0u);
    const auto* next = Tree(1);
    ASSERT_NE(next, nullptr);
    const Item* left = Find(*next, "tree/b");
    ASSERT_NE(left, nullptr);
    EXPECT_EQ(left->GetStatus(), Item::UNCHANGED);
    EXPECT_EQ(left->GetInodeId(), 0u);
    EXPECT_EQ(Stored(*left), "shared bytes");
    EXPECT_EQ(Find(*next, "tree/a")->GetStatus(), Item::REMOVED);
    ExpectVerified();
}

TEST_F(BackupFixture, ErrorAnswersStopRetryAndSkip) {
    Put(Path("file"), "payload", 1000);
    ASSERT_EQ(::mkdir(Path("dir").c_str(), 0755), 0);
    Put(Path("dir/inner"), "inner bytes", 1000);

    // Stop: the run ends with the item's error and writes no point.
    (*plan_)[u"file"] = 1;
    Answers stop;
    EXPECT_EQ(Point(Archive::INCREMENTAL, &stop).Code(), static_cast<unsigned>(FILE_READ_ERROR));
    EXPECT_EQ(stop.failed, std::vector<std::u16string>{u"file"});

    // Retry: the second try's record is the one the header names.
    NewArchive();
    (*plan_)[u"file"] = 2;
    Answers retry;
    retry.answers[u"file"] = 1;
    ASSERT_EQ(Point(Archive::INCREMENTAL, &retry).Code(), 0u);
    EXPECT_EQ(retry.failed.size(), 2u);
    {
        const auto* tree = Tree(0);
        ASSERT_NE(tree, nullptr);
        EXPECT_EQ(Stored(*Find(*tree, "tree/file")), "payload");
    }
    ExpectVerified();

    // Skip a new folder: it and its contents are not in the point, and the
    // next increment takes them as new.
    NewArchive();
    ASSERT_EQ(::rename(Path("dir").c_str(), Path("skipped").c_str()), 0);
    (*plan_)[u"skipped"] = 1;
    Answers skip;
    skip.answers[u"skipped"] = Archive::kAnswerSkip;
    ASSERT_EQ(Point(Archive::INCREMENTAL, &skip).Code(), 0u);
    {
        const auto* tree = Tree(0);
        ASSERT_NE(tree, nullptr);
        EXPECT_EQ(Find(*tree, "tree/skipped"), nullptr);
        EXPECT_NE(Find(*tree, "tree/file"), nullptr);
    }
    ASSERT_EQ(Point().Code(), 0u);
    {
        const auto* tree = Tree(1);
        ASSERT_NE(tree, nullptr);
        ASSERT_NE(Find(*tree, "tree/skipped/inner"), nullptr);
        EXPECT_EQ(Find(*tree, "tree/skipped/inner")->GetStatus(), Item::NEW);
        EXPECT_EQ(Stored(*Find(*tree, "tree/skipped/inner")), "inner bytes");
    }
    ExpectVerified();
}

TEST_F(BackupFixture, SkippedChangeKeepsItsEarlierDataUntilTheNextIncrement) {
    Put(Path("file"), "first", 1000);
    ASSERT_EQ(Point().Code(), 0u);
    const Archive::ComplexOffset first = Find(*Tree(0), "tree/file")->GetOffset();

    Put(Path("file"), "second", 2000);
    (*plan_)[u"file"] = 1;
    Answers skip;
    skip.answers[u"file"] = Archive::kAnswerSkip;
    ASSERT_EQ(Point(Archive::INCREMENTAL, &skip).Code(), 0u);
    {
        const Item* item = Find(*Tree(1), "tree/file");
        ASSERT_NE(item, nullptr);
        EXPECT_EQ(item->GetStatus(), Item::UNCHANGED);
        EXPECT_EQ(item->GetOffset(), first);
        EXPECT_EQ(Stored(*item), "first");
    }

    ASSERT_EQ(Point().Code(), 0u);
    const Item* item = Find(*Tree(2), "tree/file");
    ASSERT_NE(item, nullptr);
    EXPECT_EQ(item->GetStatus(), Item::CHANGED);
    EXPECT_EQ(Stored(*item), "second");
    ExpectVerified();
}

TEST_F(BackupFixture, SkippedFirstLinkLetsTheNextOneCarryTheData) {
    Put(Path("a"), "linked", 1000);
    ASSERT_EQ(::link(Path("a").c_str(), Path("b").c_str()), 0);
    // The walk meets the links in the folder's listing order.
    std::string first;
    DIR* listing = ::opendir(root_.c_str());
    ASSERT_NE(listing, nullptr);
    while (const dirent* entry = ::readdir(listing)) {
        if (first.empty() && entry->d_name[0] != '.') {
            first = entry->d_name;
        }
    }
    ::closedir(listing);
    const std::string second = first == "a" ? "b" : "a";
    (*plan_)[backup_test::Wide(first)] = 1;
    Answers skip;
    skip.answers[backup_test::Wide(first)] = Archive::kAnswerSkip;
    ASSERT_EQ(Point(Archive::INCREMENTAL, &skip).Code(), 0u);

    const auto* tree = Tree(0);
    ASSERT_NE(tree, nullptr);
    EXPECT_EQ(Find(*tree, "tree/" + first), nullptr);
    const Item* carrier = Find(*tree, "tree/" + second);
    ASSERT_NE(carrier, nullptr);
    EXPECT_EQ(Stored(*carrier), "linked");
    ExpectVerified();
}

TEST_F(BackupFixture, CancelLeavesNoPoint) {
    Put(Path("file"), Noise(200000), 1000);

    // Before the run: the data area ends, no header and no tail follow.
    EXPECT_EQ(Point(Archive::INCREMENTAL, nullptr, nullptr, true).Code(),
              static_cast<unsigned>(FILE_CANCELED));
    Common::Error error;
    EXPECT_EQ(Archive::Open(file_.get(), &error), nullptr);
    EXPECT_EQ(error.Code(), static_cast<unsigned>(FILE_CORRUPTED));

    // During a file whose error the callback would retry: no endless retry,
    // the run ends as cancelled.
    NewArchive();
    Answers retry;
    retry.answers[u"file"] = 1;
    Archive::Backuper* backuper = nullptr;
    retry.on_percent = [&] {
        if (backuper != nullptr && retry.percents.back() > 0) {
            backuper->Cancel();
        }
    };
    Archive::BackupPlan plan =
        Archive::Create(file_.get(), Archive::CreateStruct{u"", 4}, nullptr)->PrepareBackup();
    auto source = backup_test::FailingLocalDir(scratch_.Path(), plan_);
    Archive::Backuper run(plan.output, source.get(), std::move(plan.header), plan.start,
                          plan.deflateLevel, 0, &retry);
    backuper = &run;
    EXPECT_EQ(run.Execute().Code(), static_cast<unsigned>(FILE_CANCELED));
    EXPECT_EQ(retry.failed, std::vector<std::u16string>{u"file"});
    EXPECT_EQ(Archive::Open(file_.get(), &error), nullptr);
}

TEST_F(BackupFixture, SkipMovesTheProgressPastTheSubtree) {
    ASSERT_EQ(::mkdir(Path("dir").c_str(), 0755), 0);
    Put(Path("dir/x"), Noise(50000), 1000);
    Put(Path("y"), Noise(50000), 1000);
    (*plan_)[u"dir"] = 1;
    Answers skip;
    skip.answers[u"dir"] = Archive::kAnswerSkip;
    ASSERT_EQ(Point(Archive::INCREMENTAL, &skip).Code(), 0u);
    ASSERT_FALSE(skip.percents.empty());
    EXPECT_EQ(skip.percents.front(), 0u);
    EXPECT_GE(skip.percents.back(), 99u);
    for (unsigned percent : skip.percents) {
        EXPECT_LE(percent, 100u);
    }
}

// The count's walk and the backup's walk see the source at two moments; a
// folder changed in between is read again by the second walk, so the point
// holds what the folder holds when it is stored.
TEST_F(BackupFixture, FolderChangedBetweenTheCountAndTheWalkIsStoredAsItIsThen) {
    ASSERT_EQ(::mkdir(Path("sub").c_str(), 0755), 0);
    Put(Path("sub/gone.txt"), "going", 1000);
    Put(Path("sub/kept.txt"), "kept", 1000);
    ASSERT_EQ(Point().Code(), 0u);

    // Old times on the folders, so that the changes below surely move them.
    // The source's own folder is held by both walks, "sub" is reached anew.
    const timespec old[2] = {{1000, 0}, {1000, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, Path("sub").c_str(), old, 0), 0);
    ASSERT_EQ(::utimensat(AT_FDCWD, scratch_.Path().c_str(), old, 0), 0);
    Answers between;
    // The first percent comes after the count and before the walk.
    between.on_percent = [&] {
        if (between.percents.size() == 1) {
            Put(Path("sub/late.txt"), "late", 1000);
            ASSERT_EQ(::unlink(Path("sub/gone.txt").c_str()), 0);
            Put(scratch_.Path() + "/top.txt", "top", 1000);
        }
    };
    ASSERT_EQ(Point(Archive::INCREMENTAL, &between).Code(), 0u);
    EXPECT_TRUE(between.failed.empty());
    const auto* tree = Tree(1);
    ASSERT_NE(tree, nullptr);
    const std::map<std::string, Item::StatusType> expected = {{"sub", Item::CHANGED},
                                                              {"sub/gone.txt", Item::REMOVED},
                                                              {"sub/kept.txt", Item::UNCHANGED},
                                                              {"sub/late.txt", Item::NEW}};
    EXPECT_EQ(Statuses(*tree, {"sub", "sub/gone.txt", "sub/kept.txt", "sub/late.txt"}), expected);
    EXPECT_EQ(Stored(*Find(*tree, "tree/sub/late.txt")), "late");
    const Item* top = Find(*tree, "top.txt");
    ASSERT_NE(top, nullptr);
    EXPECT_EQ(top->GetStatus(), Item::NEW);
    EXPECT_EQ(Stored(*top), "top");
    ExpectVerified();
}

// A file that changes between the walk that lists it and the read of its
// data is stored as it is read, and its item records the size of the data
// stored, which is what a reader holds the data to; so does a later link of
// it, which shares that data.
TEST_F(BackupFixture, AFileChangedBeforeItIsReadRecordsTheSizeStored) {
    const std::map<std::string, std::string> now = {{"grows.txt", "short, and then some more"},
                                                    {"shrinks.txt", "cut"}};
    Put(Path("grows.txt"), "short", 1000);
    Put(Path("shrinks.txt"), "a longer text that is cut", 1000);
    ASSERT_EQ(::link(Path("grows.txt").c_str(), Path("linked.txt").c_str()), 0);
    *hook_ = [&](const std::u16string& name) {
        // Whichever link is read first reads the new bytes.
        const std::string file =
            name == u"linked.txt" ? "grows.txt" : std::string(name.begin(), name.end());
        if (now.count(file) != 0) {
            Put(Path(file), now.at(file), 1000);
        }
    };
    ASSERT_EQ(Point().Code(), 0u);
    *hook_ = nullptr;
    const auto* tree = Tree(0);
    ASSERT_NE(tree, nullptr);
    const Item* linked = Find(*tree, "tree/linked.txt");
    ASSERT_NE(linked, nullptr);
    EXPECT_EQ(linked->GetSizeOnDisk(), 25);
    for (const auto& [file, bytes] : now) {
        SCOPED_TRACE(file);
        const Item* item = Find(*tree, "tree/" + file);
        ASSERT_NE(item, nullptr);
        EXPECT_EQ(item->GetSizeOnDisk(), static_cast<std::int64_t>(bytes.size()));
        Common::Error error;
        std::unique_ptr<ri_file> stored = Archive::OpenFileStream(*file_, *item, true, error);
        ASSERT_NE(stored, nullptr) << error.Code();
        std::string read(64, '\0');
        unsigned got = 0;
        stored->Read(read.data(), static_cast<unsigned>(read.size()), got);
        EXPECT_TRUE(stored->Good());
        EXPECT_EQ(read.substr(0, got), bytes);
    }
    ExpectVerified();
}

}  // namespace
