/*
 * Checks how mount table text is parsed, how a disk name is derived from a mount source, and how
 * the model turns both into computers, disks and partitions. The model behind Model() is shared by
 * all tests, so each one that uses it unloads its computers at the start and at the end. The table
 * text has to be set before LoadLocalComputer, which builds the disks and partitions that the
 * lookups then search. Lookups by device, holder address or folder answer 0 when nothing matches.
 */
#include "platform/diskkit/kit_model.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <string>

#include "tests/support/machine_table.h"

namespace {

using diskkit::Model;

TEST(MountInfoTest, ReadsDevicesMountPointsAndSourcesAndSkipsWhatItCannotRead) {
    // The third field is major:minor, the fourth the root and the fifth the mount point, where
    // \040 is an octal blank. Optional fields such as master:1 vary in number, so type and source
    // are counted from the lone hyphen. Of the five lines two survive, and the last counts
    // although no newline ends it.
    const auto entries = diskkit::ParseMountInfo(
        "36 35 98:0 /mnt1 /mnt/with\\040blank rw,noatime master:1 - ext3 /dev/root rw\n"
        "garbage line\n"
        "37 35 x:1 / /bad rw - ext4 /dev/sda1 rw\n"
        "38 35 0:30 / /tmp rw - tmpfs\n"  // no source: cut short
        "39 35 0:31 / /run rw shared:5 - tmpfs tmpfs rw");
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0].major, 98u);
    EXPECT_EQ(entries[0].minor, 0u);
    EXPECT_EQ(entries[0].root, "/mnt1");
    EXPECT_EQ(entries[0].mount_point, "/mnt/with blank");
    EXPECT_EQ(entries[0].fs_type, "ext3");
    EXPECT_EQ(entries[0].source, "/dev/root");
    EXPECT_EQ(entries[1].mount_point, "/run");
    EXPECT_EQ(entries[1].minor, 31u);
}

// A partition number is cut off, and with it the "p" that follows a disk name ending in a digit:
// nvme0n1p2 gives nvme0n1. The number of md0 belongs to the disk and stays. A source that names no
// device gives "none".
TEST(MountInfoTest, PartitionsLieOnTheDiskTheirDeviceNames) {
    const struct {
        const char* source;
        const char* disk;
    } cases[] = {
        {.source = "/dev/sda1", .disk = "sda"},
        {.source = "/dev/xvdb12", .disk = "xvdb"},
        {.source = "/dev/nvme0n1p2", .disk = "nvme0n1"},
        {.source = "/dev/mmcblk0p1", .disk = "mmcblk0"},
        {.source = "/dev/vda", .disk = "vda"},
        {.source = "/dev/md0", .disk = "md0"},
        {.source = "/dev/mapper/vg-root", .disk = "vg-root"},
        {.source = "tmpfs", .disk = "none"},
        {.source = "/dev/", .disk = "none"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(diskkit::DiskNameOfSource(c.source), c.disk) << c.source;
}

class ModelTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // Unloading comes first, so that the load starts from the fixture's table and not from
        // computers of an earlier test.
        Model().UnloadComputers();
        Model().SetMountTableText(test::kMachineTable);
        ASSERT_TRUE(Model().LoadLocalComputer(0));
    }
    void TearDown() override {
        Model().UnloadComputers();
        // The last test sets no table text, so the fixture's table must not stay behind.
        Model().SetMountTableText("");
    }
};

TEST_F(ModelTest, TheLocalComputerHasADiskPerDeviceAndAPartitionPerMountedDevice) {
    const auto local = Model().GetComputer(diskkit::kLocalComputerId);
    ASSERT_TRUE(local.has_value());
    EXPECT_TRUE(local->local);
    ASSERT_EQ(local->disks.size(), 3u);  // sda, sdb, none

    const auto sda = Model().GetDisk(local->disks[0]).value();
    EXPECT_EQ(sda.name, "sda");
    EXPECT_EQ(sda.number, 1u);
    ASSERT_EQ(sda.partitions.size(), 2u);  // the bind mount adds none
    const auto home = Model().GetPartition(sda.partitions[1]).value();
    EXPECT_EQ(home.mount_point, "/home");
    // makedev packs major 8 and minor 2 into one number, the form in which the partition keeps its
    // device.
    EXPECT_EQ(home.device, makedev(8, 2));
    EXPECT_EQ(Model().PartitionOfDevice(8, 2), home.id);
    EXPECT_EQ(Model().GetPartition(Model().PartitionOfDevice(8, 17))->mount_point, "/srv/my data");
    EXPECT_EQ(Model().PartitionOfDevice(8, 99), 0u);

    // Ids 0 and 1 mean something else to the property interface.
    for (const std::uint32_t id : local->disks) {
        const diskkit::disk_info disk = Model().GetDisk(id).value();
        for (const std::uint32_t partition : disk.partitions)
            EXPECT_GE(partition, 2u);
    }
}

TEST_F(ModelTest, PartitionIdsStayWithTheirDevicesAcrossUnloading) {
    // Both ids are read while the computer is loaded, since the same lookup gives 0 after
    // unloading.
    const std::uint32_t home = Model().PartitionOfDevice(8, 2);
    const std::uint32_t tmp = Model().PartitionOfDevice(0, 30);
    Model().UnloadComputers();
    EXPECT_EQ(Model().PartitionOfDevice(8, 2), 0u);
    EXPECT_FALSE(Model().GetComputer(diskkit::kLocalComputerId).has_value());

    // The same devices in another order keep their ids.
    Model().SetMountTableText(
        "1 1 0:30 / /tmp rw - tmpfs tmpfs rw\n1 1 8:2 / /home rw - ext4 /dev/sda2 rw\n");
    ASSERT_TRUE(Model().LoadLocalComputer(0));
    // Ids counted afresh by the place in the table would not survive the new order, so these
    // checks show that the id is tied to the device number.
    EXPECT_EQ(Model().PartitionOfDevice(8, 2), home);
    EXPECT_EQ(Model().PartitionOfDevice(0, 30), tmp);
}

TEST_F(ModelTest, HolderAddressesAreOnlyComparedWithLiveRecords) {
    const std::uint32_t home = Model().PartitionOfDevice(8, 2);
    // An address that comes back later may be stale or wrong, so it is matched against the records
    // present and not followed. The address plus 8 stands for a wrong one, and the same number
    // after unloading for a stale one.
    const std::uint64_t address = Model().HolderOf(home);
    ASSERT_NE(address, 0u);
    EXPECT_EQ(Model().PartitionOfHolder(address), home);
    EXPECT_EQ(Model().PartitionOfHolder(address + 8), 0u);
    EXPECT_EQ(Model().PartitionOfHolder(0), 0u);
    Model().UnloadComputers();
    EXPECT_EQ(Model().PartitionOfHolder(address), 0u);
}

TEST_F(ModelTest, ArchiveComputersComeAfterTheLocalOneWithADiskPerPoint) {
    diskkit::point_info first;
    first.index = 0;
    first.description = "full";
    diskkit::point_info second;
    // Index 3 differs from the place in the list, which is 1. The second disk must therefore carry
    // point 3, and a search for point 1 must find nothing.
    second.index = 3;
    const std::uint32_t archive = Model().AddArchiveComputer({first, second});
    EXPECT_EQ(Model().Computers(),
              (std::vector<std::uint32_t>{diskkit::kLocalComputerId, archive}));
    const auto info = Model().GetComputer(archive).value();
    EXPECT_TRUE(info.archive);
    ASSERT_EQ(info.disks.size(), 2u);
    EXPECT_EQ(Model().GetDisk(info.disks[1])->point, 3u);
    EXPECT_EQ(Model().FindPoint(archive, 0)->description, "full");
    EXPECT_EQ(Model().FindPoint(archive, 1), nullptr);
    EXPECT_TRUE(Model().CloseComputer(archive));
    EXPECT_FALSE(Model().CloseComputer(archive));
    // Closing the computer takes its disks along, so an id kept from before finds nothing.
    EXPECT_FALSE(Model().GetDisk(info.disks[0]).has_value());
}

TEST(ModelOfThisMachineTest, AFolderLiesOnThePartitionOfItsDevice) {
    Model().UnloadComputers();
    ASSERT_TRUE(Model().LoadLocalComputer(0));
    struct stat status;
    ASSERT_EQ(::stat("/proc", &status), 0);
    const std::uint32_t proc = Model().VolIndexByDir("/proc");
    EXPECT_NE(proc, 0u);
    // /proc is a mount of its own, so the device that stat reports must lead to the same partition
    // as the folder lookup.
    EXPECT_EQ(proc, Model().PartitionOfDevice(major(status.st_dev), minor(status.st_dev)));
    EXPECT_NE(Model().VolIndexByDir("/"), proc);
    EXPECT_EQ(Model().VolIndexByDir("/proc/self/status"), 0u);  // not a folder
    EXPECT_EQ(Model().VolIndexByDir(""), 0u);
    Model().UnloadComputers();
}

}  // namespace
