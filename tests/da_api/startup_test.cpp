/*
 * Drives the library through start, restart and clean-up against the shared disk model, and checks
 * the banners on standard error, the startup flags and the properties that result. The fixture
 * gives the model a mount table and has each test begin stopped, because a first start and a
 * restart print different banners. A StderrCapture has to exist before the first call whose banner
 * matters, and its Text() ends the collecting.
 */
#include "da_api/da_startup.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "da_api/da_property.h"
#include "platform/diskkit/kit_model.h"
#include "tests/da_api/stderr_capture.h"
#include "tests/support/machine_table.h"

namespace {

class StartupTest : public ::testing::Test {
  protected:
    void SetUp() override {
        diskkit::Model().SetMountTableText(test::kMachineTable);
        if (DaIsStarted())
            DaCleanup();
    }
    void TearDown() override {
        if (DaIsStarted())
            DaCleanup();
        // The model outlives a test, so a refusal left on would make the next test's DaStartup
        // fail.
        diskkit::Model().SetRefuseStartupFlags(false);
        diskkit::Model().SetMountTableText("");
    }
};

TEST_F(StartupTest, EachStepPrintsItsBanner) {
    test::StderrCapture capture;
    DaCleanup();  // without a start
    DaStartup(0x1010);
    DaStartup(0x1010);
    // 0x1FFF sets 13 bits but the banner lists ten names, so three of the bits print nothing.
    DaStartup(0x1FFF);
    diskkit::Model().SetRefuseStartupFlags(true);
    // A refused restart gives two lines, since the banner with the new flags comes out before the
    // failure is reported.
    DaStartup(0x1);
    DaCleanup();
    EXPECT_EQ(capture.Text(),
              " * DA_API cleaned up *\n"
              " * DA_API started with flags: ev_disk ev_show *\n"
              " * DA_API restarted with flags: ev_disk ev_show *\n"
              " * DA_API restarted with flags: no_drv autopr ev_disk os_letters force_emu no_tmp "
              "no_local no_check no_speed ev_show *\n"
              " * DA_API restarted with flags: no_drv *\n"
              " * DA_API restart failed *\n"
              " * DA_API cleaned up *\n");
}

TEST_F(StartupTest, ARefusedRestartKeepsTheFlagsAndACleanUpKeepsThemToo) {
    test::StderrCapture quiet;
    DaStartup(0x1010);
    EXPECT_TRUE(DaIsStarted());
    DaStartup(0x8);
    // A restart replaces the flags and does not merge them: 0x1010 followed by 0x8 gives 0x8, not
    // 0x1018.
    EXPECT_EQ(DaGetStartupFlags(), 0x8u);
    diskkit::Model().SetRefuseStartupFlags(true);
    DaStartup(0x10);
    EXPECT_EQ(DaGetStartupFlags(), 0x8u);
    DaCleanup();
    EXPECT_FALSE(DaIsStarted());
    EXPECT_EQ(DaGetStartupFlags(), 0x8u);
    EXPECT_EQ(DaGetProperty(DAP_COMPUTER), 0u);  // the computers are gone
}

TEST_F(StartupTest, StartingSetsTmpEasyVolumesAndTheLocalComputer) {
    test::StderrCapture quiet;
    const struct {
        unsigned flags;
        da_value tmp, easy_vol_show, computer;
    } cases[] = {
        {.flags = 0x1010, .tmp = 1, .easy_vol_show = 1, .computer = diskkit::kLocalComputerId},
        {.flags = DA_STARTUP_NO_TMP,
         .tmp = 0,
         .easy_vol_show = 0,
         .computer = diskkit::kLocalComputerId},
        {.flags = DA_STARTUP_NO_LOCAL, .tmp = 1, .easy_vol_show = 0, .computer = 0},
    };
    for (const auto& c : cases) {
        DaStartup(c.flags);
        EXPECT_EQ(DaGetProperty(DAP_TMP), c.tmp) << c.flags;
        EXPECT_EQ(DaGetProperty(DAP_EASY_VOL_SHOW), c.easy_vol_show) << c.flags;
        EXPECT_EQ(DaGetProperty(DAP_COMPUTER), c.computer) << c.flags;
        // Makes the next row a first start, not a restart over this row's settings.
        DaCleanup();
    }
}

TEST_F(StartupTest, TheResizerRegistersTheFileSystemsItReads) {
    DaEnableResizer();
    const auto enabled = diskkit::Model().EnabledFileSystems();
    for (const char* name :
         {"FAT16", "FAT32", "HPFS", "NTFS", "EXT2FS", "EXT3FS", "REISERFS", "LINUXSWAP"}) {
        // Only presence is checked, so further registered file systems do not fail the test.
        EXPECT_NE(std::find(enabled.begin(), enabled.end(), name), enabled.end()) << name;
    }
}

}  // namespace
