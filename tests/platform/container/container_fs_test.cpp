// The container file system's calls: magic files and copy-on-write
// directories in the form the archive keeps them, never written through a
// link or over an existing name; a link's own times.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "platform/container/fs/container_fs.h"
#include "tests/support/temp_dir.h"

namespace {

// Checks create_mfile, create_cowdir and lutime on real files in a temporary directory. The
// results are mostly examined with lstat, so that a link is judged by itself and not by its
// target. The calls return 0 or the error number itself, which is why the tests compare with
// EEXIST, EINVAL and ENOENT. FsFileText returns an empty string for a file it cannot open.
std::string FsFileText(const std::string& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

TEST(ContainerFsTest, MagicFilesAndCowDirectoriesKeepTheArchivesForm) {
    test::TempDir dir("qx_fs");
    const std::string magic = dir / "libc.so";
    ASSERT_EQ(create_mfile(magic.c_str(), "////vc/centos/lib/libc.so", 0644), 0);
    struct stat status;
    ASSERT_EQ(::lstat(magic.c_str(), &status), 0);
    EXPECT_TRUE(S_ISREG(status.st_mode));
    // The sticky bit is added to the mode asked for: 0644 becomes 01644.
    EXPECT_EQ(status.st_mode & 07777, 01644u);
    EXPECT_EQ(FsFileText(magic), "////vc/centos/lib/libc.so");

    const std::string cow = dir / "usr";
    ASSERT_EQ(create_cowdir(cow.c_str(), "////vc/centos/usr", 0755), 0);
    ASSERT_EQ(::lstat(cow.c_str(), &status), 0);
    EXPECT_TRUE(S_ISDIR(status.st_mode));
    // A copy-on-write directory gets the set-user-ID bit instead, so 0755 becomes 04755. Its
    // template path is kept as the target of a link inside it, which need not resolve.
    EXPECT_EQ(status.st_mode & 07777, 04755u);
    EXPECT_EQ(std::filesystem::read_symlink(cow + "/._qxlnk_."), "////vc/centos/usr");

    // An existing name, also a link to something outside, is never written
    // through or replaced.
    const std::string outside = dir / "outside";
    std::ofstream(outside) << "keep";
    std::filesystem::create_symlink(outside, dir / "trap");
    EXPECT_EQ(create_mfile((dir / "trap").c_str(), "////x", 0644), EEXIST);
    EXPECT_EQ(create_cowdir((dir / "trap").c_str(), "////x", 0755), EEXIST);
    EXPECT_EQ(create_mfile(magic.c_str(), "////x", 0644), EEXIST);
    EXPECT_EQ(FsFileText(outside), "keep");
    EXPECT_EQ(FsFileText(magic), "////vc/centos/lib/libc.so");

    EXPECT_EQ(create_mfile((dir / "empty").c_str(), "", 0644), EINVAL);
    EXPECT_EQ(create_mfile((dir / "long").c_str(), std::string(5000, 'x').c_str(), 0644), EINVAL);
    EXPECT_EQ(create_mfile((dir / "missing/x").c_str(), "////x", 0644), ENOENT);
    // A refused call must leave no file behind under the name.
    EXPECT_FALSE(std::filesystem::exists(dir / "empty"));
}

TEST(ContainerFsTest, LutimeSetsTheLinksOwnTimes) {
    test::TempDir dir("qx_fs");
    const std::string target = dir / "target";
    std::ofstream(target) << "x";
    std::filesystem::create_symlink(target, dir / "link");
    struct stat before;
    ASSERT_EQ(::stat(target.c_str(), &before), 0);
    // The access time comes first and the modification time second. The two differ so that a swap
    // would show.
    const struct timespec times[2] = {{1000000, 0}, {2000000, 500}};
    ASSERT_EQ(lutime((dir / "link").c_str(), times), 0);
    struct stat link;
    ASSERT_EQ(::lstat((dir / "link").c_str(), &link), 0);
    EXPECT_EQ(link.st_mtim.tv_sec, 2000000);
    EXPECT_EQ(link.st_atim.tv_sec, 1000000);
    struct stat after;
    ASSERT_EQ(::stat(target.c_str(), &after), 0);
    // Had the call followed the link, the target would now carry 2000000.
    EXPECT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
    EXPECT_EQ(lutime((dir / "missing").c_str(), times), ENOENT);
}

}  // namespace
