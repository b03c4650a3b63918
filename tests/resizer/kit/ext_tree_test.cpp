/*
 * Builds small ext images from host folders, mounts them through MountExtFileSystem and checks
 * what the ri_dir tree shows: names, times, file bytes and links, plus the codes for images or
 * ranges that cannot be mounted. Some images are first edited with libext2fs to hold values or
 * names the image maker would not produce. The mount is given a raw pointer to its disk, so the
 * disk has to outlive the mounted root.
 */
#include "resizer/kit/ext_tree.h"

#include <ext2fs/ext2fs.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "file/dir_iterator.h"
#include "resizer/kit/file_disk.h"
#include "tests/resizer/kit/kit_test_disks.h"
#include "tests/support/ext_image.h"
#include "tests/support/fixture_tree.h"
#include "tests/support/temp_dir.h"

namespace {

using resizer::kit::FileDisk;

// An ext4 image of the fixture tree, opened as a read-only device.
struct MountedFixture {
    // Declaration order matters: folder and image are built from dir, and destruction runs in
    // reverse, so root goes before disk and the temporary directory goes last.
    test::TempDir dir{"qva_ext"};
    std::string folder = dir / "tree";
    std::string image = dir / "fs.img";
    std::unique_ptr<FileDisk> disk;
    std::unique_ptr<ri_dir> root;

    // A failed ASSERT returns from this function only, so callers wrap Make in
    // ASSERT_NO_FATAL_FAILURE; otherwise the test would go on with a null root.
    void Make() {
        ASSERT_EQ(::mkdir(folder.c_str(), 0755), 0);
        ASSERT_NO_FATAL_FAILURE(test_fixture::MakeFixtureTree(folder));
        ASSERT_NO_FATAL_FAILURE(test_ext::MakeExtImage(folder, image));
        ASSERT_EQ(FileDisk::Open(image.c_str(), FileDisk::Access::kReadOnly, disk).Code(), 0u);
        // GetMaxAbsSector is the index of the last sector, so the count is one more.
        ASSERT_EQ(resizer::kit::MountExtFileSystem(disk.get(), 0, disk->GetMaxAbsSector() + 1, root).Code(), 0u);
    }
};

// A null iterator gives an empty set, just as an empty directory does. The set also drops order
// and duplicates, so tests compare only which names appear.
std::set<std::u16string> NamesOf(ri_dir& dir) {
    std::set<std::u16string> names;
    std::unique_ptr<i_dir::iterator> it(dir.GetIterator());
    for (; it && it->Good(); it->Next()) {
        names.insert(it->FileName());
    }
    return names;
}

TEST(ExtTree, MountedImageShowsTheFolderItemByItem) {
    MountedFixture fixture;
    ASSERT_NO_FATAL_FAILURE(fixture.Make());
    test_ext::ExpectTreeMatches(fixture.root.get(), fixture.folder);
}

TEST(ExtTree, FilesReadAtAnyPositionAndPathsWalk) {
    test::TempDir dir{"qva_ext"};
    const std::string folder = dir / "tree";
    ASSERT_EQ(::mkdir(folder.c_str(), 0755), 0);
    ASSERT_EQ(::mkdir((folder + "/a").c_str(), 0755), 0);
    ASSERT_EQ(::mkdir((folder + "/a/b").c_str(), 0755), 0);
    std::string data(300000, '\0');
    for (std::size_t i = 0; i < data.size(); ++i) {
        // 131 is odd, so the product runs through all 256 byte values, and i / 4096 shifts each
        // 4096-byte block by one. Offset 0 holds 0 and offset 4096 holds 1, so a read from the
        // wrong block gives other bytes.
        data[i] = static_cast<char>(i * 131 + i / 4096);
    }
    std::ofstream(folder + "/a/b/big.bin", std::ios::binary) << data;
    const std::string image = dir / "fs.img";
    ASSERT_NO_FATAL_FAILURE(test_ext::MakeExtImage(folder, image, "8M"));
    {
        // mkfs keeps whole seconds: give the file a time with nanoseconds
        // and an epoch bit (a time past 2038) to read back.
        ext2_filsys fs = nullptr;
        ASSERT_EQ(ext2fs_open(image.c_str(), EXT2_FLAG_RW, 0, 0, unix_io_manager, &fs), 0);
        ext2_ino_t ino = 0;
        ASSERT_EQ(ext2fs_namei(fs, EXT2_ROOT_INO, EXT2_ROOT_INO, "a/b/big.bin", &ino), 0);
        ext2_inode_large inode{};
        // The extra time fields lie past the classic 128-byte inode, hence the large struct and
        // its size. Reading the whole inode first keeps its other fields, such as the block map,
        // when it is written back.
        ASSERT_EQ(ext2fs_read_inode_full(fs, ino, reinterpret_cast<ext2_inode*>(&inode), sizeof inode), 0);
        inode.i_mtime = 5;
        // The low two bits extend the seconds and the upper 30 hold nanoseconds. Epoch 1 adds
        // 2^32, so the stored time is 4294967301 seconds and 123456789 nanoseconds.
        inode.i_mtime_extra = (123456789u << 2) | 1u;
        ASSERT_EQ(ext2fs_write_inode_full(fs, ino, reinterpret_cast<ext2_inode*>(&inode), sizeof inode), 0);
        // Closing flushes the changes to the image, so it has to succeed before FileDisk opens the
        // same file.
        ASSERT_EQ(ext2fs_close_free(&fs), 0);
    }
    std::unique_ptr<FileDisk> disk;
    ASSERT_EQ(FileDisk::Open(image.c_str(), FileDisk::Access::kReadOnly, disk).Code(), 0u);
    std::unique_ptr<ri_dir> root;
    ASSERT_EQ(resizer::kit::MountExtFileSystem(disk.get(), 0, disk->GetMaxAbsSector() + 1, root).Code(), 0u);

    const file_char_t* path = u"a//./b/big.bin";
    // OpenDirOfFile moves path forward to its last component, past the empty and "." parts, so
    // path then serves as the bare name for GetIterator and OpenI.
    std::unique_ptr<ri_dir> holder(root->OpenDirOfFile(path));
    ASSERT_TRUE(holder);
    EXPECT_EQ(std::u16string(path), u"big.bin");
    std::unique_ptr<i_dir::iterator> item(holder->GetIterator(path));
    ASSERT_TRUE(item);
    // The result is in milliseconds: the seconds times 1000, plus 123 for the nanoseconds.
    EXPECT_EQ(item->ModificationTime(), ((std::int64_t{1} << 32) + 5) * 1000 + 123);
    std::unique_ptr<ri_file> file(holder->OpenI(path, true));
    ASSERT_TRUE(file);
    EXPECT_EQ(file->Size(), 300000);
    // An aligned block, an unaligned range over many blocks, a range cut by the end (300000 -
    // 299990 leaves 10 bytes) and a read starting exactly at the end, which gives 0 bytes and no
    // error.
    const struct {
        file_off_t at;
        unsigned want;
        unsigned got;
    } reads[] = {
        {.at = 0, .want = 4096, .got = 4096},
        {.at = 100001, .want = 70000, .got = 70000},
        {.at = 299990, .want = 100, .got = 10},
        {.at = 300000, .want = 10, .got = 0},
    };
    for (const auto& r : reads) {
        SCOPED_TRACE(r.at);
        std::vector<char> buffer(r.want);
        unsigned got = 0;
        EXPECT_EQ(file->Seek(r.at), r.at);
        file->Read(buffer.data(), r.want, got);
        ASSERT_TRUE(file->Good());
        ASSERT_EQ(got, r.got);
        EXPECT_EQ(std::string(buffer.data(), got), data.substr(static_cast<std::size_t>(r.at), got));
    }

    // The same directory reached two ways compares equal; the root holds it.
    std::unique_ptr<ri_dir> a(root->OpenDir(u"a"));
    ASSERT_TRUE(a);
    std::unique_ptr<ri_dir> b(a->OpenDir(u"b"));
    ASSERT_TRUE(b);
    EXPECT_EQ(b->CompareDir(holder.get()), DIR_COMPARE_SAME);
    EXPECT_EQ(root->CompareDir(holder.get()), DIR_COMPARE_INSIDE);
    // Being the direct parent is not enough for INSIDE: a holds b, yet the expected answer is
    // UNRELATED.
    EXPECT_EQ(a->CompareDir(holder.get()), DIR_COMPARE_UNRELATED);
    EXPECT_EQ(NamesOf(*a), (std::set<std::u16string>{u"b"}));
}

// Nothing reaches outside the item it names: no name with "/", no "..", no
// link followed, whatever path the caller gives.
TEST(ExtTree, NamesAndLinksNeverLeadElsewhere) {
    MountedFixture fixture;
    ASSERT_NO_FATAL_FAILURE(fixture.Make());
    ri_dir& root = *fixture.root;
    std::unique_ptr<ri_dir> deep(root.OpenDir(u"deep"));
    ASSERT_TRUE(deep);
    const struct {
        const char16_t* name;
        bool asDir;
    } refused[] = {
        {.name = u"..", .asDir = true},
        {.name = u"../small.txt", .asDir = false},
        {.name = u"links/relative", .asDir = false},  // a name holding "/"
        {.name = u"", .asDir = false},
        {.name = u"relative", .asDir = false},
    };
    std::unique_ptr<ri_dir> links(root.OpenDir(u"links"));
    ASSERT_TRUE(links);
    for (const auto& c : refused) {
        SCOPED_TRACE(std::string(c.name, c.name + std::char_traits<char16_t>::length(c.name)));
        ri_dir& at = std::u16string(c.name) == u"relative" ? *links : *deep;
        if (c.asDir) {
            EXPECT_EQ(at.OpenDir(c.name), nullptr);
        } else {
            EXPECT_EQ(at.OpenI(c.name, true), nullptr);
        }
        EXPECT_TRUE(at.Bad());
        // The same directory objects serve several cases, so the error is cleared; otherwise the
        // next Bad() would hold because of an earlier refusal.
        at.DiscardError();
    }
    // A link to a folder is an item, not the folder.
    EXPECT_EQ(links->OpenDir(u"folder"), nullptr);
    links->DiscardError();
    const file_char_t* through = u"links/folder/x";
    EXPECT_EQ(root.OpenDirOfFile(through), nullptr);
    root.DiscardError();
    // Resolved, this path would name x in the root; ".." is refused even where it would stay
    // inside the tree.
    const file_char_t* up = u"deep/../x";
    EXPECT_EQ(root.OpenDirOfFile(up), nullptr);
    root.DiscardError();
    std::unique_ptr<i_dir::iterator> link(links->GetIterator(u"folder"));
    ASSERT_TRUE(link);
    EXPECT_EQ(link->FileType(), FILE_TYPE_SYMLINK);
    EXPECT_EQ(std::u16string(link->SymbolicLinkTarget()), u"../deep");
}

// Stored names holding "/" or a zero byte (damage, or a crafted image) are
// not listed, so they can never become a path outside the tree.
TEST(ExtTree, StoredNamesWithSlashOrZeroAreSkipped) {
    test::TempDir dir{"qva_ext"};
    const std::string folder = dir / "tree";
    ASSERT_EQ(::mkdir(folder.c_str(), 0755), 0);
    for (const char* name : {"keep", "slashXme", "zeroXme"}) {
        std::ofstream(folder + "/" + name) << name;
    }
    const std::string image = dir / "fs.img";
    ASSERT_NO_FATAL_FAILURE(test_ext::MakeExtImage(folder, image, "8M"));
    {
        ext2_filsys fs = nullptr;
        ASSERT_EQ(ext2fs_open(image.c_str(), EXT2_FLAG_RW, 0, 0, unix_io_manager, &fs), 0);
        // Names are not zero-terminated on disk, so the length comes from the entry. Replacing one
        // byte in place keeps the name and record lengths valid, and DIRENT_CHANGED makes the
        // library write the block back. "slashXme" becomes "slash/me".
        auto rename = [](ext2_dir_entry* dirent, int, int, char*, void*) -> int {
            const int length = ext2fs_dirent_name_len(dirent);
            const std::string name(dirent->name, static_cast<std::size_t>(length));
            if (name == "slashXme") {
                dirent->name[5] = '/';
                return DIRENT_CHANGED;
            }
            if (name == "zeroXme") {
                dirent->name[4] = '\0';
                return DIRENT_CHANGED;
            }
            return 0;
        };
        ASSERT_EQ(ext2fs_dir_iterate(fs, EXT2_ROOT_INO, 0, nullptr, rename, nullptr), 0);
        ASSERT_EQ(ext2fs_close_free(&fs), 0);
    }
    std::unique_ptr<FileDisk> disk;
    ASSERT_EQ(FileDisk::Open(image.c_str(), FileDisk::Access::kReadOnly, disk).Code(), 0u);
    std::unique_ptr<ri_dir> root;
    ASSERT_EQ(resizer::kit::MountExtFileSystem(disk.get(), 0, disk->GetMaxAbsSector() + 1, root).Code(), 0u);
    // The edited entries must be gone entirely, not cut to "slash" or "zero"; lost+found comes
    // with the new file system.
    EXPECT_EQ(NamesOf(*root), (std::set<std::u16string>{u"keep", u"lost+found"}));
}

TEST(ExtTree, WhatIsNotExtOrCannotBeReadFailsWithTheReason) {
    kit_test::MemoryDisk zeros(2048);
    std::unique_ptr<ri_dir> root;
    EXPECT_EQ(resizer::kit::MountExtFileSystem(&zeros, 0, 2048, root).Code(), 0x70010u);
    EXPECT_FALSE(root);
    // Past the device's end.
    EXPECT_EQ(resizer::kit::MountExtFileSystem(&zeros, 1, 2048, root).Code(), 0x70010u);

    test::TempDir dir{"qva_ext"};
    const std::string folder = dir / "tree";
    ASSERT_EQ(::mkdir(folder.c_str(), 0755), 0);
    const std::string image = dir / "fs.img";
    ASSERT_NO_FATAL_FAILURE(test_ext::MakeExtImage(folder, image, "8M"));
    std::unique_ptr<FileDisk> disk;
    ASSERT_EQ(FileDisk::Open(image.c_str(), FileDisk::Access::kReadOnly, disk).Code(), 0u);
    // A superblock claiming more blocks than the partition holds is refused
    // before the library sizes anything from it.
    EXPECT_EQ(resizer::kit::MountExtFileSystem(disk.get(), 0, (disk->GetMaxAbsSector() + 1) / 2, root).Code(),
              0x70005u);
    // The device's own error comes back, not a guess from the library's code.
    kit_test::WatchedDisk failing(*disk);
    failing.failAt = 1;
    EXPECT_EQ(resizer::kit::MountExtFileSystem(&failing, 0, disk->GetMaxAbsSector() + 1, root).Code(),
              0x70020u);

    // Mounted, walked and read through: nothing is ever written.
    kit_test::WatchedDisk watched(*disk);
    ASSERT_EQ(resizer::kit::MountExtFileSystem(&watched, 0, disk->GetMaxAbsSector() + 1, root).Code(), 0u);
    EXPECT_EQ(NamesOf(*root), (std::set<std::u16string>{u"lost+found"}));
    // root was declared before disk and watched, so it would be destroyed after them; the reset
    // releases it while the device beneath still exists.
    root.reset();
    EXPECT_GT(watched.reads, 0u);
    EXPECT_EQ(watched.writes, 0u);
}

}  // namespace
