// qva image append and clone over image archives that qva image create made
// from image files (no root needed): an edited ext file system and a raw
// source appended as a second point that stores only the changed chunks,
// every point restored equal to its source at that time, the chain cloned,
// and appends that fail leaving the archive byte for byte as it was; as
// root, the same road on a loop device edited through a read-write mount.
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "tests/support/ext_image.h"
#include "tests/support/temp_dir.h"
#include "tests/tools/run_tool.h"

namespace {

std::string BytesOf(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void Put(const std::string& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

// The archive's bytes over all its volumes ("NAME" or "NAME1", "NAME2", ...).
std::string ArchiveBytes(const std::string& archive) {
    struct stat info {};
    if (::stat(archive.c_str(), &info) == 0) {
        return BytesOf(archive);
    }
    std::string all;
    for (int n = 1; ::stat((archive + std::to_string(n)).c_str(), &info) == 0; ++n) {
        all += BytesOf(archive + std::to_string(n));
    }
    return all;
}

std::string Restored(const test::TempDir& dir, const std::string& archive, unsigned index,
                     const std::vector<std::string>& extra) {
    const std::string target = dir / ("restored" + std::to_string(index) + ".img");
    ::unlink(target.c_str());
    std::vector<std::string> arguments = {"image", "restore", archive, "--image",
                                          std::to_string(index), target};
    arguments.insert(arguments.end(), extra.begin(), extra.end());
    const tools_test::run_result run = tools_test::RunTool(QVA_PATH, arguments);
    EXPECT_EQ(run.status, 0) << run.output;
    return BytesOf(target);
}

tools_test::run_result Qva(std::vector<std::string> arguments,
                           const std::vector<std::string>& extra = {}) {
    arguments.insert(arguments.end(), extra.begin(), extra.end());
    return tools_test::RunTool(QVA_PATH, arguments);
}

struct Sources {
    test::TempDir dir{"qva_image_append"};
    std::string fs = dir / "fs.img";
    std::string raw = dir / "raw.img";
    std::string fs_before;
    std::string raw_before;

    Sources() {
        const std::string folder = dir / "tree";
        EXPECT_EQ(::mkdir(folder.c_str(), 0755), 0);
        std::ofstream(folder + "/hello.txt") << "hello, first point\n";
        std::ofstream(folder + "/big.bin") << std::string(100000, 'b');
        test_ext::MakeExtImage(folder, fs, "4M");
        std::string bytes(700 * 512, '\0');
        for (std::size_t i = 0; i < bytes.size(); i += 3) {
            bytes[i] = static_cast<char>(i * 131 + i / 4096);
        }
        Put(raw, bytes);
        fs_before = BytesOf(fs);
        raw_before = bytes;
    }
    // Changes the text file's data block in place and one sector of the raw
    // source.
    void Edit() {
        std::string bytes = BytesOf(fs);
        const std::size_t at = bytes.find("hello, first point");
        ASSERT_NE(at, std::string::npos);
        bytes.replace(at, 18, "HELLO, NEXT POINT!");
        Put(fs, bytes);
        std::string r = BytesOf(raw);
        r[300 * 512 + 7] ^= 0x5A;
        Put(raw, r);
    }
};

TEST(QvaImageAppend, StoresOnlyChangedChunksAndRestoresEveryPoint) {
    Sources s;
    const std::string password = s.dir / "password";
    std::ofstream(password) << "geheim\n";
    struct Case {
        const char* name;
        std::vector<std::string> create;  // options of create and append
        std::vector<std::string> read;    // what reading needs
        std::vector<std::string> append;  // options of append only
    };
    const Case cases[] = {
        {.name = "plain", .create = {}, .read = {}, .append = {}},
        {.name = "split, with a password, differential",
         .create = {"--split", "1M", "--password-file", password},
         .read = {"--password-file", password}, .append = {"--differential"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Put(s.fs, s.fs_before);
        Put(s.raw, s.raw_before);
        const std::string archive = s.dir / (std::string("a") + std::to_string(&c - cases) + ".pia");
        tools_test::run_result run = Qva({"image", "create", archive, s.fs, s.raw}, c.create);
        ASSERT_EQ(run.status, 0) << run.output;
        const std::size_t first = ArchiveBytes(archive).size();
        ASSERT_NO_FATAL_FAILURE(s.Edit());
        std::vector<std::string> options = c.read;
        options.insert(options.end(), c.append.begin(), c.append.end());
        run = Qva({"image", "append", archive, s.fs, s.raw, "--description", "second"}, options);
        ASSERT_EQ(run.status, 0) << run.output;
        // Two changed chunks, maps, hashes and the list: a few percent.
        const std::size_t grown = ArchiveBytes(archive).size() - first;
        EXPECT_LT(grown, first / 20) << grown << " of " << first;

        run = Qva({"image", "check", archive}, c.read);
        EXPECT_EQ(run.status, 0) << run.output;
        run = Qva({"image", "list", archive}, c.read);
        EXPECT_NE(run.output.find("previous 1,"), std::string::npos) << run.output;
        EXPECT_NE(run.output.find("previous 2,"), std::string::npos) << run.output;
        EXPECT_TRUE(Restored(s.dir, archive, 1, c.read) == s.fs_before);
        EXPECT_TRUE(Restored(s.dir, archive, 2, c.read) == s.raw_before);
        EXPECT_TRUE(Restored(s.dir, archive, 4, c.read) == BytesOf(s.fs));
        EXPECT_TRUE(Restored(s.dir, archive, 5, c.read) == BytesOf(s.raw));

        // The second point alone, cloned: every chunk it relies on comes along.
        const std::string copy = s.dir / (std::string("c") + std::to_string(&c - cases) + ".pia");
        run = Qva({"image", "clone", archive, copy, "--points", "3"}, c.read);
        ASSERT_EQ(run.status, 0) << run.output;
        run = Qva({"image", "check", copy});
        EXPECT_EQ(run.status, 0) << run.output;
        EXPECT_TRUE(Restored(s.dir, copy, 1, {}) == BytesOf(s.fs));
        EXPECT_TRUE(Restored(s.dir, copy, 2, {}) == BytesOf(s.raw));
    }
}

TEST(QvaImageAppend, AFailedAppendLeavesTheArchiveAsItWas) {
    Sources s;
    const std::string password = s.dir / "password";
    std::ofstream(password) << "geheim\n";
    const std::string wrong = s.dir / "wrong";
    std::ofstream(wrong) << "gehelm\n";
    const std::string archive = s.dir / "a.pia";
    tools_test::run_result run =
        Qva({"image", "create", archive, s.fs, "--password-file", password});
    ASSERT_EQ(run.status, 0) << run.output;
    const std::string before = BytesOf(archive);
    ASSERT_NO_FATAL_FAILURE(s.Edit());
    const struct {
        const char* name;
        std::vector<std::string> arguments;
        const char* says;
    } cases[] = {
        {.name = "no password", .arguments = {"image", "append", archive, s.fs},
         .says = "password"},
        {.name = "wrong password",
         .arguments = {"image", "append", archive, s.fs, "--password-file", wrong},
         .says = "password"},
        {.name = "a missing source",
         .arguments = {"image", "append", archive, s.dir / "none.img", "--password-file", password},
         .says = "none.img"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        run = Qva(c.arguments);
        EXPECT_EQ(run.status, 1) << run.output;
        EXPECT_NE(run.output.find(c.says), std::string::npos) << run.output;
        EXPECT_TRUE(BytesOf(archive) == before);
    }
}

// The device a loop device made over file; empty when none could be made.
std::string LoopOver(const test::TempDir& dir, const std::string& file) {
    const std::string name = dir / "loop.name";
    if (test_ext::RunProgram({"sh", "-c", "losetup --find --show \"$0\" > \"$1\"", file, name}) !=
        0) {
        return "";
    }
    std::string device = BytesOf(name);
    while (!device.empty() && device.back() == '\n') {
        device.pop_back();
    }
    return device;
}

// Whether a restored ext partition equals the device copy saved at that
// point on every block the file system uses. The image holds used blocks
// only, and a device keeps the old data of deleted or rewritten files in its
// free blocks, so a freed block may differ; debugfs says which are free.
bool SameUsedBlocks(const std::string& restored, const std::string& saved) {
    const std::string a = BytesOf(restored);
    const std::string b = BytesOf(saved);
    if (a.size() != b.size() || b.size() < 2048) {
        return false;
    }
    // The superblock at 1024 holds log2(block size / 1024) at offset 24.
    const unsigned shift = static_cast<unsigned char>(b[1024 + 24]);
    const std::size_t block = std::size_t{1024} << shift;
    for (std::size_t at = 0; at < b.size(); at += block) {
        if (a.compare(at, block, b, at, block) == 0) {
            continue;
        }
        const std::string number = std::to_string(at / block);
        if (test_ext::RunProgram({"sh", "-c",
                                  "debugfs -R \"testb $1\" \"$0\" 2>/dev/null | grep -q 'not in use'",
                                  saved, number}) != 0) {
            ADD_FAILURE() << "block " << number << " is in use and differs";
            return false;
        }
    }
    return true;
}

// The files of a tree (lost+found left out), compared with diff.
bool SameTree(const std::string& a, const std::string& b) {
    return test_ext::RunProgram({"diff", "-r", "--no-dereference", "-x", "lost+found", a, b}) == 0;
}

// An ext4 loop device imaged, then mounted read-write and edited (a file
// changed, one deleted, one added), unmounted and appended: the append
// stores only changed chunks; each point restores equal to the device as it
// was at that point (on the blocks in use: the first wholly) and clean for
// e2fsck, its files extract equal to the
// tree at that point, and a clone of both points (named in reverse) reads
// back the same. Loop devices and mounts need root (CI runs as root).
TEST(QvaImageAppend, LoopDeviceEditedThroughAMountAppendsOnlyWhatChanged) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "loop devices and mounts need root";
    }
    test::TempDir dir{"qva_image_append_loop"};
    const std::string tree = dir / "tree";
    ASSERT_EQ(::mkdir(tree.c_str(), 0755), 0);
    ASSERT_EQ(::mkdir((tree + "/docs").c_str(), 0755), 0);
    std::ofstream(tree + "/docs/readme.txt") << "first point\n";
    std::ofstream(tree + "/docs/gone.txt") << "deleted before the second point\n";
    std::string big(1 << 20, '\0');
    for (std::size_t i = 0; i < big.size(); ++i) {
        big[i] = static_cast<char>((i * 2654435761u) >> 13);
    }
    Put(tree + "/big.bin", big);
    ASSERT_EQ(::symlink("docs/readme.txt", (tree + "/link").c_str()), 0);
    const std::string file = dir / "device.img";
    ASSERT_NO_FATAL_FAILURE(test_ext::MakeExtImage(tree, file, "16M"));
    const std::string device = LoopOver(dir, file);
    ASSERT_FALSE(device.empty());
    const std::string archive = dir / "device.pia";
    const std::string first = dir / "first.img";
    const std::string second = dir / "second.img";
    const std::string mnt = dir / "mnt";
    ASSERT_EQ(::mkdir(mnt.c_str(), 0755), 0);

    tools_test::run_result run = Qva({"image", "create", archive, device});
    EXPECT_EQ(run.status, 0) << run.output;
    EXPECT_EQ(test_ext::RunProgram({"cp", device, first}), 0);
    const std::size_t full = ArchiveBytes(archive).size();
    run = Qva({"image", "check", archive});
    EXPECT_EQ(run.status, 0) << run.output;

    // The edit, through the kernel's file system.
    const std::string edited = dir / "edited";
    if (::mount(device.c_str(), mnt.c_str(), "ext4", 0, nullptr) == 0) {
        std::ofstream(mnt + "/docs/readme.txt", std::ios::trunc) << "second point\n";
        ::unlink((mnt + "/docs/gone.txt").c_str());
        std::ofstream(mnt + "/docs/added.txt") << "added for the second point\n";
        EXPECT_EQ(test_ext::RunProgram({"cp", "-a", mnt, edited}), 0);
        EXPECT_EQ(::umount(mnt.c_str()), 0);
    } else {
        ADD_FAILURE() << "the loop device does not mount";
    }
    EXPECT_EQ(test_ext::RunProgram({"cp", device, second}), 0);

    run = Qva({"image", "append", archive, device});
    EXPECT_EQ(run.status, 0) << run.output;
    const std::size_t grown = ArchiveBytes(archive).size() - full;
    EXPECT_LT(grown, full / 10) << grown << " of " << full;
    run = Qva({"image", "check", archive});
    EXPECT_EQ(run.status, 0) << run.output;
    EXPECT_EQ(test_ext::RunProgram({"losetup", "-d", device}), 0);

    // Images: 0 point, 1 its partition, 2 point, 3 its partition.
    EXPECT_TRUE(Restored(dir, archive, 1, {}) == BytesOf(first));
    Restored(dir, archive, 3, {});
    EXPECT_TRUE(SameUsedBlocks(dir / "restored3.img", second));
    for (const char* restored : {"restored1.img", "restored3.img"}) {
        EXPECT_EQ(test_ext::RunProgram({"/sbin/e2fsck", "-fn", dir / restored}), 0) << restored;
    }
    for (const auto& [point, saved] : {std::pair{0u, tree}, std::pair{2u, edited}}) {
        SCOPED_TRACE(point);
        const std::string out = dir / ("extracted" + std::to_string(point));
        run = Qva({"image", "extract", archive, out, "--point", std::to_string(point)});
        EXPECT_EQ(run.status, 0) << run.output;
        EXPECT_TRUE(SameTree(out + "/image-" + std::to_string(point + 1), saved));
    }
    const std::string copy = dir / "copy.pia";
    run = Qva({"image", "clone", archive, copy, "--points", "2,0"});
    ASSERT_EQ(run.status, 0) << run.output;
    run = Qva({"image", "check", copy});
    EXPECT_EQ(run.status, 0) << run.output;
    EXPECT_TRUE(Restored(dir, copy, 1, {}) == BytesOf(first));
    Restored(dir, copy, 3, {});
    EXPECT_TRUE(SameUsedBlocks(dir / "restored3.img", second));
}

}  // namespace
