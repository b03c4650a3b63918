// qva image create: image files and, as root, loop devices imaged into new
// image archives, read back through check, list, ls and restore; sources
// that cannot be imaged leave no archive behind.
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>

#include "tests/support/ext_image.h"
#include "tests/support/fixture_tree.h"
#include "tests/support/temp_dir.h"
#include "tests/tools/run_tool.h"

namespace {

// A file that cannot be opened gives an empty string rather than an error, so equal bytes alone do
// not prove that a file was written; the callers check the tool's exit status too.
std::string CreatedBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Looks for the exact name only. A split archive lies under numbered names, so this suits the
// archives here that are made without --split.
bool Exists(const std::string& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0;
}

// A file of whole sectors that holds no file system.
std::string RawSource(const test::TempDir& dir) {
    // 777 sectors are 397,824 bytes, that is 97 blocks of 4 KiB and one sector over, so the source
    // does not end on a larger block's boundary.
    std::string bytes(777 * 512, '\0');
    // Writes every third byte and leaves the others zero. The product alone would repeat every 768
    // bytes (i = 3 and i = 771 both give 137); adding i / 4096 shifts the pattern by one every 4
    // KiB, so i = 4098 gives 7 instead of 6 and misplaced data shows up in a comparison.
    for (std::size_t i = 0; i < bytes.size(); i += 3) {
        bytes[i] = static_cast<char>(i * 131 + i / 4096);
    }
    const std::string path = dir / "raw.img";
    // The temporary stream closes at the end of this statement, so the bytes are in the file
    // before the path is handed on.
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
}

// Restores image N of archive into a new file; its bytes.
std::string RestoredImage(const test::TempDir& dir, const std::string& archive, unsigned index,
                          const std::vector<std::string>& extra = {}) {
    const std::string target = dir / ("restored" + std::to_string(index) + ".img");
    std::vector<std::string> arguments = {"image", "restore", archive, "--image",
                                          std::to_string(index), target};
    arguments.insert(arguments.end(), extra.begin(), extra.end());
    const tools_test::run_result run = tools_test::RunTool(QVA_PATH, arguments);
    // ASSERT_EQ cannot be used in a function that returns a value, so a failed restore is recorded
    // here and the caller's comparison still runs.
    EXPECT_EQ(run.status, 0) << run.output;
    return CreatedBytes(target);
}

TEST(QvaImageCreate, ImageFilesReadBackEqualThroughEveryCommand) {
    test::TempDir dir{"qva_image_create"};
    const std::string folder = dir / "tree";
    ASSERT_EQ(::mkdir(folder.c_str(), 0755), 0);
    std::ofstream(folder + "/hello.txt") << "hello\n";
    std::ofstream(folder + "/big.bin") << std::string(300000, 'b');
    const std::string fs = dir / "fs.img";
    // A fatal failure inside the helper returns only from the helper; the macro ends this test as
    // well, before it images a half-made source.
    ASSERT_NO_FATAL_FAILURE(test_ext::MakeExtImage(folder, fs, "8M"));
    const std::string raw = RawSource(dir);
    const std::string password = dir / "password";
    std::ofstream(password) << "geheim\n";

    // Options go to create alone, while read is repeated for each later command on the same
    // archive. An option that reading depends on, such as the password file, must therefore stand
    // in both.
    struct Case {
        const char* name;
        std::vector<std::string> options;
        std::vector<std::string> read;  // what reading needs
    };
    const Case cases[] = {
        {"plain", {}, {}},
        {"split, uncompressed, described, with a password",
         {"--split", "1M", "--level", "0", "--description", "zwei", "--password-file", password},
         {"--password-file", password}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The pointer difference is the case's index, giving a0.pia and a1.pia. The check after
        // the loop opens a1.pia by name, so the password case must stay second.
        const std::string archive = dir / (std::string("a") + std::to_string(&c - cases) + ".pia");
        std::vector<std::string> arguments = {"image", "create", archive, fs, raw};
        arguments.insert(arguments.end(), c.options.begin(), c.options.end());
        tools_test::run_result run = tools_test::RunTool(QVA_PATH, arguments);
        ASSERT_EQ(run.status, 0) << run.output;

        std::vector<std::string> check = {"image", "check", archive};
        check.insert(check.end(), c.read.begin(), c.read.end());
        run = tools_test::RunTool(QVA_PATH, check);
        EXPECT_EQ(run.status, 0) << run.output;

        std::vector<std::string> list = {"image", "list", archive};
        list.insert(list.end(), c.read.begin(), c.read.end());
        run = tools_test::RunTool(QVA_PATH, list);
        EXPECT_EQ(run.status, 0) << run.output;
        // One point, the ext partition by its blocks, the raw one sector by sector.
        EXPECT_NE(run.output.find("0 point"), std::string::npos) << run.output;
        // Two sectors are a block of 1024 bytes, so this text depends on the block size that
        // MakeExtImage gives the file system.
        EXPECT_NE(run.output.find("fs ext3, block 2 sectors, sector by sector no"),
                  std::string::npos)
            << run.output;
        EXPECT_NE(run.output.find("fs none, block 1 sectors, sector by sector yes"),
                  std::string::npos)
            << run.output;

        // Image 0 is the point, so the sources start at 1 in the order given to create.
        // EXPECT_TRUE over == keeps megabytes of binary data out of a failure message.
        EXPECT_TRUE(RestoredImage(dir, archive, 1, c.read) == CreatedBytes(fs));
        EXPECT_TRUE(RestoredImage(dir, archive, 2, c.read) == CreatedBytes(raw));
        std::vector<std::string> ls = {"image", "ls", archive, "--image", "1"};
        ls.insert(ls.end(), c.read.begin(), c.read.end());
        run = tools_test::RunTool(QVA_PATH, ls);
        EXPECT_NE(run.output.find("hello.txt"), std::string::npos) << run.output;
    }
    // Without the password the list is closed.
    const tools_test::run_result run =
        tools_test::RunTool(QVA_PATH, {"image", "restore", dir / "a1.pia", "--image", "1",
                                       dir / "none.img"});
    EXPECT_EQ(run.status, 1) << run.output;
}

// The readable source comes first and the missing one second, so one good source must not be
// enough to leave an archive behind.
TEST(QvaImageCreate, ASourceThatCannotBeImagedLeavesNoArchive) {
    test::TempDir dir{"qva_image_create_fail"};
    const std::string raw = RawSource(dir);
    const std::string archive = dir / "a.pia";
    const tools_test::run_result run =
        tools_test::RunTool(QVA_PATH, {"image", "create", archive, raw, dir / "missing.img"});
    EXPECT_EQ(run.status, 1) << run.output;
    EXPECT_NE(run.output.find("missing.img"), std::string::npos) << run.output;
    EXPECT_FALSE(Exists(archive));
    // A refused option value ends with status 2, unlike the status 1 of a source that cannot be
    // read, so scripts can tell the two apart.
    EXPECT_EQ(tools_test::RunTool(QVA_PATH, {"image", "create", archive, raw, "--level", "4"})
                  .status,
              2);
}

// The paths reach the shell as $0 and $1 instead of being pasted into the command, so spaces in
// them do no harm. An empty result means that no device was attached; otherwise the caller has to
// detach it with losetup -d.
std::string AttachLoop(const test::TempDir& dir, const std::string& file) {
    const std::string name = dir / "loop.name";
    if (test_ext::RunProgram({"sh", "-c", "losetup --find --show \"$0\" > \"$1\"", file, name}) !=
        0) {
        return "";
    }
    std::string device = CreatedBytes(name);
    // losetup ends its line with a newline; "/dev/loop0\n" must become "/dev/loop0" before it can
    // serve as a path.
    while (!device.empty() && device.back() == '\n') {
        device.pop_back();
    }
    return device;
}

// The road on a real block device: an ext4 loop device imaged, refused while
// mounted read-write, imaged while mounted read-only, restored into a file
// equal to the device and clean for e2fsck. Loop devices and mounts need
// root (CI runs as root).
TEST(QvaImageCreate, LoopDeviceImagedRefusedWhileMountedReadWriteAndRestoredEqual) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "loop devices and mounts need root";
    }
    test::TempDir dir{"qva_image_create_loop"};
    const std::string folder = dir / "tree";
    ASSERT_EQ(::mkdir(folder.c_str(), 0755), 0);
    ASSERT_NO_FATAL_FAILURE(test_fixture::MakeFixtureTree(folder));
    const std::string file = dir / "source.img";
    ASSERT_NO_FATAL_FAILURE(test_ext::MakeExtImage(folder, file, "64M"));
    const std::string device = AttachLoop(dir, file);
    ASSERT_FALSE(device.empty());
    const std::string mountPoint = dir / "mnt";
    ASSERT_EQ(::mkdir(mountPoint.c_str(), 0755), 0);

    const std::string refused = dir / "refused.pia";
    // Flags of 0 mount read-write. The result is kept because the remount and the unmount below
    // make sense only if this succeeded, and a failed mount should not stop the run before the
    // device is detached.
    bool mounted = ::mount(device.c_str(), mountPoint.c_str(), "ext4", 0, nullptr) == 0;
    EXPECT_TRUE(mounted);
    tools_test::run_result run =
        tools_test::RunTool(QVA_PATH, {"image", "create", refused, device});
    EXPECT_EQ(run.status, 1) << run.output;
    EXPECT_NE(run.output.find("0x70021"), std::string::npos) << run.output;
    // The next attempt uses the same archive name, so this also makes sure that it starts without
    // a leftover.
    EXPECT_FALSE(Exists(refused));
    // The image file under the loop device is refused the same way.
    run = tools_test::RunTool(QVA_PATH, {"image", "create", refused, file});
    EXPECT_EQ(run.status, 1) << run.output;
    EXPECT_FALSE(Exists(refused));
    if (mounted) {
        // A remount changes the existing mount in place and needs only the target and the flags,
        // hence the null source, type and data. From here on files can no longer be changed
        // through the mount, which is the state create is expected to accept.
        EXPECT_EQ(::mount(nullptr, mountPoint.c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr),
                  0);
    }

    const std::string archive = dir / "device.pia";
    run = tools_test::RunTool(QVA_PATH, {"image", "create", archive, device});
    EXPECT_EQ(run.status, 0) << run.output;
    run = tools_test::RunTool(QVA_PATH, {"image", "check", archive});
    EXPECT_EQ(run.status, 0) << run.output;
    const std::string restored = dir / "restored.img";
    run = tools_test::RunTool(QVA_PATH, {"image", "restore", archive, "--image", "1", restored});
    EXPECT_EQ(run.status, 0) << run.output;
    // Compared while still mounted read-only: the unmount may still write.
    EXPECT_EQ(test_ext::RunProgram({"cmp", "-s", device, restored}), 0);
    if (mounted) {
        // The unmount has to come before losetup -d, since a mounted device is still in use.
        EXPECT_EQ(::umount(mountPoint.c_str()), 0);
    }
    // -f checks even a file system marked clean, and -n opens it read-only and answers no to every
    // repair, so status 0 means that nothing needed fixing.
    EXPECT_EQ(test_ext::RunProgram({"/sbin/e2fsck", "-fn", restored}), 0);
    // Only the used blocks were stored.
    struct stat info {};
    ASSERT_EQ(::stat(archive.c_str(), &info), 0);
    // 64 << 20 is 67,108,864 bytes, the size of the source made with "64M" above; the two must
    // change together.
    EXPECT_LT(info.st_size, 64 << 20);
    EXPECT_EQ(test_ext::RunProgram({"losetup", "-d", device}), 0);
}

}  // namespace
