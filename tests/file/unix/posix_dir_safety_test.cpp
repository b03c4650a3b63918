// The local tree under changes it did not make: items swapped for links after
// the listing, links at the name of a restored item, and the shared OSFiles()
// tree used from several threads at once.
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <barrier>
#include <cerrno>
#include <thread>
#include <vector>

#include "file/identifier.h"
#include "file/unix/os_files.h"
#include "posix_tree_fixture.h"

namespace file_test {
namespace {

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
    EXPECT_EQ(error.Suberror().GetNumberField("code"), static_cast<std::uint64_t>(ELOOP));
    EXPECT_EQ(dir_->OpenI(id.get(), true), nullptr);
    EXPECT_EQ(dir_->GetError().Code(), FILE_OPEN_ERROR);

    // A FIFO swapped in is refused at once instead of waiting for a writer.
    ASSERT_EQ(::unlink((tree_ / "victim").c_str()), 0);
    ASSERT_EQ(::mkfifo((tree_ / "victim").c_str(), 0600), 0);
    EXPECT_EQ(dir_->OpenI(listed.get(), true), nullptr);
    EXPECT_EQ(dir_->GetError().Code(), FILE_OPEN_ERROR);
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
    EXPECT_EQ(dir_->Create(u"restored", false, nullptr), nullptr);
    const file_error error = dir_->GetError();
    EXPECT_EQ(error.Code(), FILE_CREATE_ERROR);
    EXPECT_EQ(error.Suberror().GetNumberField("code"), static_cast<std::uint64_t>(ELOOP));
    EXPECT_EQ(tree_.ReadFile("target"), "keep");

    // Nor through a dangling one: nothing appears at its target.
    EXPECT_EQ(dir_->Create(u"dangling", false, nullptr), nullptr);
    EXPECT_EQ(dir_->GetError().Code(), FILE_CREATE_ERROR);
    EXPECT_NE(::access((tree_ / "missing").c_str(), F_OK), 0);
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

    struct Role {
        std::u16string name;
        unsigned code;
        void (*operation)(rio_dir*, const std::u16string&);
    };
    const std::vector<Role> roles = {
        {base + u"/exists", FILE_ALREADY_EXIST,
         [](rio_dir* d, const std::u16string& n) { d->CreateDir(n.c_str(), nullptr); }},
        {base + u"/missing", FILE_NOT_FOUND,
         [](rio_dir* d, const std::u16string& n) { delete d->OpenI(n.c_str(), false); }},
        {base + u"/exists", FILE_REMOVE_ERROR,
         [](rio_dir* d, const std::u16string& n) { d->Remove(n.c_str()); }},
        {base + u"/file", 0,
         [](rio_dir* d, const std::u16string& n) { delete d->OpenI(n.c_str(), false); }},
        {base + u"/file", FILE_UNSUPPORTED,
         [](rio_dir* d, const std::u16string&) { delete d->OpenSpecialDir(FILE_TYPE_OTHER); }},
        {base + u"/file", 0,
         [](rio_dir* d, const std::u16string&) {
             std::unique_ptr<i_dir::iterator>(d->GetIterator());
         }},
    };
    constexpr int kRounds = 300;
    std::barrier start(static_cast<std::ptrdiff_t>(roles.size()));
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (const Role& role : roles) {
        threads.emplace_back([&, role] {
            start.arrive_and_wait();
            for (int i = 0; i < kRounds; ++i) {
                role.operation(shared, role.name);
                if (shared->Bad() != (role.code != 0)) {
                    ++wrong;
                }
                std::this_thread::yield();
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
