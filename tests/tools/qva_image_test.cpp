// qva image cat, restore and ls over archives forged from real ext4 images:
// an image file made with mkfs.ext4 -d (no root needed), and, as root, a loop
// device imaged, restored onto a second loop device and checked with e2fsck.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>

#include "resizer/backup/image_format.h"
#include "tests/support/ext_image.h"
#include "tests/support/fixture_tree.h"
#include "tests/support/image_forge.h"
#include "tests/support/temp_dir.h"
#include "tests/tools/run_tool.h"

namespace {

std::string FileBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// An archive of a point, a disk (image 1) and the partition (image 2) holding
// the image's bytes.
std::string ForgeArchive(const test::TempDir& dir, const std::string& image, const char* password) {
    test_support::ImageForge forge;
    forge.AddPoint(1700000000, 0, test_support::Bocu1(u"ext"), 0);
    test_support::ForgedDisk disk;
    disk.image = std::string(32 * 512, '\0');
    disk.image.replace(5 * 512, 3, "mbr");
    forge.AddDisk(disk);
    test_support::ForgedPartition partition;
    partition.image = image;
    partition.params.type = resizer::FS_EXT3;
    forge.AddPartition(partition);
    if (password != nullptr) {
        forge.List().SetPassword(password, static_cast<unsigned>(std::string(password).size()));
    }
    const std::string path = dir / "image.pia";
    std::ofstream(path, std::ios::binary) << forge.Finish();
    return path;
}

// Runs qva with standard output into a file.
tools_test::run_result QvaInto(const std::string& out, const std::vector<std::string>& arguments) {
    std::vector<std::string> shell = {"-c", "out=$1; shift; exec \"$0\" \"$@\" > \"$out\"", QVA_PATH,
                                      out};
    shell.insert(shell.end(), arguments.begin(), arguments.end());
    return tools_test::RunTool("sh", shell);
}

struct ExtFixture {
    test::TempDir dir{"qva_image"};
    std::string folder = dir / "tree";
    std::string image = dir / "fs.img";

    void Make(const std::string& size) {
        ASSERT_EQ(::mkdir(folder.c_str(), 0755), 0);
        ASSERT_EQ(::mkdir((folder + "/dir").c_str(), 0750), 0);
        std::ofstream(folder + "/dir/data.bin") << std::string(70000, 'd');
        std::ofstream(folder + "/hello.txt") << "hello\n";
        ASSERT_EQ(::chmod((folder + "/hello.txt").c_str(), 04711), 0);
        ASSERT_EQ(::symlink("dir/data.bin", (folder + "/link").c_str()), 0);
        ASSERT_EQ(::link((folder + "/dir/data.bin").c_str(), (folder + "/twin.bin").c_str()), 0);
        ASSERT_NO_FATAL_FAILURE(test_ext::MakeExtImage(folder, image, size));
    }
};

TEST(QvaImage, CatRestoreAndLsOfAStoredPartition) {
    ExtFixture fixture;
    ASSERT_NO_FATAL_FAILURE(fixture.Make("4M"));
    const std::string bytes = FileBytes(fixture.image);
    const std::string archive = ForgeArchive(fixture.dir, bytes, nullptr);

    const std::string out = fixture.dir / "cat.out";
    tools_test::run_result run = QvaInto(out, {"image", "cat", archive, "--image", "2"});
    ASSERT_EQ(run.status, 0) << run.output;
    EXPECT_TRUE(FileBytes(out) == bytes);

    // A disk's sectors come back at their places, the rest as zeros.
    run = QvaInto(out, {"image", "cat", archive, "--image", "1"});
    ASSERT_EQ(run.status, 0) << run.output;
    std::string disk(32 * 512, '\0');
    disk.replace(5 * 512, 3, "mbr");
    EXPECT_TRUE(FileBytes(out) == disk);

    const std::string restored = fixture.dir / "restored.img";
    run = tools_test::RunTool(QVA_PATH, {"image", "restore", archive, "--image", "2", restored});
    ASSERT_EQ(run.status, 0) << run.output;
    EXPECT_TRUE(FileBytes(restored) == bytes);

    // Without --image: the last image, the partition; its root, then a folder.
    run = tools_test::RunTool(QVA_PATH, {"image", "ls", archive});
    ASSERT_EQ(run.status, 0) << run.output;
    EXPECT_NE(run.output.find("file     004711"), std::string::npos) << run.output;
    EXPECT_NE(run.output.find("hello.txt"), std::string::npos) << run.output;
    EXPECT_NE(run.output.find("link -> dir/data.bin"), std::string::npos) << run.output;
    EXPECT_NE(run.output.find("lost+found"), std::string::npos) << run.output;
    run = tools_test::RunTool(QVA_PATH, {"image", "ls", archive, "dir"});
    ASSERT_EQ(run.status, 0) << run.output;
    EXPECT_NE(run.output.find("        70000"), std::string::npos) << run.output;
    EXPECT_NE(run.output.find("data.bin"), std::string::npos) << run.output;
}

// The files of a point copied out by the engine's restore operation: the
// whole point under a folder named after the partition's image, or one path
// given at the destination's top.
TEST(QvaImage, ExtractCopiesFilesOfAPointThroughTheRestoreOperation) {
    ExtFixture fixture;
    ASSERT_NO_FATAL_FAILURE(fixture.Make("4M"));
    const std::string archive = ForgeArchive(fixture.dir, FileBytes(fixture.image), nullptr);

    const std::string whole = fixture.dir / "whole";
    tools_test::run_result run = tools_test::RunTool(QVA_PATH, {"image", "extract", archive, whole});
    ASSERT_EQ(run.status, 0) << run.output;
    const std::string top = whole + "/image-2";
    EXPECT_EQ(FileBytes(top + "/hello.txt"), "hello\n");
    EXPECT_TRUE(FileBytes(top + "/dir/data.bin") == std::string(70000, 'd'));
    struct stat info {};
    ASSERT_EQ(::lstat((top + "/link").c_str(), &info), 0);
    EXPECT_TRUE(S_ISLNK(info.st_mode));
    char target[64] = {};
    EXPECT_EQ(::readlink((top + "/link").c_str(), target, sizeof target - 1), 12);
    EXPECT_STREQ(target, "dir/data.bin");
    ASSERT_EQ(::stat((top + "/dir").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0750u);
    // Two names of one file in the partition: one file with two names.
    struct stat twin {};
    ASSERT_EQ(::stat((top + "/dir/data.bin").c_str(), &info), 0);
    ASSERT_EQ(::stat((top + "/twin.bin").c_str(), &twin), 0);
    EXPECT_EQ(twin.st_ino, info.st_ino);
    EXPECT_EQ(info.st_nlink, 2u);

    // Only the path given: a folder by its path inside the partition, with or
    // without the partition's drive.
    for (const char* path : {"/dir", "C:/dir"}) {
        SCOPED_TRACE(path);
        const std::string some = fixture.dir / (path[0] == '/' ? "some" : "drive");
        run = tools_test::RunTool(QVA_PATH, {"image", "extract", archive, some, path});
        ASSERT_EQ(run.status, 0) << run.output;
        EXPECT_TRUE(FileBytes(some + "/dir/data.bin") == std::string(70000, 'd'));
        EXPECT_NE(::access((some + "/hello.txt").c_str(), F_OK), 0);
        EXPECT_NE(::access((some + "/image-2").c_str(), F_OK), 0);
    }

    const struct {
        const char* name;
        std::vector<std::string> arguments;
        const char* says;
    } failures[] = {
        {.name = "an image that is no point",
         .arguments = {"image", "extract", archive, fixture.dir / "none", "--point", "1"},
         .says = "no point in time at image 1"},
        {.name = "a path that is not there",
         .arguments = {"image", "extract", archive, fixture.dir / "none", "C:/nothing"},
         .says = "error"},
        {.name = "no archive",
         .arguments = {"image", "extract", fixture.image, fixture.dir / "none"},
         .says = "cannot be opened as an image archive"},
    };
    for (const auto& c : failures) {
        SCOPED_TRACE(c.name);
        run = tools_test::RunTool(QVA_PATH, c.arguments);
        EXPECT_EQ(run.status, 1) << run.output;
        EXPECT_NE(run.output.find(c.says), std::string::npos) << run.output;
    }
}

TEST(QvaImage, FailuresSayWhy) {
    ExtFixture fixture;
    ASSERT_NO_FATAL_FAILURE(fixture.Make("4M"));
    const std::string archive = ForgeArchive(fixture.dir, FileBytes(fixture.image), "geheim");
    const std::string right = fixture.dir / "right";
    std::ofstream(right) << "geheim\n";
    const std::string wrong = fixture.dir / "wrong";
    std::ofstream(wrong) << "gehelm\n";
    const struct {
        const char* name;
        std::vector<std::string> arguments;
        int status;
        const char* says;
    } cases[] = {
        {.name = "no password", .arguments = {"image", "ls", archive}, .status = 1,
         .says = "--password-file"},
        {.name = "wrong password", .arguments = {"image", "ls", archive, "--password-file", wrong},
         .status = 1, .says = "password"},
        {.name = "right password", .arguments = {"image", "ls", archive, "--password-file", right},
         .status = 0, .says = "hello.txt"},
        {.name = "a point is no device",
         .arguments = {"image", "cat", archive, "--image", "0", "--password-file", right},
         .status = 1, .says = "point in time"},
        {.name = "past the last image",
         .arguments = {"image", "cat", archive, "--image", "9", "--password-file", right},
         .status = 1, .says = "no image 9"},
        {.name = "a disk has no file system",
         .arguments = {"image", "ls", archive, "--image", "1", "--password-file", right},
         .status = 1, .says = "not a partition"},
        {.name = "a missing folder",
         .arguments = {"image", "ls", archive, "nothing", "--password-file", right},
         .status = 1, .says = "nothing"},
        {.name = "a link is not followed",
         .arguments = {"image", "ls", archive, "link", "--password-file", right},
         .status = 1, .says = "link"},
        {.name = "not an archive", .arguments = {"image", "ls", right}, .status = 1, .says = "qva:"},
        {.name = "cat needs --image", .arguments = {"image", "cat", archive}, .status = 2,
         .says = "--image"},
        {.name = "the help names the commands", .arguments = {"image", "--help"}, .status = 0,
         .says = "restore"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const tools_test::run_result run = tools_test::RunTool(QVA_PATH, c.arguments);
        EXPECT_EQ(run.status, c.status) << run.output;
        EXPECT_NE(run.output.find(c.says), std::string::npos) << run.output;
    }
}

// qva image clone: the stored partition of a protected archive copied into a
// new archive with a password of its own, read back and checked; failures
// leave no copy and never touch an existing file.
TEST(QvaImage, CloneCopiesPointsIntoANewArchive) {
    ExtFixture fixture;
    ASSERT_NO_FATAL_FAILURE(fixture.Make("4M"));
    const std::string bytes = FileBytes(fixture.image);
    const std::string archive = ForgeArchive(fixture.dir, bytes, "geheim");
    const std::string source_password = fixture.dir / "source.pw";
    std::ofstream(source_password) << "geheim\n";
    const std::string copy_password = fixture.dir / "copy.pw";
    std::ofstream(copy_password) << "other\n";
    const std::string copy = fixture.dir / "copy.pia";

    tools_test::run_result run =
        tools_test::RunTool(QVA_PATH, {"image", "clone", archive, copy, "--points", "0",
                                       "--password-file", source_password,
                                       "--target-password-file", copy_password});
    ASSERT_EQ(run.status, 0) << run.output;
    run = tools_test::RunTool(QVA_PATH, {"image", "check", copy, "--password-file", copy_password});
    EXPECT_EQ(run.status, 0) << run.output;
    const std::string out = fixture.dir / "cat.out";
    run = QvaInto(out, {"image", "cat", copy, "--image", "2", "--password-file", copy_password});
    ASSERT_EQ(run.status, 0) << run.output;
    EXPECT_TRUE(FileBytes(out) == bytes);
    run = tools_test::RunTool(QVA_PATH, {"image", "ls", copy, "--password-file", source_password});
    EXPECT_EQ(run.status, 1) << run.output;  // the copy has its own password

    const std::string unused = fixture.dir / "unused.pia";
    const struct {
        const char* name;
        std::vector<std::string> arguments;
        int status;
        const char* says;
    } cases[] = {
        {.name = "an existing target",
         .arguments = {"image", "clone", archive, copy, "--points", "0", "--password-file",
                       source_password},
         .status = 1, .says = "copy.pia"},
        {.name = "a partition is no point",
         .arguments = {"image", "clone", archive, unused, "--points", "2", "--password-file",
                       source_password},
         .status = 1, .says = "Attribute list corrupted"},
        {.name = "no password: no point",
         .arguments = {"image", "clone", archive, unused, "--points", "0"},
         .status = 1, .says = "--password-file"},
        {.name = "--points is required", .arguments = {"image", "clone", archive, unused},
         .status = 2, .says = "--points"},
    };
    const std::string before = FileBytes(copy);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        run = tools_test::RunTool(QVA_PATH, c.arguments);
        EXPECT_EQ(run.status, c.status) << run.output;
        EXPECT_NE(run.output.find(c.says), std::string::npos) << run.output;
        EXPECT_NE(::access(unused.c_str(), F_OK), 0);
    }
    EXPECT_TRUE(FileBytes(copy) == before);
}

// Attaches a file to a free loop device; its name, empty on failure.
std::string Attach(const test::TempDir& dir, const std::string& file) {
    const std::string name = dir / "loop.name";
    if (test_ext::RunProgram({"sh", "-c", "losetup --find --show \"$0\" > \"$1\"", file, name}) != 0) {
        return "";
    }
    std::string device = FileBytes(name);
    while (!device.empty() && device.back() == '\n') {
        device.pop_back();
    }
    return device;
}

// The whole road on real block devices: a file system made from the fixture
// tree in a 64 MiB loop file, imaged from the loop device into an archive,
// restored onto a second loop device block for block, clean for e2fsck, and
// listed. Loop devices need root (CI runs as root).
// qva image check over every kind of image the forge makes (sequential,
// disk, random-access with a base, converted to old-format references), and
// over the same archive with one stored byte changed.
TEST(QvaImage, CheckPassesSoundArchivesAndReportsDamage) {
    test::TempDir dir{"qva_image_check"};
    test_support::ImageForge forge;
    forge.AddPoint(1700000000, 0, "", 0);
    test_support::ForgedPartition partition;
    partition.image = std::string(256 * 512, 'p');
    for (std::size_t i = 0; i < partition.image.size(); i += 11) {
        partition.image[i] = static_cast<char>(i * 7);
    }
    forge.AddPartition(partition);
    test_support::ForgedDisk disk;
    disk.image = std::string(32 * 512, 'd');
    forge.AddDisk(disk);
    test_support::ForgedRandomAccess ra;
    ra.image = partition.image;
    forge.AddRandomAccessPartition(ra);
    test_support::ForgedRandomAccess next = ra;
    next.image.replace(1000, 10, "changed...");
    next.base = 3;
    forge.AddRandomAccessPartition(next);
    forge.AddConvertedPartition(1);
    forge.List().SetPassword("pw", 2);
    const std::string bytes = forge.Finish();
    const std::string password = dir / "password";
    std::ofstream(password) << "pw\n";

    const std::string sound = dir / "sound.pia";
    std::ofstream(sound, std::ios::binary) << bytes;
    std::string broken_bytes = bytes;
    broken_bytes[100] = static_cast<char>(broken_bytes[100] ^ 0x5A);  // the first chunk
    const std::string broken = dir / "broken.pia";
    std::ofstream(broken, std::ios::binary) << broken_bytes;

    tools_test::run_result run =
        tools_test::RunTool(QVA_PATH, {"image", "check", sound, "--password-file", password});
    EXPECT_EQ(run.status, 0) << run.output;
    run = tools_test::RunTool(QVA_PATH, {"image", "check", sound});
    EXPECT_EQ(run.status, 1) << run.output;
    EXPECT_NE(run.output.find("--password-file"), std::string::npos) << run.output;
    run = tools_test::RunTool(QVA_PATH, {"image", "check", broken, "--password-file", password});
    EXPECT_EQ(run.status, 1) << run.output;
    EXPECT_NE(run.output.find("Image corrupted"), std::string::npos) << run.output;
}

// The items of two trees, as the fixture's snapshot sees them, equal but
// for the file system's own lost+found, for times below a second and for the
// root's time (mkfs gives the root of a new file system its own).
void ExpectSameItems(const std::string& source, const std::string& copy) {
    auto source_items = test_fixture::Snapshot(source);
    auto copy_items = test_fixture::Snapshot(copy);
    for (auto it = copy_items.begin(); it != copy_items.end();) {
        it = it->first.starts_with("lost+found") ? copy_items.erase(it) : std::next(it);
    }
    for (auto* items : {&source_items, &copy_items}) {
        for (auto& [path, state] : *items) {
            state.mtime_ms -= state.mtime_ms % 1000;
        }
    }
    source_items.at(".").mtime_ms = copy_items.at(".").mtime_ms;
    for (const auto& [path, state] : source_items) {
        SCOPED_TRACE(path);
        const auto found = copy_items.find(path);
        if (found == copy_items.end()) {
            ADD_FAILURE() << "missing";
            continue;
        }
        const test_fixture::item_state& got = found->second;
        EXPECT_EQ(got.mode, state.mode);
        EXPECT_EQ(got.uid, state.uid);
        EXPECT_EQ(got.gid, state.gid);
        EXPECT_EQ(got.size, state.size);
        EXPECT_EQ(got.mtime_ms, state.mtime_ms);
        EXPECT_EQ(got.rdev, state.rdev);
        EXPECT_EQ(got.link_target, state.link_target);
        EXPECT_EQ(got.contents_digest, state.contents_digest);
        EXPECT_EQ(got.link_group, state.link_group);
    }
    EXPECT_EQ(copy_items.size(), source_items.size());
}

TEST(QvaImage, LoopDeviceImagedRestoredAndChecked) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "loop devices need root";
    }
    test::TempDir dir{"qva_image_loop"};
    const std::string folder = dir / "tree";
    ASSERT_EQ(::mkdir(folder.c_str(), 0755), 0);
    ASSERT_NO_FATAL_FAILURE(test_fixture::MakeFixtureTree(folder));
    const std::string sourceFile = dir / "source.img";
    const std::string targetFile = dir / "target.img";
    ASSERT_NO_FATAL_FAILURE(test_ext::MakeExtImage(folder, sourceFile, "64M"));
    ASSERT_EQ(::truncate(sourceFile.c_str(), 64 << 20), 0);
    {
        std::ofstream(targetFile, std::ios::binary).flush();
    }
    ASSERT_EQ(::truncate(targetFile.c_str(), 64 << 20), 0);
    const std::string source = Attach(dir, sourceFile);
    ASSERT_FALSE(source.empty());
    const std::string target = Attach(dir, targetFile);
    if (target.empty()) {
        EXPECT_EQ(test_ext::RunProgram({"losetup", "-d", source}), 0);
        FAIL() << "no second loop device";
    }

    const std::string sourceBytes = FileBytes(source);
    ASSERT_EQ(sourceBytes.size(), std::size_t{64} << 20);
    const std::string archive = ForgeArchive(dir, sourceBytes, nullptr);
    tools_test::run_result run =
        tools_test::RunTool(QVA_PATH, {"image", "restore", archive, "--image", "2", target});
    EXPECT_EQ(run.status, 0) << run.output;
    EXPECT_EQ(test_ext::RunProgram({"cmp", "-s", source, target}), 0);
    EXPECT_EQ(test_ext::RunProgram({"/sbin/e2fsck", "-fn", target}), 0);
    run = tools_test::RunTool(QVA_PATH, {"image", "ls", archive, "links"});
    EXPECT_EQ(run.status, 0) << run.output;
    EXPECT_NE(run.output.find("relative -> ../small.txt"), std::string::npos) << run.output;

    // The files copied out through the engine's restore operation equal the
    // fixture: data, owners, modes, times (whole seconds: mkfs keeps no
    // more), links, hard-link groups and device nodes.
    const std::string extracted = dir / "extracted";
    run = tools_test::RunTool(QVA_PATH, {"image", "extract", archive, extracted});
    EXPECT_EQ(run.status, 0) << run.output;
    ExpectSameItems(folder, extracted + "/image-2");

    EXPECT_EQ(test_ext::RunProgram({"losetup", "-d", target}), 0);
    EXPECT_EQ(test_ext::RunProgram({"losetup", "-d", source}), 0);
}

}  // namespace
