// Listings that read ahead (file/listing_read_ahead.h): they list exactly what
// a plain listing does, the scope's thread ends with the scope, and the files
// opened ahead of the walk are opened in the listed folder only, without
// waiting on a pipe or following a link swapped in after the folder was read.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "file/listing_read_ahead.h"
#include "file/unix/posix_dir_iterators.h"
#include "temp_tree.h"

namespace file_test {
namespace {

// More entries than a listing reads ahead, so the window moves.
constexpr int kFiles = 3 * static_cast<int>(posix_dir::iterator::kReadAheadFiles);

std::string FileName(int index) {
    return "f" + std::to_string(index);
}

struct Entry {
    std::u16string name;
    file_type type;
    file_off_t size;
    friend bool operator==(const Entry&, const Entry&) = default;
};

// Every entry of the tree's top folder in listing order; the type from the
// entry, the size from the status.
std::vector<Entry> List(const TempTree& tree, bool readAhead, int* endCode) {
    const ListingReadAhead scope(readAhead);
    std::unique_ptr<posix_dir> dir = tree.Dir();
    std::unique_ptr<i_dir::iterator> item(dir->GetIterator());
    std::vector<Entry> listed;
    if (item == nullptr) {
        return listed;
    }
    for (; item->Good(); item->Next()) {
        const file_type type = item->FileType();
        listed.push_back(Entry{item->FileName(), type, item->Size()});
    }
    *endCode = item->GetError().Code();
    return listed;
}

TEST(ListingReadAheadTest, ListsWhatAPlainListingDoes) {
    TempTree tree;
    for (int i = 0; i < kFiles; ++i) {
        tree.WriteFile(FileName(i), std::string(static_cast<std::size_t>(i), 'x'));
    }
    tree.MakeDir("sub");
    tree.MakeLink("link", tree / "f1");
    ASSERT_EQ(::mkfifo((tree / "fifo").c_str(), 0600), 0);

    int plainEnd = 0;
    int aheadEnd = 0;
    const std::vector<Entry> plain = List(tree, false, &plainEnd);
    const std::vector<Entry> ahead = List(tree, true, &aheadEnd);
    EXPECT_EQ(plain.size(), static_cast<std::size_t>(kFiles) + 3);
    EXPECT_TRUE(plain == ahead);
    EXPECT_EQ(plainEnd, FILE_EOF);
    EXPECT_EQ(aheadEnd, FILE_EOF);
    EXPECT_FALSE(ListingReadAhead::Active());
}

// The threads of this process.
std::size_t Threads() {
    std::size_t count = 0;
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
        (void)task;
        ++count;
    }
    return count;
}

// The scope's thread is joined when the scope ends, whatever the walk was
// doing (a cancel or an error leaves a listing half read); a listing that
// outlives its scope lists on, reading ahead no more.
TEST(ListingReadAheadTest, TheScopeJoinsItsThreadAndALongerListingListsOn) {
    TempTree tree;
    for (int i = 0; i < kFiles; ++i) {
        tree.WriteFile(FileName(i), "data");
    }
    int plainEnd = 0;
    const std::vector<Entry> plain = List(tree, false, &plainEnd);

    const std::size_t before = Threads();
    std::optional<ListingReadAhead> scope(std::in_place);
    EXPECT_TRUE(ListingReadAhead::Active());
    EXPECT_EQ(Threads(), before + 1);
    std::unique_ptr<posix_dir> dir = tree.Dir();
    std::unique_ptr<i_dir::iterator> item(dir->GetIterator());
    ASSERT_NE(item, nullptr);
    std::vector<Entry> listed;
    for (int i = 0; i < 3 && item->Good(); ++i, item->Next()) {
        listed.push_back(Entry{item->FileName(), item->FileType(), item->Size()});
    }
    scope.reset();
    EXPECT_FALSE(ListingReadAhead::Active());
    EXPECT_EQ(Threads(), before);
    for (; item->Good(); item->Next()) {
        listed.push_back(Entry{item->FileName(), item->FileType(), item->Size()});
    }
    EXPECT_EQ(item->GetError().Code(), FILE_EOF);
    EXPECT_TRUE(listed == plain);
}

// In a child with an alarm: a read-ahead that waited for a pipe's writer
// would never end.
void ListSwappedFolder(const std::string& path) {
    ::alarm(20);
    const ListingReadAhead scope;
    std::unique_ptr<posix_dir> dir(new posix_dir(path));
    std::unique_ptr<i_dir::iterator> item(dir->GetIterator());
    ASSERT_NE(item, nullptr);
    // The folder is read (the entries say regular file) before the files
    // behind the window are swapped: half for pipes, half for links to a pipe
    // outside the folder.
    const std::string outside = path + "-outside-pipe";
    ASSERT_EQ(::mkfifo(outside.c_str(), 0600), 0);
    for (int i = 0; i < kFiles; ++i) {
        const std::string name = path + "/" + FileName(i);
        ASSERT_EQ(::unlink(name.c_str()), 0);
        if (i % 2 == 0) {
            ASSERT_EQ(::mkfifo(name.c_str(), 0600), 0);
        } else {
            ASSERT_EQ(::symlink(outside.c_str(), name.c_str()), 0);
        }
    }
    int listed = 0;
    for (; item->Good(); item->Next()) {
        ++listed;
    }
    EXPECT_EQ(item->GetError().Code(), FILE_EOF);
    EXPECT_EQ(listed, kFiles);
    ::unlink(outside.c_str());
}

TEST(ListingReadAheadTest, NeverWaitsOnAPipeNorFollowsALinkSwappedIn) {
    TempTree tree;
    for (int i = 0; i < kFiles; ++i) {
        tree.WriteFile(FileName(i), "data");
    }
    EXPECT_TRUE(RunInChild(ListSwappedFolder, tree.Path()));
}

}  // namespace
}  // namespace file_test
