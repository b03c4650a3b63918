/*
 * Exercises FileDisk as a device of numbered sectors over plain files in a temporary directory
 * and, when run as root, over a loop device. File contents are prepared and read back with
 * standard streams rather than through FileDisk, so its transfers are checked independently. Open,
 * Adopt and OpenSized fill a unique_ptr and return an error whose Code() is 0 on success; nested
 * Suberror() values carry the cause of a failure.
 */
#include "resizer/kit/file_disk.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "file/file_error.h"
#include "tests/support/ext_image.h"
#include "tests/support/temp_dir.h"

namespace {

using resizer::kit::FileDisk;

void WriteFileBytes(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
}

std::string ReadFileBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The product repeats every 256 bytes and i / 512 adds one per sector, so sector 3 starts with 3
// and sector 8 with 8. A shorter pattern is a prefix of a longer one, which lets tests compare
// against a Pattern of another size.
std::string Pattern(std::size_t size) {
    std::string bytes(size, '\0');
    for (std::size_t i = 0; i < size; ++i) {
        bytes[i] = static_cast<char>(i * 7 + i / 512);
    }
    return bytes;
}

TEST(FileDisk, ImageFileIsWholeSectorsAndRoundTrips) {
    test::TempDir dir;
    const std::string path = dir / "disk.img";
    // A partial last sector is not addressable.
    WriteFileBytes(path, Pattern(10 * 512 + 100));
    std::unique_ptr<FileDisk> disk;
    ASSERT_EQ(FileDisk::Open(path.c_str(), FileDisk::Access::kReadWrite, disk).Code(), 0u);
    EXPECT_EQ(disk->GetSectorSize(), 512u);
    // 5220 bytes hold ten whole sectors, and this is the last index, not the count.
    EXPECT_EQ(disk->GetMaxAbsSector(), 9u);
    EXPECT_FALSE(disk->IsBlockDevice());

    std::vector<char> sectors(2 * 512);
    ASSERT_EQ(disk->IoOp(Fdisk::DISK_OP_READ, 3, sectors.data(), 2).Code(), 0u);
    EXPECT_EQ(std::string(sectors.begin(), sectors.end()), Pattern(10 * 512).substr(3 * 512, 1024));

    const std::string fresh(1024, 'x');
    ASSERT_EQ(disk->IoOp(Fdisk::DISK_OP_WRITE, 8, const_cast<char*>(fresh.data()), 2).Code(), 0u);
    ASSERT_EQ(disk->IoOp(Fdisk::DISK_OP_FLUSH, 0, nullptr, 0).Code(), 0u);
    disk.reset();
    const std::string after = ReadFileBytes(path);
    EXPECT_EQ(after.substr(8 * 512, 1024), fresh);
    EXPECT_EQ(after.substr(0, 8 * 512), Pattern(8 * 512));
    // The 100 bytes past the last whole sector survive the write next to them.
    EXPECT_EQ(after.size(), 10u * 512 + 100);
}

TEST(FileDisk, RangesPastTheLastSectorAreRefusedWithoutWrapping) {
    test::TempDir dir;
    const std::string path = dir / "disk.img";
    WriteFileBytes(path, Pattern(10 * 512));
    std::unique_ptr<FileDisk> disk;
    ASSERT_EQ(FileDisk::Open(path.c_str(), FileDisk::Access::kReadOnly, disk).Code(), 0u);
    // Room for 11 sectors, so the 11-sector case would stay inside the buffer even if it were let
    // through.
    std::vector<char> buffer(11 * 512);
    // A range passes when it ends within the ten sectors: 9 + 1 does, 9 + 2 does not. The last two
    // sums both wrap to 1, so a check on first + count alone would accept them.
    const struct {
        std::uint64_t first;
        std::uint64_t count;
        unsigned code;
    } cases[] = {
        {.first = 0, .count = 10, .code = 0},
        {.first = 9, .count = 1, .code = 0},
        {.first = 5, .count = 0, .code = 0},
        {.first = 10, .count = 1, .code = 0x70001},
        {.first = 9, .count = 2, .code = 0x70001},
        {.first = 0, .count = 11, .code = 0x70001},
        // first + count wraps to a small number.
        {.first = 2, .count = UINT64_MAX, .code = 0x70001},
        {.first = UINT64_MAX, .count = 2, .code = 0x70001},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.first) + "+" + std::to_string(c.count));
        EXPECT_EQ(disk->IoOp(Fdisk::DISK_OP_READ, c.first, buffer.data(), c.count).Code(), c.code);
    }
}

TEST(FileDisk, FailuresCarryTheirCause) {
    test::TempDir dir;
    const std::string path = dir / "disk.img";
    WriteFileBytes(path, Pattern(4 * 512));
    std::unique_ptr<FileDisk> disk;
    // The fill differs from the pattern, so a write that got through would show in the file.
    std::vector<char> buffer(512, 'w');

    // Read-only: the write is refused and the file keeps its bytes.
    ASSERT_EQ(FileDisk::Open(path.c_str(), FileDisk::Access::kReadOnly, disk).Code(), 0u);
    Common::Error refused = disk->IoOp(Fdisk::DISK_OP_WRITE, 0, buffer.data(), 1);
    EXPECT_EQ(refused.Code(), 0x70004u);
    EXPECT_EQ(refused.Suberror().Code(), static_cast<unsigned>(FILE_READONLY));
    EXPECT_EQ(ReadFileBytes(path), Pattern(4 * 512));

    // A descriptor the kernel refuses reads on: the errno is nested.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(FileDisk::Adopt(fd, FileDisk::Access::kReadWrite, disk).Code(), 0u);
    Common::Error failed = disk->IoOp(Fdisk::DISK_OP_READ, 0, buffer.data(), 1);
    EXPECT_EQ(failed.Code(), 0x70003u);
    EXPECT_EQ(failed.Suberror().Code(), static_cast<unsigned>(FILE_READ_ERROR));
    EXPECT_EQ(failed.Suberror().Suberror().GetNumberField("code"), static_cast<std::uint64_t>(EBADF));

    // What cannot be a device at all.
    WriteFileBytes(dir / "empty", "");
    const struct {
        std::string path;
        unsigned code;
    } opens[] = {
        {.path = dir / "missing", .code = 0x70003},
        {.path = dir.Path(), .code = 0x70003},
        {.path = dir / "empty", .code = 0x70006},
    };
    for (const auto& c : opens) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(FileDisk::Open(c.path.c_str(), FileDisk::Access::kReadOnly, disk).Code(), c.code);
        // A failed open also clears the pointer: on the first pass it still held the adopted disk.
        EXPECT_FALSE(disk);
    }
}

TEST(FileDisk, OpenSizedGrowsNeverShrinksAndWritesThroughNoLink) {
    test::TempDir dir;
    std::unique_ptr<FileDisk> disk;
    const std::string fresh = dir / "fresh.img";
    ASSERT_EQ(FileDisk::OpenSized(fresh.c_str(), 8 * 512, disk).Code(), 0u);
    EXPECT_EQ(disk->GetMaxAbsSector(), 7u);

    const std::string larger = dir / "larger.img";
    WriteFileBytes(larger, Pattern(16 * 512));
    ASSERT_EQ(FileDisk::OpenSized(larger.c_str(), 8 * 512, disk).Code(), 0u);
    EXPECT_EQ(disk->GetMaxAbsSector(), 15u);
    disk.reset();
    EXPECT_EQ(ReadFileBytes(larger), Pattern(16 * 512));

    const std::string link = dir / "link.img";
    ASSERT_EQ(::symlink(larger.c_str(), link.c_str()), 0);
    // Asking for 32 sectors, more than the target's 16, makes a followed link visible: larger.img
    // would have grown.
    EXPECT_EQ(FileDisk::OpenSized(link.c_str(), 32 * 512, disk).Code(), 0x70004u);
    EXPECT_EQ(ReadFileBytes(larger), Pattern(16 * 512));
}

// A loop device is this machine's block device: its size and sector size come
// from the kernel. Needs root (CI runs as root).
TEST(FileDisk, LoopDeviceTakesTheKernelsGeometry) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "loop devices need root";
    }
    test::TempDir dir;
    const std::string backing = dir / "backing.img";
    WriteFileBytes(backing, Pattern(64 * 4096));
    const std::string list = dir / "loop";
    // The paths reach the shell as $0 and $1, so it does not parse them as script text. losetup
    // prints the device it picked, and the redirect stores that name in list.
    ASSERT_EQ(test_ext::RunProgram({"sh", "-c", "losetup --find --show --sector-size 4096 \"$0\" > \"$1\"",
                                    backing, list}),
              0);
    std::string device = ReadFileBytes(list);
    while (!device.empty() && device.back() == '\n') {
        device.pop_back();
    }
    ASSERT_FALSE(device.empty());
    std::unique_ptr<FileDisk> disk;
    // From here until the detach no ASSERT is used, as it would return early and leave the loop
    // device attached. The result of the open is kept and checked at the end instead.
    const Common::Error opened = FileDisk::Open(device.c_str(), FileDisk::Access::kReadWrite, disk);
    if (opened.Code() == 0) {
        EXPECT_TRUE(disk->IsBlockDevice());
        EXPECT_EQ(disk->GetSectorSize(), 4096u);
        // 64 blocks of 4096 bytes end at 63; counted in 512-byte sectors the last would be 511.
        EXPECT_EQ(disk->GetMaxAbsSector(), 63u);
        std::vector<char> sector(4096);
        EXPECT_EQ(disk->IoOp(Fdisk::DISK_OP_READ, 63, sector.data(), 1).Code(), 0u);
        EXPECT_EQ(std::string(sector.begin(), sector.end()), Pattern(64 * 4096).substr(63 * 4096));
        // An open descriptor would hold the device past the detach below.
        disk.reset();
    }
    EXPECT_EQ(test_ext::RunProgram({"losetup", "-d", device}), 0);
    EXPECT_EQ(opened.Code(), 0u);
}

}  // namespace
