// Listings kept for a second walk (file/listing_memo.h): a replayed walk
// answers what a plain walk does, a folder changed since it was recorded is
// read afresh, and past the memo's budget folders are read afresh too. The
// same holds when the first walk's folders were read ahead of it by a listing
// prefetch (file/listing_prefetch.h), which never follows a link.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "file/identifier.h"
#include "file/listing_memo.h"
#include "file/listing_prefetch.h"
#include "file/unix/file_name_encoding.h"
#include "file/unix/listing_prefetcher.h"
#include "temp_tree.h"

namespace file_test {
namespace {

// What a walk learns of one entry, from the listing and from an iterator
// made over its identifier (the way a selection asks).
struct Seen {
    file_type type;
    file_off_t size;
    file_time_t modified;
    unsigned mode;
    unsigned owner;
    unsigned group;
    unsigned links;
    file_off_t inode;
    std::u16string target;
    friend bool operator==(const Seen&, const Seen&) = default;
};

Seen Attributes(i_dir::iterator& item) {
    const file_char_t* target = item.SymbolicLinkTarget();
    return Seen{item.FileType(),    item.Size(),      item.ModificationTime(),
                item.UnixPermissions(), item.OwnerID(), item.GroupID(),
                item.HardLinkCount(), item.InodeId(),  target != nullptr ? target : u""};
}

using Walk = std::map<std::string, Seen>;

std::string Native(const file_char_t* name) {
    const auto native = FileNameToNative(name);
    return native != nullptr ? native.get() : "?";
}

// Every entry below dir by its path; the listing's answers and the
// identifier's must agree.
void Collect(i_dir& dir, const std::string& prefix, Walk& out) {
    std::unique_ptr<i_dir::iterator> item(dir.GetIterator());
    ASSERT_NE(item, nullptr);
    for (; item->Good(); item->Next()) {
        const std::string path = prefix + Native(item->FileName());
        const std::unique_ptr<file_identifier> id(item->GetIdentifier());
        ASSERT_NE(id, nullptr);
        const std::unique_ptr<i_dir::iterator> self(dir.GetIterator(id.get()));
        ASSERT_NE(self, nullptr) << path;
        const Seen seen = Attributes(*self);
        EXPECT_EQ(Attributes(*item), seen) << path;
        out[path] = seen;
        if (seen.type == FILE_TYPE_DIRECTORY) {
            std::unique_ptr<i_dir> sub(dir.OpenDir(item.get()));
            ASSERT_NE(sub, nullptr);
            Collect(*sub, path + "/", out);
        }
    }
    EXPECT_EQ(item->GetError().Code(), FILE_EOF);
}

Walk WalkTree(const TempTree& tree) {
    Walk out;
    Collect(*tree.Dir(), "", out);
    return out;
}

// Every kind of entry, two folders deep, with a hard link.
void MakeFixture(const TempTree& tree) {
    tree.WriteFile("plain.txt", "plain text", 0640);
    tree.WriteFile("empty", "");
    tree.MakeDir("sub");
    tree.WriteFile("sub/inner.bin", std::string(5000, 'x'), 0600);
    tree.MakeDir("sub/deeper", 0700);
    tree.WriteFile("sub/deeper/leaf", "leaf");
    tree.MakeLink("link", "sub/inner.bin");
    tree.MakeLink("dangling", "nowhere");
    ASSERT_EQ(::link((tree / "plain.txt").c_str(), (tree / "sub/hard").c_str()), 0);
    ASSERT_EQ(::mkfifo((tree / "fifo").c_str(), 0600), 0);
}

// Folders keep a time from long ago, so that any change to them now moves it.
void AgeFolders(const TempTree& tree) {
    const timespec old[2] = {{1000000, 0}, {1000000, 0}};
    for (const char* folder : {"", "sub", "sub/deeper"}) {
        ASSERT_EQ(::utimensat(AT_FDCWD, (tree / folder).c_str(), old, AT_SYMLINK_NOFOLLOW), 0);
    }
}

TEST(ListingMemoTest, ReplayAnswersWhatAPlainWalkDoesWithoutReadingAgain) {
    TempTree tree;
    MakeFixture(tree);
    const Walk plain = WalkTree(tree);
    ASSERT_EQ(plain.size(), 10u);
    ASSERT_EQ(plain.at("sub/hard").links, 2u);

    const auto memo = std::make_shared<ListingMemo>();
    {
        const ListingMemo::Scope recording(memo, ListingMemo::Mode::kRecord);
        EXPECT_EQ(WalkTree(tree), plain);
    }
    EXPECT_GT(memo->BytesUsed(), 0u);
    // A change that moves no folder's times: a replay does not see it, which
    // shows that it answers from the record.
    ASSERT_EQ(::chmod((tree / "sub/inner.bin").c_str(), 0644), 0);
    {
        const ListingMemo::Scope replaying(memo, ListingMemo::Mode::kReplay);
        EXPECT_EQ(WalkTree(tree), plain);
    }
    // Each record went when its listing ended.
    EXPECT_EQ(memo->BytesUsed(), 0u);
    // Without the memo the walk reads the disk again.
    EXPECT_EQ(WalkTree(tree).at("sub/inner.bin").mode & 07777, 0644u);
}

TEST(ListingMemoTest, ARecordedStatusAnswersOnceSoARetryReadsTheDisk) {
    TempTree tree;
    MakeFixture(tree);
    const auto memo = std::make_shared<ListingMemo>();
    {
        const ListingMemo::Scope recording(memo, ListingMemo::Mode::kRecord);
        (void)WalkTree(tree);
    }
    ASSERT_EQ(::chmod((tree / "sub/inner.bin").c_str(), 0644), 0);
    const ListingMemo::Scope replaying(memo, ListingMemo::Mode::kReplay);
    // The folder is reached anew, as a later walk reaches it.
    const std::unique_ptr<posix_dir> sub = tree.Dir("sub");
    const std::unique_ptr<i_dir::iterator> listing(sub->GetIterator());
    ASSERT_NE(listing, nullptr);
    const the_identifier inner(u"inner.bin", "inner.bin", sizeof "inner.bin");
    const std::unique_ptr<i_dir::iterator> first(sub->GetIterator(&inner));
    const std::unique_ptr<i_dir::iterator> retry(sub->GetIterator(&inner));
    ASSERT_NE(first, nullptr);
    ASSERT_NE(retry, nullptr);
    EXPECT_EQ(first->UnixPermissions() & 07777, 0600u);
    EXPECT_EQ(retry->UnixPermissions() & 07777, 0644u);
}

TEST(ListingMemoTest, FolderChangedSinceTheRecordIsReadAfresh) {
    TempTree tree;
    MakeFixture(tree);
    AgeFolders(tree);
    const auto memo = std::make_shared<ListingMemo>();
    Walk recorded;
    {
        const ListingMemo::Scope recording(memo, ListingMemo::Mode::kRecord);
        recorded = WalkTree(tree);
    }
    // Added and removed entries, and a mode change in the changed folder.
    tree.WriteFile("sub/added", "new");
    ASSERT_EQ(::unlink((tree / "sub/hard").c_str()), 0);
    ASSERT_EQ(::chmod((tree / "sub/inner.bin").c_str(), 0644), 0);
    const Walk now = WalkTree(tree);

    const ListingMemo::Scope replaying(memo, ListingMemo::Mode::kReplay);
    const Walk replayed = WalkTree(tree);
    // The changed folder is read as it is now, below it too.
    for (const auto& [path, seen] : now) {
        if (path.rfind("sub/", 0) == 0) {
            EXPECT_EQ(replayed.count(path), 1u) << path;
            EXPECT_TRUE(replayed.count(path) == 0 || replayed.at(path) == seen) << path;
        }
    }
    EXPECT_EQ(replayed.count("sub/hard"), 0u);
    EXPECT_EQ(replayed.at("sub/inner.bin").mode & 07777, 0644u);
    // The unchanged top folder answers as recorded: the link count of the
    // file whose other link went is the one the first walk read.
    EXPECT_EQ(replayed.at("plain.txt"), recorded.at("plain.txt"));
    EXPECT_EQ(replayed.size(), now.size());
}

// The second walk looks a folder up by its name in its parent: a link put in
// its place is refused, never followed to a recorded folder (whose listing
// would then stand for this one) nor out of the tree.
TEST(ListingMemoTest, AFolderSwappedForALinkBetweenTheWalksIsNotEntered) {
    TempTree outside;
    const struct Case {
        const char* name = "";
        std::string target;  // of the link put in sub's place, from the tree
    } cases[] = {
        {.name = "a recorded folder", .target = "sub.old/deeper"},
        {.name = "a folder outside", .target = outside.Path()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempTree tree;
        MakeFixture(tree);
        AgeFolders(tree);
        const auto memo = std::make_shared<ListingMemo>();
        {
            const ListingMemo::Scope recording(memo, ListingMemo::Mode::kRecord);
            (void)WalkTree(tree);
        }
        const std::unique_ptr<posix_dir> root = tree.Dir();
        const std::unique_ptr<i_dir> sub(root->OpenDir(u"sub"));
        ASSERT_NE(sub, nullptr);
        ASSERT_EQ(::rename((tree / "sub").c_str(), (tree / "sub.old").c_str()), 0);
        tree.MakeLink("sub", c.target);

        const ListingMemo::Scope replaying(memo, ListingMemo::Mode::kReplay);
        EXPECT_EQ(std::unique_ptr<i_dir::iterator>(sub->GetIterator()), nullptr);
        const file_error error = sub->GetError();
        EXPECT_EQ(error.Code(), FILE_OPEN_ERROR);
        EXPECT_EQ(error.Suberror().GetNumberField("code"), static_cast<std::uint64_t>(ENOTDIR));
    }
}

TEST(ListingMemoTest, PastTheBudgetFoldersAreReadAfresh) {
    TempTree tree;
    tree.MakeDir("many");
    for (int i = 0; i < 50; ++i) {
        tree.WriteFile("many/f" + std::to_string(i), "x");
    }
    struct Case {
        const char* what;
        std::size_t budget;
    };
    // No room for a folder at all, and room that runs out inside one.
    for (const Case& c : {Case{.what = "nothing fits", .budget = 0},
                          Case{.what = "one folder fits partly", .budget = 4096}}) {
        ASSERT_EQ(::chmod((tree / "many/f7").c_str(), 0644), 0);
        const auto memo = std::make_shared<ListingMemo>(c.budget);
        {
            const ListingMemo::Scope recording(memo, ListingMemo::Mode::kRecord);
            (void)WalkTree(tree);
        }
        EXPECT_LE(memo->BytesUsed(), c.budget) << c.what;
        ASSERT_EQ(::chmod((tree / "many/f7").c_str(), 0600), 0);
        const Walk plain = WalkTree(tree);
        const ListingMemo::Scope replaying(memo, ListingMemo::Mode::kReplay);
        const Walk replayed = WalkTree(tree);
        EXPECT_EQ(replayed, plain) << c.what;
        EXPECT_EQ(replayed.at("many/f7").mode & 07777, 0600u) << c.what;
    }
}

// A tree of a few folder levels, wide enough that the workers have folders
// to read ahead of the walk.
void MakeWideFixture(const TempTree& tree) {
    MakeFixture(tree);
    for (int a = 0; a < 6; ++a) {
        const std::string top = "wide" + std::to_string(a);
        tree.MakeDir(top);
        for (int b = 0; b < 4; ++b) {
            const std::string sub = top + "/d" + std::to_string(b);
            tree.MakeDir(sub);
            tree.WriteFile(sub + "/f", std::string(static_cast<std::size_t>(a * 10 + b), 'y'));
        }
    }
    AgeFolders(tree);
    const timespec old[2] = {{1000000, 0}, {1000000, 0}};
    for (int a = 0; a < 6; ++a) {
        const std::string top = "wide" + std::to_string(a);
        ASSERT_EQ(::utimensat(AT_FDCWD, (tree / top).c_str(), old, 0), 0);
        for (int b = 0; b < 4; ++b) {
            const std::string sub = top + "/d" + std::to_string(b);
            ASSERT_EQ(::utimensat(AT_FDCWD, (tree / sub).c_str(), old, 0), 0);
        }
    }
}

// The first walk with its folders read ahead: the root is listed, the
// workers are let finish (so that what follows meets their records), then
// between() runs and the walk goes on.
template <typename Between>
Walk PrefetchedWalk(const TempTree& tree, const std::shared_ptr<ListingMemo>& memo,
                    Between between) {
    const ListingMemo::Scope recording(memo, ListingMemo::Mode::kRecord);
    const ListingPrefetch prefetch(memo, 2);
    listing_prefetcher* workers = ListingPrefetch::Current();
    EXPECT_NE(workers, nullptr);
    Walk out;
    const std::unique_ptr<posix_dir> root = tree.Dir();
    std::unique_ptr<i_dir::iterator> first(root->GetIterator());
    if (workers != nullptr) {
        workers->Settle();
    }
    between();
    first.reset();
    Collect(*root, "", out);
    return out;
}

ino_t InodeOf(const TempTree& tree, const std::string& name) {
    return tree.LStat(name).st_ino;
}

TEST(ListingPrefetchTest, PrefetchedWalkAndItsReplayAnswerWhatAPlainWalkDoes) {
    TempTree tree;
    MakeWideFixture(tree);
    const Walk plain = WalkTree(tree);
    const auto memo = std::make_shared<ListingMemo>();
    const Walk first = PrefetchedWalk(tree, memo, [&] {
        // Read ahead before the walk reaches them: the deepest folders too.
        listing_prefetcher* workers = ListingPrefetch::Current();
        EXPECT_TRUE(workers->Holds(tree.LStat("sub").st_dev, InodeOf(tree, "sub/deeper")));
        EXPECT_TRUE(workers->Holds(tree.LStat("sub").st_dev, InodeOf(tree, "wide5/d3")));
        // A change in an unchanged folder: the walk answers with the status
        // read ahead, which shows it used the record.
        ASSERT_EQ(::chmod((tree / "wide2/d1/f").c_str(), 0600), 0);
    });
    EXPECT_EQ(first, plain);
    ASSERT_EQ(::chmod((tree / "wide2/d1/f").c_str(), 0644), 0);
    // Every folder's record was adopted: the replay answers all of it.
    ASSERT_EQ(::chmod((tree / "sub/deeper/leaf").c_str(), 0600), 0);
    const ListingMemo::Scope replaying(memo, ListingMemo::Mode::kReplay);
    EXPECT_EQ(WalkTree(tree), plain);
    EXPECT_EQ(memo->BytesUsed(), 0u);
}

TEST(ListingPrefetchTest, FolderChangedAfterItWasReadAheadIsReadAfresh) {
    TempTree tree;
    MakeWideFixture(tree);
    const auto memo = std::make_shared<ListingMemo>();
    const Walk first = PrefetchedWalk(tree, memo, [&] {
        tree.WriteFile("sub/added", "new");
        ASSERT_EQ(::unlink((tree / "sub/hard").c_str()), 0);
        ASSERT_EQ(::unlink((tree / "wide1/d2/f").c_str()), 0);
        // A folder put where another one was read ahead.
        ASSERT_EQ(::rename((tree / "wide3/d0").c_str(), (tree / "moved").c_str()), 0);
        tree.MakeDir("wide3/d0");
        tree.WriteFile("wide3/d0/other", "other");
    });
    // Every changed folder (the top one too) was read as it is now. The
    // status of wide1/d2 is the one read ahead with its unchanged parent,
    // as if it had changed right after: its own listing is read afresh.
    const Walk now = WalkTree(tree);
    for (const auto& [path, seen] : now) {
        ASSERT_EQ(first.count(path), 1u) << path;
        if (path != "wide1/d2") {
            EXPECT_EQ(first.at(path), seen) << path;
        }
    }
    EXPECT_EQ(first.size(), now.size());
    EXPECT_NE(first.at("wide1/d2").modified, now.at("wide1/d2").modified);
    EXPECT_EQ(first.count("sub/hard"), 0u);
    EXPECT_EQ(first.count("sub/added"), 1u);
    EXPECT_EQ(first.count("wide1/d2/f"), 0u);
    EXPECT_EQ(first.count("wide3/d0/other"), 1u);
    EXPECT_EQ(first.count("moved/f"), 1u);
    EXPECT_EQ(first.at("plain.txt").links, 1u);
}

TEST(ListingPrefetchTest, ALinkToAFolderIsNeverEntered) {
    TempTree tree;
    TempTree outside;
    outside.MakeDir("target");
    outside.WriteFile("target/secret", "s");
    tree.MakeDir("in");
    tree.MakeLink("in/escape", outside / "target");
    tree.MakeLink("top_escape", outside.Path());
    const auto memo = std::make_shared<ListingMemo>();
    const Walk first = PrefetchedWalk(tree, memo, [&] {
        listing_prefetcher* workers = ListingPrefetch::Current();
        const struct stat target = outside.LStat("target");
        const struct stat top = outside.LStat("");
        EXPECT_FALSE(workers->Holds(target.st_dev, target.st_ino));
        EXPECT_FALSE(workers->Holds(top.st_dev, top.st_ino));
        EXPECT_TRUE(workers->Holds(tree.LStat("in").st_dev, InodeOf(tree, "in")));
    });
    EXPECT_EQ(first, WalkTree(tree));
    EXPECT_EQ(first.at("in/escape").type, FILE_TYPE_SYMLINK);
}

TEST(ListingPrefetchTest, PastTheBudgetTheWalkReadsTheFoldersItself) {
    TempTree tree;
    MakeWideFixture(tree);
    const Walk plain = WalkTree(tree);
    struct Case {
        const char* what;
        std::size_t budget;
    };
    for (const Case& c : {Case{.what = "nothing fits", .budget = 0},
                          Case{.what = "a few folders fit", .budget = 8192},
                          Case{.what = "all fit", .budget = ListingMemo::kDefaultBudget}}) {
        const auto memo = std::make_shared<ListingMemo>(c.budget);
        EXPECT_EQ(PrefetchedWalk(tree, memo, [] {}), plain) << c.what;
        EXPECT_LE(memo->BytesUsed(), c.budget) << c.what;
        const ListingMemo::Scope replaying(memo, ListingMemo::Mode::kReplay);
        EXPECT_EQ(WalkTree(tree), plain) << c.what;
    }
}

TEST(ListingPrefetchTest, TheScopeMayEndMidWalk) {
    TempTree tree;
    MakeWideFixture(tree);
    const Walk plain = WalkTree(tree);
    const auto memo = std::make_shared<ListingMemo>();
    const std::unique_ptr<posix_dir> root = tree.Dir();
    std::unique_ptr<i_dir::iterator> listing;
    std::unique_ptr<posix_dir> wide;
    std::unique_ptr<i_dir::iterator> inner;
    {
        const ListingMemo::Scope recording(memo, ListingMemo::Mode::kRecord);
        const ListingPrefetch prefetch(memo, 3);
        listing.reset(root->GetIterator());
        ASSERT_NE(listing, nullptr);
        wide = tree.Dir("wide0");
        inner.reset(wide->GetIterator());
        ASSERT_NE(inner, nullptr);
        // The workers are stopped and joined here, with folders still queued
        // or at hand and records not taken.
    }
    EXPECT_EQ(ListingPrefetch::Current(), nullptr);
    // The listings made under it go on, and a new walk reads the disk.
    std::size_t listed = 0;
    for (; listing->Good(); listing->Next()) {
        ++listed;
    }
    EXPECT_EQ(listing->GetError().Code(), FILE_EOF);
    EXPECT_EQ(listed, 12u);
    for (; inner->Good(); inner->Next()) {
        EXPECT_EQ(inner->FileType(), FILE_TYPE_DIRECTORY);
    }
    EXPECT_EQ(WalkTree(tree), plain);
}

}  // namespace
}  // namespace file_test
