/*
 * Checks that a CurrentSection guard puts the current objects and the sort letters back when its
 * scope ends. The tests compare property values read before, inside and after a section, nested
 * sections included. The stack length shows what a section stores: it is 0 again after the
 * outermost one, and larger while an archive is current.
 */
#include "processor/diskadm/da_browser.h"

#include <gtest/gtest.h>

#include "da_api/computer_loaders.h"
#include "tests/support/da_machine.h"

namespace {

// The current objects as a section saves them.
struct Selection {
    da_value computer, disk, partition, point, sort_letters;
    bool operator==(const Selection&) const = default;
};

class CurrentSectionTest : public test::DaMachine {
  protected:
    static Selection Now() {
        Selection s{Get(DAP_COMPUTER), Get(DAP_CUR_DISK), Get(DAP_ID), 0, Get(DAP_SORT_LETTERS)};
        s.point = Get(DAP_ARCHIVE_PIT_CUR);
        return s;
    }
};

TEST_F(CurrentSectionTest, NestedSectionsEachGiveBackTheirOwnSelection) {
    const std::uint32_t home = Partition(8, 2);
    const std::uint32_t data = Partition(8, 17);
    Set(DAP_ID, home);
    Set(DAP_SORT_LETTERS, 1);
    const Selection outer = Now();
    {
        DaProcessor::CurrentSection section;
        Set(DAP_ID, data);
        const Selection inner = Now();
        {
            DaProcessor::CurrentSection nested;
            Set(DAP_CUR_DISK, 0);
            Set(DAP_COMPUTER, 0);
            Set(DAP_SORT_LETTERS, 0);
            EXPECT_EQ(Get(DAP_COMPUTER), 0u);
        }
        EXPECT_EQ(Now(), inner);
        EXPECT_EQ(inner.partition, data);
        // Only DAP_ID was written in this section, yet the disk followed it: selecting a partition
        // selects its disk too.
        EXPECT_EQ(inner.disk, DiskOf(data));
        Set(DAP_ID, 0);
    }
    EXPECT_EQ(Now(), outer);
    EXPECT_EQ(outer.partition, home);
    EXPECT_EQ(Get(DAP_STACK_LEN), 0u);
}

TEST_F(CurrentSectionTest, ADiskWithoutAPartitionComesBackAsItWas) {
    const std::uint32_t sda = DiskOf(Partition(8, 1));
    Set(DAP_CUR_DISK, sda);
    {
        DaProcessor::CurrentSection section;
        // This partition lies on another disk, so the restore has to bring back sda and also clear
        // the partition again.
        Set(DAP_ID, Partition(8, 17));
    }
    EXPECT_EQ(Get(DAP_CUR_DISK), sda);
    EXPECT_EQ(Get(DAP_ID), 0u);
    EXPECT_EQ(Error(), DA_ERROR_NO_PARTITION);
}

// Opens an archive computer with points 0 and 2 for every open_archive.
std::uint32_t OpenTwoPoints(da_value) {
    diskkit::point_info first;
    first.index = 0;
    diskkit::point_info second;
    second.index = 2;
    return diskkit::Model().AddArchiveComputer({first, second});
}

TEST_F(CurrentSectionTest, ThePointInTimeIsSavedOnlyWhileAnArchiveIsCurrent) {
    DaProcessor::SetArchiveComputerLoader(&OpenTwoPoints);
    Set(DAP_OPEN_ARCHIVE, 1);
    Set(DAP_ARCHIVE_PIT_CUR, 2);
    const da_value archive = Get(DAP_COMPUTER);
    {
        DaProcessor::CurrentSection section;
        // One mark and eight properties: the point in time is among them.
        EXPECT_EQ(Get(DAP_STACK_LEN), 9u);
        Set(DAP_ARCHIVE_PIT_CUR, 0);
        // Leaves the archive altogether, so the restore has to bring the archive computer back as
        // well as its point 2.
        Set(DAP_COMPUTER_LOCAL, 0);
    }
    EXPECT_EQ(Get(DAP_COMPUTER), archive);
    EXPECT_EQ(Get(DAP_ARCHIVE_PIT_CUR), 2u);

    Set(DAP_COMPUTER_LOCAL, 0);
    {
        DaProcessor::CurrentSection section;
        // One mark and seven properties: without an archive there is no point in time to save.
        EXPECT_EQ(Get(DAP_STACK_LEN), 8u);
    }
    // Takes the loader out again so that it does not stay in place for later tests.
    DaProcessor::SetArchiveComputerLoader(nullptr);
}

}  // namespace
