// The local tree under changes it did not make: items and folders swapped for
// links after the listing, links at the name of a restored item, names that
// would lead through a link, the descriptors a walk holds, and the shared
// OSFiles() tree used from several threads at once.
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <barrier>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <functional>
#include <thread>
#include <vector>

#include "file/identifier.h"
#include "file/unix/os_files.h"
#include "posix_tree_fixture.h"

namespace file_test {
namespace {

// Both handles, the listed item and the identifier made from it, are taken while the name is still
// a regular file. Opening through either one has to judge what stands at the name now, not the
// type the listing reported.
TEST_F(PosixTreeTest, ItemSwappedForALinkAfterTheListingIsNotRead) {
    tree_.WriteFile("secret", "host data");
    tree_.WriteFile("victim", "container data");
    auto listed = Item(u"victim");
    ASSERT_NE(listed, nullptr);
    ASSERT_EQ(listed->FileType(), FILE_TYPE_REGULAR);
    std::unique_ptr<file_identifier> id(listed->GetIdentifier());

    ASSERT_EQ(::unlink((tree_ / "victim").c_str()), 0);
    tree_.MakeLink("victim", tree_ / "secret");
    EXPECT_EQ(dir_->OpenI(listed.get(), true), nullptr);
    file_error error = dir_->GetError();
    EXPECT_EQ(error.Code(), FILE_OPEN_ERROR);
    // ELOOP is how an open that will not follow links reports a link as the last component. It
    // shows that the link itself was refused, not that its target was missing or unreadable.
    EXPECT_EQ(error.Suberror().GetNumberField("code"), static_cast<std::uint64_t>(ELOOP));
    EXPECT_EQ(dir_->OpenI(id.get(), true), nullptr);
    EXPECT_EQ(dir_->GetError().Code(), FILE_OPEN_ERROR);

    // A FIFO swapped in is refused at once instead of waiting for a writer.
    ASSERT_EQ(::unlink((tree_ / "victim").c_str()), 0);
    ASSERT_EQ(::mkfifo((tree_ / "victim").c_str(), 0600), 0);
    // The listed item still says regular file here, so the listed type alone cannot lead to the
    // refusal. A plain blocking open for reading would hang the test at this point.
    EXPECT_EQ(dir_->OpenI(listed.get(), true), nullptr);
    EXPECT_EQ(dir_->GetError().Code(), FILE_OPEN_ERROR);
    // This entry is a pipe from the start, so its refusal does not depend on a swap.
    auto fifo = Item(u"fifo");
    EXPECT_EQ(dir_->OpenI(fifo.get(), true), nullptr);
    EXPECT_EQ(dir_->GetError().Code(), FILE_OPEN_ERROR);

    // A regular file opened this way reads normally (blocking again).
    auto file = Item(u"file");
    std::unique_ptr<posix_file> opened(dir_->OpenI(file.get(), true));
    ASSERT_NE(opened, nullptr);
    EXPECT_TRUE(dir_->Good());
    EXPECT_EQ(ReadAll(*opened), "hello");
    EXPECT_TRUE(opened->Good());
}

TEST_F(PosixTreeTest, CreateDoesNotWriteThroughALink) {
    tree_.WriteFile("target", "keep");
    tree_.MakeLink("restored", tree_ / "target");
    // The target holds known text, so a truncation as well as a write through the link would show
    // when it is read back below.
    EXPECT_EQ(dir_->Create(u"restored", false, nullptr), nullptr);
    const file_error error = dir_->GetError();
    EXPECT_EQ(error.Code(), FILE_CREATE_ERROR);
    EXPECT_EQ(error.Suberror().GetNumberField("code"), static_cast<std::uint64_t>(ELOOP));
    EXPECT_EQ(tree_.ReadFile("target"), "keep");

    // Nor through a dangling one: nothing appears at its target.
    EXPECT_EQ(dir_->Create(u"dangling", false, nullptr), nullptr);
    EXPECT_EQ(dir_->GetError().Code(), FILE_CREATE_ERROR);
    // The error code alone would not show a file that was made at the target before the call
    // failed, so the target's own name is looked up too.
    EXPECT_NE(::access((tree_ / "missing").c_str(), F_OK), 0);
}

// The folder called name in the tree goes away (kept as name.old) and a link
// to another folder takes its place: what a hostile process inside the tree
// can do between a listing and the use of what it listed.
void SwapForALink(const TempTree& tree, const std::string& name, const std::string& elsewhere) {
    // Renaming instead of deleting keeps the same folder alive under another name. A test can then
    // tell work done in the original folder from work done through the link.
    ASSERT_EQ(::rename((tree / name).c_str(), (tree / (name + ".old")).c_str()), 0);
    tree.MakeLink(name, elsewhere);
}

// Takes the system's errno from the nested error. The field is an unsigned 64-bit number, which is
// why the expected constants are cast before they are compared.
std::uint64_t Errno(const file_error& error) {
    return error.Suberror().GetNumberField("code");
}

TEST_F(PosixTreeTest, FolderSwappedForALinkAfterTheListingIsNotEntered) {
    TempTree elsewhere;
    elsewhere.WriteFile("secret", "host data");
    std::unique_ptr<i_dir::iterator> listing(dir_->GetIterator());
    while (listing->Good() && std::u16string(listing->FileName()) != u"folder") {
        listing->Next();
    }
    ASSERT_TRUE(listing->Good());
    // Opening the folder object succeeds before the swap, and neither object is used until after
    // it. Their first use therefore has to find the folder by name and meets the link, unlike a
    // folder already in use, which stays the one it was.
    std::unique_ptr<posix_dir> by_item(dir_->OpenDir(listing.get()));
    std::unique_ptr<file_identifier> id(listing->GetIdentifier());
    std::unique_ptr<posix_dir> by_id(dir_->OpenDir(id.get()));
    ASSERT_NE(by_item, nullptr);
    ASSERT_NE(by_id, nullptr);

    SwapForALink(tree_, "folder", elsewhere.Path());
    for (posix_dir* folder : {by_item.get(), by_id.get()}) {
        EXPECT_EQ(folder->GetIterator(), nullptr);
        const file_error error = folder->GetError();
        EXPECT_EQ(error.Code(), FILE_OPEN_ERROR);
        // A link met where a folder is required is reported as not a directory, while a link in
        // place of a file gives ELOOP.
        EXPECT_EQ(Errno(error), static_cast<std::uint64_t>(ENOTDIR));
        // This name exists only in the folder the link leads to, so any result but null would mean
        // that the link was followed.
        EXPECT_EQ(folder->OpenI(u"secret", false), nullptr);
        EXPECT_EQ(folder->GetError().Code(), FILE_OPEN_ERROR);
        EXPECT_EQ(folder->GetIterator(u"secret"), nullptr);
        // GetError above also cleared the earlier failure, so a bad state here comes from the
        // lookup by name just made.
        EXPECT_TRUE(folder->Bad());
    }
}

TEST_F(PosixTreeTest, FolderSwappedBeforeARestoreWritesIntoItIsNotWritten) {
    TempTree elsewhere;
    dir_->CreateDir(u"made", nullptr);
    ASSERT_TRUE(dir_->Good());
    // The folder is opened but not used before the swap, so each write below has to reach it by
    // its name.
    std::unique_ptr<rio_dir> made(dir_->OpenDir(u"made"));
    ASSERT_NE(made, nullptr);
    SwapForALink(tree_, "made", elsewhere.Path());

    const std::vector<std::function<void(rio_dir&)>> writes = {
        [](rio_dir& d) { delete d.Create(u"file", false, nullptr); },
        [](rio_dir& d) { d.CreateDir(u"folder", nullptr); },
        [](rio_dir& d) { d.CreateSymLink(u"link", u"/etc", FILE_TYPE_SYMLINK, nullptr); },
        [](rio_dir& d) { d.CreateDeviceNode(u"fifo", FILE_TYPE_FIFO, 0600, 0, 0); },
        [](rio_dir& d) { d.CreateHardLink(u"hard", u"../file"); },
    };
    for (const auto& write : writes) {
        write(*made);
        // Reading the error clears it, so each round reports the failure of its own write and not
        // one left by the write before.
        const file_error error = made->GetError();
        EXPECT_EQ(error.Code(), FILE_CREATE_ERROR);
        EXPECT_EQ(Errno(error), static_cast<std::uint64_t>(ENOTDIR));
    }
    // Catches an entry that was made in the link's target even though the call reported the
    // expected error.
    EXPECT_TRUE(std::filesystem::is_empty(elsewhere.Path()));
}

TEST_F(PosixTreeTest, AFolderInUseStaysTheSameFolder) {
    TempTree elsewhere;
    std::unique_ptr<rio_dir> folder(dir_->OpenDir(u"folder"));
    std::unique_ptr<i_dir::iterator> first_use(folder->GetIterator());  // now held
    ASSERT_NE(first_use, nullptr);
    EXPECT_TRUE(first_use->Empty());
    SwapForALink(tree_, "folder", elsewhere.Path());
    // The folder is in use since the listing above, so the new file goes into that folder, now
    // called folder.old, and not to whatever its old name leads to.
    delete folder->Create(u"new", false, nullptr);
    EXPECT_TRUE(folder->Good());
    EXPECT_EQ(::access((tree_ / "folder.old/new").c_str(), F_OK), 0);
    EXPECT_TRUE(std::filesystem::is_empty(elsewhere.Path()));
    // Its clones hold it too; its path names the place it was reached at.
    std::unique_ptr<rio_dir> clone(Clone(folder.get()));
    // The file exists only in the renamed folder. A clone that looked its folder up again by path
    // would land in the empty one and find nothing.
    std::unique_ptr<i_dir::iterator> listed(clone->GetIterator(u"new"));
    EXPECT_NE(listed, nullptr);
    EXPECT_EQ(std::u16string(clone->FullPath()),
              std::u16string(tree_.Path().begin(), tree_.Path().end()) + u"/folder/");
}

// Names of several components inside the tree are walked one folder at a
// time without following links; only paths outside the tree are deliberate.
TEST_F(PosixTreeTest, NamesInsideTheTreeNeverLeadThroughALink) {
    TempTree elsewhere;
    elsewhere.WriteFile("secret", "host data");
    tree_.MakeLink("linkdir", elsewhere.Path());
    // An absolute path that begins with the tree's own path counts as inside the tree, so it is
    // held to the same rule as the relative names.
    const std::string inside = tree_ / "linkdir/secret";
    const std::u16string names[] = {
        u"linkdir/secret",
        u"folder/../linkdir/secret",
        std::u16string(inside.begin(), inside.end()),
    };
    std::unique_ptr<rio_dir> folder(dir_->OpenDir(u"folder"));
    for (const std::u16string& name : names) {
        SCOPED_TRACE(Printable(name));
        for (rio_dir* from : {static_cast<rio_dir*>(dir_.get()), folder.get()}) {
            // Relative names are adjusted to the folder they start from: linkdir/secret becomes
            // ../linkdir/secret when asked of the subfolder. Absolute names stay as they are.
            const std::u16string from_here =
                from == folder.get() && name[0] != u'/' ? u"../" + name : name;
            EXPECT_EQ(from->OpenI(from_here.c_str(), false), nullptr);
            // The link stands in the middle of the name, where a folder is required, so the error
            // is ENOTDIR and not ELOOP.
            EXPECT_EQ(Errno(from->GetError()), static_cast<std::uint64_t>(ENOTDIR));
            EXPECT_EQ(from->GetIterator(from_here.c_str()), nullptr);
            EXPECT_EQ(from->GetError().Code(), FILE_READ_ERROR);
            // The target's text is checked after the loops, which shows that no removal got
            // through the link.
            from->Remove(from_here.c_str());
            EXPECT_EQ(from->GetError().Code(), FILE_REMOVE_ERROR);
            from->CreateHardLink(u"hard", from_here.c_str());
            EXPECT_EQ(from->GetError().Code(), FILE_CREATE_ERROR);
        }
    }
    EXPECT_EQ(elsewhere.ReadFile("secret"), "host data");
    EXPECT_NE(::access((tree_ / "hard").c_str(), F_OK), 0);

    // What a caller names outside the tree is resolved as it says.
    const std::string outside = elsewhere / "secret";
    std::unique_ptr<posix_file> deliberate(
        dir_->OpenI(std::u16string(outside.begin(), outside.end()).c_str(), false));
    EXPECT_NE(deliberate, nullptr);
    // The same absolute path was refused through dir_ above. Whether links are followed depends on
    // the tree the call goes through, not on the path alone.
    std::unique_ptr<i_file> through_cwd_tree(
        OSFiles()->OpenI(std::u16string(inside.begin(), inside.end()).c_str(), false));
    EXPECT_NE(through_cwd_tree, nullptr);
}

TEST_F(PosixTreeTest, ListedNamesNameOneItemOfTheFolder) {
    std::unique_ptr<rio_dir> folder(dir_->OpenDir(u"folder"));
    auto* local = dynamic_cast<posix_dir*>(folder.get());
    ASSERT_NE(local, nullptr);
    for (const char* native : {"../file", "a/b", "..", ".", "/etc", ""}) {
        SCOPED_TRACE(native);
        // The displayed name is a harmless x in each case, so the refusal rests on the native
        // name. The length counts the closing zero: ../file has 7 characters and passes 8.
        const the_identifier id(u"x", native, static_cast<unsigned>(std::strlen(native) + 1));
        EXPECT_EQ(local->OpenI(&id, true), nullptr);
        EXPECT_EQ(local->GetError().Code(), FILE_OPEN_ERROR);
        EXPECT_EQ(local->OpenDir(&id), nullptr);
        EXPECT_EQ(local->GetError().Code(), FILE_OPEN_ERROR);
        EXPECT_EQ(local->GetIterator(&id), nullptr);
        EXPECT_EQ(local->GetError().Code(), FILE_OPEN_ERROR);
    }
}

// The count includes the two dot entries and the descriptor opened to read the folder, so 3 open
// descriptors give 6. These extras are the same in each call, so only differences between two
// counts mean anything.
std::size_t OpenDescriptors() {
    std::size_t count = 0;
    DIR* fds = ::opendir("/proc/self/fd");
    while (fds != nullptr && ::readdir(fds) != nullptr) {
        ++count;
    }
    if (fds != nullptr) {
        ::closedir(fds);
    }
    return count;
}

// A walk holds a descriptor per folder in use and one per open listing, and
// gives every one back.
TEST(PosixDirDescriptorsTest, AWalkGivesBackEveryDescriptor) {
    TempTree tree;
    std::string path;
    for (int level = 0; level < 20; ++level) {
        // Adds one level per round: d, then d/d, down to 20 levels, each with a file in it.
        path += (path.empty() ? "" : "/") + std::string("d");
        tree.MakeDir(path);
        tree.WriteFile(path + "/f", "x");
    }
    const std::size_t before = OpenDescriptors();
    std::size_t deepest = 0;
    // A std::function held by name lets the lambda call itself for the folders below.
    std::function<void(rio_dir&, int)> walk = [&](rio_dir& dir, int depth) {
        std::unique_ptr<i_dir::iterator> item(dir.GetIterator());
        ASSERT_NE(item, nullptr);
        for (; item->Good(); item->Next()) {
            if (item->FileType() == FILE_TYPE_DIRECTORY) {
                std::unique_ptr<rio_dir> sub(dir.OpenDir(item.get()));
                walk(*sub, depth + 1);
            } else {
                // The temporary owner closes the file at the end of this statement, so opened
                // files do not add to the count taken below.
                std::unique_ptr<i_file>(dir.OpenI(item.get(), true));
            }
        }
        // Measured while this folder, its listing and those of all its parents are still open, so
        // the deepest call sees the peak.
        deepest = std::max(deepest, OpenDescriptors() - before);
        EXPECT_TRUE(item->Empty());
    };
    {
        // The inner block destroys the root folder before the final count, which would otherwise
        // include its descriptor.
        auto root = tree.Dir();
        walk(*root, 0);
    }
    EXPECT_EQ(OpenDescriptors(), before);
    // The root and 20 levels make 21 folders, each with at most one descriptor for itself and one
    // for its listing: 42 in all.
    EXPECT_LE(deepest, 2u * 21u);
}

// Each thread makes failures of its own kind through the shared tree and must
// see exactly its own, and success after a success, however the threads
// interleave.
TEST(OSFilesThreadsTest, EachThreadSeesOnlyItsOwnErrors) {
    TempTree tree;
    tree.MakeDir("exists");
    tree.WriteFile("file", "x");
    const std::u16string base(tree.Path().begin(), tree.Path().end());
    rio_dir* shared = OSFiles();

    // A code of 0 marks an operation that must succeed, and such a thread must never see a failure
    // made by another.
    struct Role {
        std::u16string name;
        unsigned code;
        void (*operation)(rio_dir*, const std::u16string&);
    };
    // The roles leave the tree as it was: creating exists fails because it is there, and removing
    // it fails too. Each role therefore has the same outcome in every round, in whatever order the
    // threads run.
    const std::vector<Role> roles = {
        {.name = base + u"/exists",
         .code = FILE_ALREADY_EXIST,
         .operation = [](rio_dir* d,
                         const std::u16string& n) { d->CreateDir(n.c_str(), nullptr); }},
        {.name = base + u"/missing",
         .code = FILE_NOT_FOUND,
         .operation = [](rio_dir* d,
                         const std::u16string& n) { delete d->OpenI(n.c_str(), false); }},
        {.name = base + u"/exists",
         .code = FILE_REMOVE_ERROR,
         .operation = [](rio_dir* d, const std::u16string& n) { d->Remove(n.c_str()); }},
        {.name = base + u"/file",
         .code = 0,
         .operation = [](rio_dir* d,
                         const std::u16string& n) { delete d->OpenI(n.c_str(), false); }},
        {.name = base + u"/file",
         .code = FILE_UNSUPPORTED,
         .operation = [](rio_dir* d,
                         const std::u16string&) { delete d->OpenSpecialDir(FILE_TYPE_OTHER); }},
        {.name = base + u"/file",
         .code = 0,
         .operation =
             [](rio_dir* d, const std::u16string&) {
                 std::unique_ptr<i_dir::iterator>(d->GetIterator());
             }},
    };
    constexpr int kRounds = 300;
    // The barrier's count must equal the number of threads started, since each waits until all
    // have arrived.
    std::barrier start(static_cast<std::ptrdiff_t>(roles.size()));
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (const Role& role : roles) {
        // The role is copied into the thread. The rest is shared by reference and stays valid
        // because the threads are joined before it goes out of scope.
        threads.emplace_back([&, role] {
            start.arrive_and_wait();
            for (int i = 0; i < kRounds; ++i) {
                role.operation(shared, role.name);
                // The state is checked before GetError, which clears it.
                if (shared->Bad() != (role.code != 0)) {
                    ++wrong;
                }
                // Gives other threads a chance to run between the operation and the reading of its
                // error, where an error state shared between threads would be overwritten.
                std::this_thread::yield();
                // The operands run from left to right: GetError hands over this thread's code and
                // clears it, so Bad must then be false, even after a failure.
                if (shared->GetError().Code() != role.code || shared->Bad()) {
                    ++wrong;
                }
                (void)shared->FullPath();
            }
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(wrong.load(), 0);
    EXPECT_TRUE(shared->Good());  // this thread made no failure
}

}  // namespace
}  // namespace file_test
