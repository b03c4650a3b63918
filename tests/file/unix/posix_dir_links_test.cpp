// The local tree: hard and symbolic links, device nodes, and owners, modes and
// times set on links themselves.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>

#include "file/identifier.h"
#include "file/ioctl_requests.h"
#include "posix_tree_fixture.h"

namespace file_test {
namespace {

TEST_F(PosixTreeTest, HardAndSymbolicLinks) {
    // The new name comes first, the existing file second. Both names then share one inode, which
    // is why the link count is 2.
    dir_->CreateHardLink(u"hard", u"file");
    EXPECT_TRUE(dir_->Good());
    auto hard = Item(u"hard");
    ASSERT_NE(hard, nullptr);
    EXPECT_EQ(hard->HardLinkCount(), 2u);
    EXPECT_EQ(hard->InodeId(), static_cast<file_off_t>(tree_.LStat("file").st_ino));
    // A name already taken is reported and not replaced; the symbolic link below follows the same
    // rule.
    dir_->CreateHardLink(u"hard", u"file");
    EXPECT_EQ(dir_->GetError().Code(), FILE_ALREADY_EXIST);

    // The target is stored as given, never folded into the directory.
    dir_->CreateSymLink(u"sym", u"../x//y/\u00E9\uF8E9", FILE_TYPE_SYMLINK, nullptr);
    EXPECT_TRUE(dir_->Good());
    char stored[64] = {};
    // readlink writes no terminating zero. The zeroed buffer and the one byte held back keep
    // stored a valid string.
    ASSERT_GT(::readlink((tree_ / "sym").c_str(), stored, sizeof stored - 1), 0);
    EXPECT_STREQ(stored, "../x//y/\xC3\xA9\xE9");
    auto sym = Item(u"sym");
    ASSERT_NE(sym, nullptr);
    EXPECT_EQ(sym->FileType(), FILE_TYPE_SYMLINK);
    EXPECT_EQ(std::u16string(sym->SymbolicLinkTarget()), u"../x//y/\u00E9\uF8E9");
    EXPECT_EQ(sym->Size(), 11);

    dir_->CreateSymLink(u"sym", u"other", FILE_TYPE_SYMLINK, nullptr);
    EXPECT_EQ(dir_->GetError().Code(), FILE_ALREADY_EXIST);
    // A lone surrogate has no form in the file system's encoding, so there is no target to store.
    dir_->CreateSymLink(u"bad", u"\xD800", FILE_TYPE_SYMLINK, nullptr);
    EXPECT_EQ(dir_->GetError().Code(), FILE_CREATE_ERROR);
}

TEST_F(PosixTreeTest, ResolvingLinks) {
    // The expected result of following a link to its end: the native path of the directory that
    // holds the target, and the target's name within it. The target need not exist, as the
    // dangling link shows.
    struct Case {
        const char16_t* link;
        std::string directory;
        std::u16string name;
    };
    // The path runs through "folder/..", which has to be folded away for the directory to equal
    // the tree's own path.
    tree_.MakeLink("absolute", tree_ / "folder/../file");
    const Case cases[] = {
        {.link = u"link1", .directory = tree_.Path(), .name = u"file"},
        {.link = u"dangling", .directory = tree_.Path(), .name = u"missing"},
        {.link = u"absolute", .directory = tree_.Path(), .name = u"file"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(Printable(c.link));
        auto link = Item(c.link);
        ASSERT_NE(link, nullptr);
        const i_dir::dir_and_ident target = link->ResolveLink(false);
        // ResolveLink hands over two raw pointers that the caller must delete. They are taken over
        // before the assertions, which may leave the test early.
        std::unique_ptr<i_dir> directory(target.dir);
        std::unique_ptr<file_identifier> ident(target.ident);
        ASSERT_NE(directory, nullptr);
        ASSERT_NE(ident, nullptr);
        EXPECT_EQ(static_cast<posix_dir*>(directory.get())->NativePath(), c.directory);
        EXPECT_EQ(std::u16string(static_cast<the_identifier*>(ident.get())->Name()), c.name);
    }

    auto file = Item(u"file");
    EXPECT_EQ(file->ResolveLink(false).dir, nullptr);  // not a link
    auto link1 = Item(u"link1");
    EXPECT_EQ(std::u16string(link1->SymbolicLinkTarget()), u"link2");  // the contents only
}

TEST_F(PosixTreeTest, LongLinkChainsStopAfter128Links) {
    // chain0 -> chain1 -> ... -> chain129 -> file
    for (int i = 0; i < 130; ++i) {
        tree_.MakeLink("chain" + std::to_string(i),
                       i < 129 ? "chain" + std::to_string(i + 1) : std::string("file"));
    }
    auto link = Item(u"chain0");
    ASSERT_NE(link, nullptr);
    const i_dir::dir_and_ident target = link->ResolveLink(false);
    std::unique_ptr<i_dir> directory(target.dir);
    std::unique_ptr<file_identifier> ident(target.ident);
    ASSERT_NE(ident, nullptr);
    // The step from chain0 to chain1 is the first link followed, so the 128th arrives at chain128.
    // That is itself still a link: at the limit the name reached so far is returned, not a null
    // result.
    EXPECT_EQ(std::u16string(static_cast<the_identifier*>(ident.get())->Name()), u"chain128");
}

TEST_F(PosixTreeTest, DeviceNodes) {
    dir_->CreateDeviceNode(u"pipe", FILE_TYPE_FIFO, 0640, 0, 0);
    EXPECT_TRUE(dir_->Good());
    EXPECT_TRUE(S_ISFIFO(tree_.LStat("pipe").st_mode));
    // A symbolic link is no device node, so this type is refused. This and the FIFO need no root
    // and are therefore checked before the skip.
    dir_->CreateDeviceNode(u"odd", FILE_TYPE_SYMLINK, 0640, 0, 0);
    EXPECT_EQ(dir_->GetError().Code(), FILE_CREATE_ERROR);

    if (::geteuid() != 0) {
        GTEST_SKIP() << "device nodes need root";
    }
    struct Case {
        const char16_t* name;
        file_type type;
        unsigned major;
        unsigned minor;
    };
    // Numbers above 255 keep their value (259 is the NVMe major).
    const Case cases[] = {
        {.name = u"sda1", .type = FILE_TYPE_BLOCK_DEVICE, .major = 8, .minor = 1},
        {.name = u"nvme", .type = FILE_TYPE_BLOCK_DEVICE, .major = 259, .minor = 300},
        {.name = u"chr", .type = FILE_TYPE_CHAR_DEVICE, .major = 4095, .minor = 1048575},
    };
    // The mask can only be read by setting it, so it is put back at once.
    const mode_t mask = ::umask(0);  // mknod applies it
    ::umask(mask);
    for (const Case& c : cases) {
        SCOPED_TRACE(Printable(c.name));
        dir_->CreateDeviceNode(c.name, c.type, 0660, c.major, c.minor);
        const file_error error = dir_->GetError();
        // The suberror carries the errno of the failed call. Even root may get EPERM in a
        // container, which says nothing about the code under test.
        if (error.Suberror().GetNumberField("code") == EPERM) {
            GTEST_SKIP() << "this container may not make device nodes";
        }
        ASSERT_EQ(error.Code(), 0u);
        auto node = Item(c.name);
        ASSERT_NE(node, nullptr);
        EXPECT_EQ(node->FileType(), c.type);
        EXPECT_EQ(node->DeviceMajor(), c.major);
        EXPECT_EQ(node->DeviceMinor(), c.minor);
        // With a mask of 022, for example, the requested 0660 becomes 0640.
        EXPECT_EQ(node->UnixPermissions() & 07777, 0660u & ~mask);
        EXPECT_EQ(tree_.LStat(Printable(c.name)).st_rdev, makedev(c.major, c.minor));
    }
}

TEST_F(PosixTreeTest, OwnersModesAndTimesAreSetOnLinksThemselves) {
    // Taken before any setter runs and compared at the end, so a call on link2 that reached its
    // target would show.
    const struct stat target_before = tree_.LStat("file");

    dir_->SetUnixPermissions(u"link2", 0600);  // Linux keeps no mode on a link
    EXPECT_TRUE(dir_->Good());
    dir_->SetUnixPermissions(u"ro/inside", 0604);
    EXPECT_TRUE(dir_->Good());
    EXPECT_EQ(tree_.LStat("ro/inside").st_mode & 07777, 0604u);
    dir_->SetUnixPermissions(u"missing", 0600);
    EXPECT_EQ(dir_->GetError().Code(), FILE_NOT_FOUND);

    set_time_ioctl times;
    times.name = u"link2";
    times.access_time = 1000000123;
    times.modification_time = 2000000456;
    dir_->IOCTL(times);
    EXPECT_TRUE(dir_->Good());
    const struct stat link = tree_.LStat("link2");
    EXPECT_EQ(link.st_mtim.tv_sec, 2000000);
    // 2000000456 ms is 2000000 s and 456 ms, the latter being 456000000 ns.
    EXPECT_EQ(link.st_mtim.tv_nsec, 456000000);
    EXPECT_EQ(link.st_atim.tv_sec, 1000000);

    // A name that cannot be converted never falls back to the directory itself.
    const struct stat folder_before = tree_.LStat("");
    times.name = u"\xDC00";
    // times still holds the modification time from above, so a fallback to the directory would
    // move its time to 2000000 s and be seen below.
    dir_->IOCTL(times);
    EXPECT_EQ(dir_->GetError().Code(), FILE_WRITE_ERROR);
    EXPECT_EQ(tree_.LStat("").st_mtim.tv_sec, folder_before.st_mtim.tv_sec);
    times.name = u"missing";
    dir_->IOCTL(times);
    // A missing name gives the general write error here, unlike SetUnixPermissions, which reports
    // FILE_NOT_FOUND.
    EXPECT_EQ(dir_->GetError().Code(), FILE_WRITE_ERROR);

    if (::geteuid() == 0) {
        dir_->SetUnixOwner(u"link2", 1234, 5678);
        EXPECT_TRUE(dir_->Good());
        EXPECT_EQ(tree_.LStat("link2").st_uid, 1234u);
        EXPECT_EQ(tree_.LStat("link2").st_gid, 5678u);
        auto item = Item(u"link2");
        EXPECT_EQ(item->OwnerID(), 1234u);
        EXPECT_EQ(item->GroupID(), 5678u);
    } else {
        // Without root, giving a link to user 0 is refused by the system, which makes the error
        // path testable.
        dir_->SetUnixOwner(u"link2", 0, 0);
        EXPECT_EQ(dir_->GetError().Code(), FILE_ACCESS_DENIED);
    }

    const struct stat target_after = tree_.LStat("file");
    EXPECT_EQ(target_after.st_mode, target_before.st_mode);
    EXPECT_EQ(target_after.st_uid, target_before.st_uid);
    EXPECT_EQ(target_after.st_mtim.tv_sec, target_before.st_mtim.tv_sec);
    EXPECT_EQ(target_after.st_mtim.tv_nsec, target_before.st_mtim.tv_nsec);
}

}  // namespace
}  // namespace file_test
