// Selections over a real tree: paths to include and exclude become one tree
// from the root of all drives, walked with the backup's walker; what the
// selection directory answers about its entries, backs up from them and
// refuses.
#include <fcntl.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <list>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "archive/points/callbacks.h"
#include "archive/select/sel_dir.h"
#include "archive/select/selection_dir.h"
#include "file/backup_file.h"
#include "file/backup_stream.h"
#include "file/memory_backup_stream.h"
#include "file/unix/posix_dir.h"
#include "tests/archive/support/selection_support.h"
#include "tests/support/fixture_tree.h"
#include "tests/support/temp_dir.h"

namespace {

using namespace selection_test;

using Strings = std::vector<std::string>;

// a/ whole, as a walk lists it below the tree's root.
const Strings kWholeA = {"a/",          "a/f1",          "a/f2",    "a/sub/",
                         "a/sub/deep/", "a/sub/deep/h1", "a/sub/g1"};

// Two backups of one file made the same chunks. The access time moves with
// every read, so a times chunk counts up to it.
void ExpectSameChunks(const memory_backup_writer& got, const memory_backup_writer& expected) {
    ASSERT_EQ(got.Chunks().size(), expected.Chunks().size());
    for (std::size_t i = 0; i < expected.Chunks().size(); ++i) {
        EXPECT_EQ(got.Chunks()[i].kind, expected.Chunks()[i].kind) << i;
        const bool times = expected.Chunks()[i].kind == CHUNK_FILE_TIMES;
        const std::size_t length = times ? backup_stream::kTimesSize : std::string::npos;
        EXPECT_EQ(got.Chunks()[i].bytes.substr(0, length),
                  expected.Chunks()[i].bytes.substr(0, length))
            << i;
    }
}

// Backs the entry id of dir up into through, and expects the same chunks as
// a backup of the real file name in folder.
void ExpectBacksUpTheRealFile(i_dir* dir, const file_identifier* id, const std::string& folder,
                              const char16_t* name, memory_backup_writer& through) {
    backup_file_params params;
    params.writer = &through;
    ASSERT_EQ(BackupFile(dir, id, params).Code(), 0u);
    posix_dir real(folder);
    std::unique_ptr<i_dir::iterator> entry(real.GetIterator(name));
    ASSERT_NE(entry, nullptr);
    std::unique_ptr<file_identifier> realId(entry->GetIdentifier());
    memory_backup_writer direct;
    params.writer = &direct;
    ASSERT_EQ(BackupFile(&real, realId.get(), params).Code(), 0u);
    ExpectSameChunks(through, direct);
}

class SelectionDirTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_FALSE(scratch_.Path().empty());
        root_ = scratch_.Path();
        MakeTree(root_, {"a/", "a/f1", "a/f2", "a/sub/", "a/sub/g1", "a/sub/deep/", "a/sub/deep/h1",
                         "b/", "b/x", "d/", "d/s/", "d/s/f", "d/s/f2", "e/", "top.txt", "link>a"});
        dir_ = MachineDir(root_);
        ASSERT_NE(dir_, nullptr);
    }

    static std::list<std::u16string> Paths(const Strings& paths) {
        std::list<std::u16string> out;
        for (const std::string& path : paths) {
            out.push_back(Wide(path));
        }
        return out;
    }

    // The walk below the root, each folder's entries sorted (the file layer
    // lists in directory order), or nothing when no selection was made.
    Strings Select(const Strings& include, const Strings& exclude, Common::Error* error = nullptr) {
        std::unique_ptr<i_dir> selection =
            Archive::CreateSelectedDir(dir_.get(), Paths(include), Paths(exclude), error);
        if (selection == nullptr) {
            return {"<none>"};
        }
        Strings walked = WalkBelow(*selection, root_);
        std::sort(walked.begin(), walked.end());
        return walked;
    }

    test::TempDir scratch_;
    std::string root_;
    std::unique_ptr<i_dir> dir_;
};

TEST_F(SelectionDirTest, PathsBecomeOneMergedTree) {
    struct Case {
        const char* name;
        Strings include = {};
        Strings exclude = {};
        Strings walked = {};
    };
    const Strings kSubWithG1 = {"a/", "a/f1", "a/f2", "a/sub/", "a/sub/g1"};
    const Case cases[] = {
        {.name = "the same directory twice", .include = {"a", "a"}, .walked = kWholeA},
        {.name = "a file inside a whole directory",
         .include = {"a", "a/sub/g1"},
         .walked = kWholeA},
        {.name = "a whole directory after a file inside it",
         .include = {"a/sub/g1", "a"},
         .walked = kWholeA},
        {.name = "a file selected twice", .include = {"b/x", "b/x"}, .walked = {"b/", "b/x"}},
        {.name = "an excluded directory with a file inside it included",
         .include = {"a", "a/sub/g1"},
         .exclude = {"a/sub"},
         .walked = kSubWithG1},
        {.name = "the same, the file first",
         .include = {"a/sub/g1", "a"},
         .exclude = {"a/sub"},
         .walked = kSubWithG1},
        {.name = "the excluded directory is the only entry of the whole one",
         .include = {"d", "d/s/f"},
         .exclude = {"d/s"},
         .walked = {"d/", "d/s/", "d/s/f"}},
        {.name = "a link to a directory is taken as the link",
         .include = {"link"},
         .walked = {"link"}},
        {.name = "two separate branches",
         .include = {"b/x", "a/sub/deep"},
         .walked = {"a/", "a/sub/", "a/sub/deep/", "a/sub/deep/h1", "b/", "b/x"}},
        {.name = "nothing included: the whole directory without the excluded",
         .include = {},
         .exclude = {"a", "d/s/f2", "top.txt"},
         .walked = {"b/", "b/x", "d/", "d/s/", "d/s/f", "e/", "link"}},
        {.name = "one empty path is the whole directory",
         .include = {""},
         .exclude = {"a/sub", "link"},
         .walked = {"a/", "a/f1", "a/f2", "b/", "b/x", "d/", "d/s/", "d/s/f", "d/s/f2", "e/",
                    "top.txt"}},
        {.name = "trailing separators are not part of the path",
         .include = {"a/sub//", "b/"},
         .exclude = {"a/sub/deep/"},
         .walked = {"a/", "a/sub/", "a/sub/g1", "b/", "b/x"}},
        {.name = "a path that does not exist is dropped",
         .include = {"nothing", "e", "a/nothing/x"},
         .walked = {"e/"}},
        {.name = "an empty directory", .include = {"e"}, .walked = {"e/"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Select(c.include, c.exclude), c.walked);
    }
}

TEST_F(SelectionDirTest, NothingToSelectIsNoSelection) {
    Common::Error error;
    // The whole directory and nothing excluded: the directory itself is the
    // answer, there is nothing to build.
    EXPECT_EQ(Select({}, {}, &error), Strings{"<none>"});
    EXPECT_EQ(error.Code(), 0u);
    // Paths of which none exists: an error, not a backup of nothing.
    EXPECT_EQ(Select({"nothing", "a/none"}, {"a"}, &error), Strings{"<none>"});
    EXPECT_EQ(error.Code(), FILE_NOT_FOUND);
    error = Common::Error();
    EXPECT_EQ(Archive::CreateSelectedDir(Archive::DAIList{}, Archive::DAIList{}, &error), nullptr);
    EXPECT_EQ(error.Code(), FILE_NOT_FOUND);
}

TEST_F(SelectionDirTest, FindInDirectoryNamesTheHoldingDirectoryAndTheEntry) {
    struct Case {
        const char* path;
        bool found;
        const char* holder = "";  // full path of the directory found
        bool ident = false;
    };
    const std::string base = root_ + "/";
    const Case cases[] = {
        {.path = "a/f1", .found = true, .holder = "a/", .ident = true},
        {.path = "a/sub", .found = true, .holder = "a/", .ident = true},
        {.path = "a/sub///", .found = true, .holder = "a/", .ident = true},
        {.path = "link", .found = true, .holder = "", .ident = true},
        {.path = "a/missing", .found = false},
        {.path = "missing/deeper", .found = false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        std::unique_ptr<i_dir> holder;
        std::unique_ptr<file_identifier> ident;
        EXPECT_EQ(Archive::FindInDirectory(dir_.get(), Wide(c.path).c_str(), &holder, &ident),
                  c.found);
        EXPECT_EQ(holder != nullptr, c.found);
        EXPECT_EQ(ident != nullptr, c.found && c.ident);
        if (holder != nullptr) {
            EXPECT_EQ(Native(holder->FullPath()), base + c.holder);
        }
    }
    // The directory itself, by an empty path: the directory alone.
    std::unique_ptr<i_dir> holder;
    std::unique_ptr<file_identifier> ident;
    ASSERT_TRUE(Archive::FindInDirectory(dir_.get(), u"", &holder, &ident));
    EXPECT_EQ(ident, nullptr);
    EXPECT_EQ(holder->CompareDir(dir_.get()), DIR_COMPARE_SAME);
}

// The items as (directory, identifier) pairs, as the operations layer resolves them.
std::list<Archive::DirAndIdent> Items(i_dir* root, const Strings& paths) {
    std::list<std::u16string> wide;
    for (const std::string& path : paths) {
        wide.push_back(Wide(path));
    }
    std::list<Archive::DirAndIdent> items;
    Archive::ResolvePaths(root, wide, items);
    return items;
}

Archive::DAIList Borrow(const std::list<Archive::DirAndIdent>& items) {
    Archive::DAIList out;
    for (const Archive::DirAndIdent& item : items) {
        out.push_back(item.Borrow());
    }
    return out;
}

TEST_F(SelectionDirTest, TheFiltererBuildSkipsItemsThatHaveGoneAndRefusesAnEmptyOne) {
    TakeAll filterer;
    const auto items = Items(dir_.get(), {"b/x", "top.txt"});
    ASSERT_EQ(items.size(), 2u);
    ASSERT_EQ(::unlink((root_ + "/top.txt").c_str()), 0);  // gone since it was resolved
    Common::Error error;
    std::unique_ptr<i_dir> selection =
        Archive::CreateSelectedDir(Borrow(items), filterer, nullptr, &error);
    ASSERT_NE(selection, nullptr);
    EXPECT_EQ(WalkBelow(*selection, root_), (Strings{"b/", "b/x"}));

    ASSERT_EQ(::unlink((root_ + "/b/x").c_str()), 0);
    const auto gone = Items(dir_.get(), {"a/f1"});
    ASSERT_EQ(::unlink((root_ + "/a/f1").c_str()), 0);
    EXPECT_EQ(Archive::CreateSelectedDir(Borrow(gone), filterer, nullptr, &error), nullptr);
    EXPECT_EQ(error.Code(), FILE_NOT_FOUND);
}

// A local directory that has no parent above its own top, as the top of a
// volume: its ".." opens nothing.
class VolumeDir : public posix_dir {
  public:
    explicit VolumeDir(const std::string& top)
        : posix_dir(top), top_(std::make_shared<std::string>(top + "/")) {}

    using posix_dir::OpenDir;
    rio_dir* OpenDir(const file_char_t* name) override {
        if (std::u16string(name) == u".." && Native(FullPath()) == *top_) {
            return nullptr;
        }
        return posix_dir::OpenDir(name);
    }

  protected:
    VolumeDir(std::shared_ptr<posix_dir_handle> handle, std::shared_ptr<std::string> top)
        : posix_dir(std::move(handle)), top_(std::move(top)) {}
    posix_dir* MakeDir(std::shared_ptr<posix_dir_handle> handle) override {
        return new VolumeDir(std::move(handle), top_);
    }

  private:
    std::shared_ptr<std::string> top_;
};

TEST_F(SelectionDirTest, ItemsOnTwoVolumesGiveTwoTopsInTheOrderGiven) {
    VolumeDir d(root_ + "/d");
    VolumeDir b(root_ + "/b");
    std::unique_ptr<i_dir::iterator> x(b.GetIterator(u"x"));
    ASSERT_NE(x, nullptr);
    std::unique_ptr<file_identifier> xId(x->GetIdentifier());
    TakeAll filterer;
    Common::Error error;
    std::unique_ptr<i_dir> selection =
        Archive::CreateSelectedDir({{&b, xId.get()}, {&d, nullptr}}, filterer, nullptr, &error);
    ASSERT_NE(selection, nullptr) << error.Code();
    PathCollector collector;
    ASSERT_EQ(Archive::WalkDir(*selection, collector).Code(), 0u);
    std::vector<std::string> expected = {root_ + "/b/", root_ + "/b/x", root_ + "/d/",
                                         root_ + "/d/s/"};
    ASSERT_GE(collector.paths.size(), 4u);
    EXPECT_EQ(std::vector<std::string>(collector.paths.begin(), collector.paths.begin() + 4),
              expected);
    std::sort(collector.paths.begin() + 4, collector.paths.end());
    EXPECT_EQ(std::vector<std::string>(collector.paths.begin() + 4, collector.paths.end()),
              (std::vector<std::string>{root_ + "/d/s/f", root_ + "/d/s/f2"}));
}

// The selection of a whole (without exclude), and a's own directory in it.
struct SelectedA {
    SelectedA(i_dir* root, const std::string& rootPath, const Strings& exclude = {}) {
        std::list<std::u16string> excluded;
        for (const std::string& path : exclude) {
            excluded.push_back(Wide(path));
        }
        top = Archive::CreateSelectedDir(root, {u"a"}, excluded, nullptr);
        a = top != nullptr ? FindFolder(*top, rootPath + "/a/") : nullptr;
    }

    std::unique_ptr<i_dir> top;
    std::unique_ptr<i_dir> a;
};

TEST_F(SelectionDirTest, AnExcludedNameIsNotOpenedButCanStillBeLookedUp) {
    SelectedA selected(dir_.get(), root_, {"a/sub", "a/f2"});
    ASSERT_NE(selected.a, nullptr);
    i_dir& a = *selected.a;
    EXPECT_EQ(a.OpenDir(u"sub"), nullptr);
    std::unique_ptr<i_dir::iterator> sub(a.GetIterator(u"sub"));
    ASSERT_NE(sub, nullptr);
    EXPECT_EQ(Native(sub->FileName()), "sub");
    EXPECT_EQ(sub->FileType(), FILE_TYPE_DIRECTORY);
    std::unique_ptr<i_dir> opened(a.OpenDir(sub.get()));  // by the iterator it opens
    ASSERT_NE(opened, nullptr);
    EXPECT_EQ(Native(opened->FullPath()), root_ + "/a/sub/");
    // Names are one entry of the directory: nothing leads out of it.
    EXPECT_EQ(a.GetIterator(u"../b"), nullptr);
    EXPECT_EQ(a.GetIterator(u"sub/g1"), nullptr);
    EXPECT_EQ(a.OpenI(u"f1", false), nullptr);
    // "." is the same directory again.
    std::unique_ptr<i_dir> again(a.OpenDir(u"."));
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(a.CompareDir(again.get()), DIR_COMPARE_SAME);
    EXPECT_EQ(again->CompareDir(opened.get()), DIR_COMPARE_INSIDE);
}

TEST_F(SelectionDirTest, BackingUpAnEntryBacksUpTheRealItem) {
    SelectedA selected(dir_.get(), root_);
    ASSERT_NE(selected.a, nullptr);
    std::unique_ptr<i_dir::iterator> f1(selected.a->GetIterator(u"f1"));
    ASSERT_NE(f1, nullptr);
    std::unique_ptr<file_identifier> id(f1->GetIdentifier());
    // The status a walk reads before it backs an entry up is the one used.
    EXPECT_NE(f1->ModificationTime(), 0);

    memory_backup_writer through;
    ExpectBacksUpTheRealFile(selected.a.get(), id.get(), root_ + "/a", u"f1", through);
    // A second backup of the entry (a retry) reads its status afresh.
    const std::string path = root_ + "/a/f1";
    const timespec times[2] = {{5000, 0}, {5000, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
    memory_backup_writer retried;
    ExpectBacksUpTheRealFile(selected.a.get(), id.get(), root_ + "/a", u"f1", retried);
    const auto joined = [](const memory_backup_writer& writer) {
        std::string out;
        for (const auto& chunk : writer.Chunks()) {
            out += chunk.kind + chunk.bytes;
        }
        return out;
    };
    EXPECT_NE(joined(retried), joined(through));

    // The file opens for reading through the selection as well.
    std::unique_ptr<i_file> file(selected.a->OpenI(f1.get(), false));
    ASSERT_NE(file, nullptr);
    char buffer[16] = {};
    unsigned got = 0;
    file->Read(buffer, sizeof(buffer), got);
    EXPECT_EQ(std::string(buffer, got), "a/f1");

    // The root of all drives writes nothing.
    memory_backup_writer nothing;
    backup_file_params params;
    params.writer = &nothing;
    EXPECT_EQ(BackupFile(selected.top.get(), nullptr, params).Code(), 0u);
    EXPECT_TRUE(nothing.Chunks().empty());
}

// Objects of the selection's own kinds only: anything else is refused.
// A file entry made by a listing borrows the listed directory: it keeps
// answering for itself, opens and backs up the real item after the listing
// has moved on and the directory it was listed in has gone.
TEST_F(SelectionDirTest, AListedFileOutlivesItsListingAndItsDirectory) {
    SelectedA selected(dir_.get(), root_);
    ASSERT_NE(selected.a, nullptr);
    std::unique_ptr<file_identifier> id;
    {
        std::unique_ptr<i_dir::iterator> listing(selected.a->GetIterator());
        ASSERT_NE(listing, nullptr);
        while (listing->Good() && Native(listing->FileName()) != "f2") {
            listing->Next();
        }
        ASSERT_TRUE(listing->Good());
        id.reset(listing->GetIdentifier());
        listing->Next();
    }
    selected.a.reset();
    ASSERT_NE(id, nullptr);
    std::unique_ptr<i_dir::iterator> entry(selected.top->GetIterator(id.get()));
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(Native(entry->FileName()), "f2");
    EXPECT_EQ(entry->Size(), 4);  // the file holds its own path, "a/f2"
    EXPECT_EQ(entry->FileType(), FILE_TYPE_REGULAR);
    EXPECT_TRUE(entry->Good());

    std::unique_ptr<i_file> file(selected.top->OpenI(id.get(), false));
    ASSERT_NE(file, nullptr);
    char data[16] = {};
    unsigned got = 0;
    file->Read(data, sizeof data, got);
    EXPECT_EQ(std::string(data, got), "a/f2");

    memory_backup_writer through;
    ExpectBacksUpTheRealFile(selected.top.get(), id.get(), root_ + "/a", u"f2", through);
}

TEST_F(SelectionDirTest, ForeignIteratorsIdentifiersAndDirectoriesAreRefused) {
    SelectedA selected(dir_.get(), root_);
    ASSERT_NE(selected.a, nullptr);
    i_dir& a = *selected.a;
    posix_dir real(root_ + "/a");
    std::unique_ptr<i_dir::iterator> foreign(real.GetIterator(u"f1"));
    std::unique_ptr<file_identifier> foreignId(foreign->GetIdentifier());
    std::unique_ptr<i_dir::iterator> own(a.GetIterator(u"f1"));
    std::unique_ptr<file_identifier> ownId(own->GetIdentifier());

    EXPECT_EQ(a.OpenI(foreign.get(), false), nullptr);
    EXPECT_EQ(a.GetError().Code(), FILE_UNSUPPORTED);
    EXPECT_EQ(a.OpenI(foreignId.get(), false), nullptr);
    EXPECT_EQ(a.GetError().Code(), FILE_UNSUPPORTED);
    EXPECT_EQ(a.OpenDir(foreign.get()), nullptr);
    EXPECT_EQ(a.GetError().Code(), FILE_UNSUPPORTED);
    EXPECT_EQ(a.GetIterator(foreignId.get()), nullptr);
    EXPECT_EQ(a.GetError().Code(), FILE_UNSUPPORTED);
    EXPECT_EQ(a.CompareDir(&real), DIR_COMPARE_UNRELATED);
    EXPECT_EQ(a.GetError().Code(), FILE_UNSUPPORTED);
    EXPECT_NE(a.CompareIDs(ownId.get(), foreignId.get()), 0);
    EXPECT_EQ(a.GetError().Code(), FILE_UNSUPPORTED);
    EXPECT_EQ(a.CompareIDs(ownId.get(), ownId.get()), 0);
    EXPECT_TRUE(a.Good());
    // A file is not a directory.
    EXPECT_EQ(a.OpenDir(ownId.get()), nullptr);
}

TEST_F(SelectionDirTest, ListingsEndCleanlyAndEntriesThatHaveGoneDoNotStopTheWalk) {
    {
        std::unique_ptr<i_dir> selection =
            Archive::CreateSelectedDir(dir_.get(), Paths({"e"}), {}, nullptr);
        ASSERT_NE(selection, nullptr);
        std::unique_ptr<i_dir> e = FindFolder(*selection, root_ + "/e/");
        ASSERT_NE(e, nullptr);
        std::unique_ptr<i_dir::iterator> listing(e->GetIterator());
        ASSERT_NE(listing, nullptr);
        EXPECT_TRUE(listing->Empty());  // at its end at once
        EXPECT_TRUE(e->Good());
    }
    std::unique_ptr<i_dir> selection =
        Archive::CreateSelectedDir(dir_.get(), Paths({"a/f1", "a/f2", "e"}), {}, nullptr);
    ASSERT_NE(selection, nullptr);
    // A file and a directory vanish between the build and the walk.
    ASSERT_EQ(::unlink((root_ + "/a/f1").c_str()), 0);
    ASSERT_EQ(::rmdir((root_ + "/e").c_str()), 0);
    PathCollector collector;
    EXPECT_EQ(Archive::WalkDir(*selection, collector).Code(), 0u);
    Strings below;
    for (const std::string& path : collector.paths) {
        if (path.size() > root_.size() + 1 && path.compare(0, root_.size() + 1, root_ + "/") == 0) {
            below.push_back(path.substr(root_.size() + 1));
        }
    }
    // The file is still shown as it was read when the selection was made;
    // the directory's listing fails and is put to the walk's owner.
    EXPECT_EQ(below, (Strings{"a/", "a/f1", "a/f2", "e/"}));
    EXPECT_EQ(collector.errors, std::vector<unsigned>{FILE_NOT_FOUND});
    // Backing the file up fails with a reason, through the selection.
    std::unique_ptr<i_dir> a = FindFolder(*selection, root_ + "/a/");
    ASSERT_NE(a, nullptr);
    std::unique_ptr<i_dir::iterator> f1(a->GetIterator());
    ASSERT_NE(f1, nullptr);
    ASSERT_EQ(Native(f1->FileName()), "f1");
    std::unique_ptr<file_identifier> id(f1->GetIdentifier());
    memory_backup_writer nothing;
    backup_file_params params;
    params.writer = &nothing;
    EXPECT_EQ(BackupFile(a.get(), id.get(), params).Code(), FILE_NOT_FOUND);
}

TEST_F(SelectionDirTest, ASelfIteratorKeepsAnsweringForItsEntry) {
    SelectedA selected(dir_.get(), root_);
    ASSERT_NE(selected.a, nullptr);
    std::unique_ptr<i_dir::iterator> self(selected.a->GetSelfIterator());
    ASSERT_NE(self, nullptr);
    self->Next();
    EXPECT_EQ(Native(self->FileName()), "a");
    EXPECT_EQ(self->FileType(), FILE_TYPE_DIRECTORY);
    EXPECT_TRUE(self->Good());
}

// The nodes of a selection keep their real folders' sticky errors and what
// they looked up lazily, so a walk on another thread needs a tree of its own:
// its copy keeps the explicit chains, the listed folders and the excluded
// entries, and both walk at once without touching each other's objects.
TEST_F(SelectionDirTest, ACopyForAnotherThreadWalksAsItsOriginalWhileBothAreWalked) {
    std::unique_ptr<i_dir> selection = Archive::CreateSelectedDir(
        dir_.get(), Paths({"a", "b/x", "d"}), Paths({"a/sub/g1", "d/s/f2"}), nullptr);
    ASSERT_NE(selection, nullptr);
    const Strings alone = WalkBelow(*selection, root_);
    EXPECT_EQ(std::count(alone.begin(), alone.end(), "a/sub/g1"), 0);
    EXPECT_EQ(std::count(alone.begin(), alone.end(), "b/x"), 1);

    std::unique_ptr<i_dir> copy = Archive::CloneForThread(selection.get());
    ASSERT_NE(copy, nullptr);
    // Each thread walks its tree and backs a folder of it up ('BKUP'), as the
    // tree copy and its size walk do.
    const auto walkAndBackUp = [this](i_dir& tree, Strings& walked) {
        for (int round = 0; round < 3; ++round) {
            walked = WalkBelow(tree, root_);
            std::unique_ptr<i_dir> a = FindFolder(tree, root_ + "/a/");
            ASSERT_NE(a, nullptr);
            memory_backup_writer stream;
            backup_file_params params;
            params.writer = &stream;
            EXPECT_EQ(BackupFile(a.get(), nullptr, params).Code(), 0u);
        }
    };
    Strings there;
    std::thread walker([&] { walkAndBackUp(*copy, there); });
    Strings here;
    walkAndBackUp(*selection, here);
    walker.join();
    EXPECT_EQ(here, alone);
    EXPECT_EQ(there, alone);

    // A folder inside the selection gives a copy of its own part.
    std::unique_ptr<i_dir> a = FindFolder(*selection, root_ + "/a/");
    ASSERT_NE(a, nullptr);
    std::unique_ptr<i_dir> aCopy = Archive::CloneForThread(a.get());
    ASSERT_NE(aCopy, nullptr);
    std::unique_ptr<i_dir::iterator> first(aCopy->GetIterator());
    std::vector<std::string> names;
    for (; first != nullptr && first->Good(); first->Next()) {
        names.push_back(Native(first->FileName()));
    }
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (Strings{"f1", "f2", "sub"}));
}

}  // namespace
