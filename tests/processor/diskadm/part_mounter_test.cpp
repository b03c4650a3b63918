/*
 * Checks how the partitions of a holder appear as drive letters under one root directory, and when
 * they are mounted. The mount function is swapped for FakeMount, which logs the partition in
 * g_mounts and answers as g_give says. A test builds a holder, asks MountPartitions for a mounter,
 * opens letters of its root and reads the log. Both globals are shared between tests, so SetUp
 * resets them.
 */
#include "processor/diskadm/part_mounter.h"

#include <gtest/gtest.h>

#include <map>

#include "da_api/mount_fs.h"
#include "file/unix/posix_dir.h"
#include "processor/diskadm/disk_objects.h"
#include "tests/support/da_machine.h"

namespace {

using Processor::AutoRef;

// The mounts asked for, by partition, and what the next one gives.
enum class give { root, nothing, broken };
std::vector<std::uint32_t> g_mounts;
give g_give = give::root;

rio_dir* FakeMount(std::uint32_t partition, bool) {
    // Logged before the outcome is chosen, so attempts that give nothing are counted too.
    g_mounts.push_back(partition);
    if (g_give == give::nothing)
        return nullptr;
    auto* dir = new posix_dir("/");
    if (g_give == give::broken)
        dir->Remove(u"qva-no-such-file-anywhere");  // fails: the root's error is set
    return dir;
}

class PartMounterTest : public test::DaMachine {
  protected:
    void SetUp() override {
        DaMachine::SetUp();
        g_mounts.clear();
        g_give = give::root;
        MountFileSystemFunction::Replace(&FakeMount);
    }
    void TearDown() override {
        MountFileSystemFunction::Replace(nullptr);
        DaMachine::TearDown();
    }

    // Opens a path of the root; true when a directory came back.
    static bool Open(rio_dir* root, const char16_t* letter) {
        std::unique_ptr<rio_dir> dir(root->OpenDir(letter));
        return dir != nullptr;
    }
};

// Letters are matched without regard to case and the earlier partition wins: sda1 keeps 'd' as D:,
// sda2 finds D: taken and gets C:, the first free one from C. sdb1 has no letter and, with C: and
// D: gone, gets E:. The tmpfs keeps A:, which the search from C would not reach.
TEST_F(PartMounterTest, PartitionsKeepTheirLettersAndTheOthersTakeFreeOnesFromC) {
    // In browsing order: sda1 'd', sda2 'D', sdb1 none, tmpfs 'A'.
    const std::uint32_t sda1 = Partition(8, 1), sda2 = Partition(8, 2), sdb1 = Partition(8, 17),
                        tmp = Partition(0, 30);
    diskkit::Model().SetPartitionLetter(sda1, 'd');
    diskkit::Model().SetPartitionLetter(sda2, 'D');
    diskkit::Model().SetPartitionLetter(tmp, 'A');
    const AutoRef<DaProcessor::Holder> computer = DaProcessor::CreateComputerHolder(1);
    Set(DAP_ID, sdb1);
    const std::unique_ptr<DaProcessor::Mounter> mounter = DaProcessor::MountPartitions(computer);
    ASSERT_NE(mounter, nullptr);
    EXPECT_EQ(Get(DAP_ID), sdb1);  // the selection is as it was

    rio_dir* root = mounter->GetRoot();
    ASSERT_NE(root, nullptr);
    std::vector<std::u16string> listed;
    std::unique_ptr<i_dir::iterator> it(root->GetIterator());
    for (; it != nullptr && !it->Bad(); it->Next()) {
        listed.emplace_back(it->FileName());
        EXPECT_EQ(it->FileType(), FILE_TYPE_FIXED);
    }
    // The root lists by letter, not in browsing order: A: comes first though its partition is
    // browsed last.
    EXPECT_EQ(listed, (std::vector<std::u16string>{u"A:", u"C:", u"D:", u"E:"}));

    const std::map<std::u16string, std::uint32_t> expected = {
        {u"D:", sda1}, {u"C:", sda2}, {u"E:", sdb1}, {u"A:", tmp}};
    for (const auto& [letter, partition] : expected) {
        // Cleared for each letter: the single entry found afterwards shows that opening the letter
        // made the mount, and of which partition.
        g_mounts.clear();
        EXPECT_TRUE(Open(root, letter.c_str()));
        EXPECT_EQ(g_mounts, std::vector<std::uint32_t>{partition})
            << std::string(letter.begin(), letter.end());
    }
    EXPECT_FALSE(Open(root, u"B:"));
}

// A mount is remembered once a directory came back, even one with an error set: the good root is
// reused and the broken one refused again, each after 1 mount. When nothing came back nothing is
// remembered, so two openings make 2 mounts.
TEST_F(PartMounterTest, ALetterMountsOnceRetriesNothingAndGivesUpOnABrokenRoot) {
    const struct {
        const char* name;
        give first;
        bool opens;
        std::size_t mounts_after_two;
    } cases[] = {
        {.name = "a root", .first = give::root, .opens = true, .mounts_after_two = 1},
        {.name = "nothing", .first = give::nothing, .opens = false, .mounts_after_two = 2},
        {.name = "a broken root", .first = give::broken, .opens = false, .mounts_after_two = 1},
    };
    for (const auto& c : cases) {
        const AutoRef<DaProcessor::Holder> disk =
            DaProcessor::CreateDiskHolder(DiskOf(Partition(8, 17)));
        const std::unique_ptr<DaProcessor::Mounter> mounter = DaProcessor::MountPartitions(disk);
        ASSERT_NE(mounter, nullptr);
        g_mounts.clear();
        g_give = c.first;
        EXPECT_EQ(Open(mounter->GetRoot(), u"C:"), c.opens) << c.name;
        EXPECT_EQ(Open(mounter->GetRoot(), u"C:/"), c.opens) << c.name;
        EXPECT_EQ(g_mounts.size(), c.mounts_after_two) << c.name;
        g_give = give::root;
    }
}

TEST_F(PartMounterTest, AHolderWithoutPartitionsGivesNoMounter) {
    diskkit::point_info first;
    first.index = 0;
    const std::uint32_t archive = diskkit::Model().AddArchiveComputer({first});
    const AutoRef<DaProcessor::Holder> computer = DaProcessor::CreateComputerHolder(archive);
    const AutoRef<DaProcessor::Holder> point = DaProcessor::CreateArchive(archive, 0);
    ASSERT_NE(point, nullptr);
    EXPECT_EQ(DaProcessor::MountPartitions(computer), nullptr);
    EXPECT_EQ(DaProcessor::MountPartitions(point), nullptr);
    // The null answers must come without a mount having been tried.
    EXPECT_TRUE(g_mounts.empty());
}

}  // namespace
