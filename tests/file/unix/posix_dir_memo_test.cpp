// Listings kept for a second walk (file/listing_memo.h): a replayed walk
// answers what a plain walk does, a folder changed since it was recorded is
// read afresh, and past the memo's budget folders are read afresh too.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>

#include "file/identifier.h"
#include "file/listing_memo.h"
#include "file/unix/file_name_encoding.h"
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

}  // namespace
}  // namespace file_test
