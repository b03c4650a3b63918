// The control library: layouts told by the private area, registration over a
// private area already in place (never over another container's), and
// numbers by name.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "platform/container/ctl/qxctl.h"
#include "platform/container/platform_root.h"
#include "platform/container/registry/registry.h"
#include "tests/support/temp_dir.h"

namespace {

// Runs the control library against a scratch platform root, which SetUp fills with a node
// configuration and two private areas, p4 and p3. The one test goes in order: it tells the
// layouts, registers 101 over p4, reads the record back through the registry, then tries
// registrations that must be refused. The name lookups at the end depend on what that first
// registration stored. TearDown sets the root back to "/" because the setting outlives the
// fixture.
class QxctlTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(ContainerPlatform::SetPlatformRoot(root_.Path()), 0);
        std::filesystem::create_directories(root_ / "etc/sysconfig");
        std::ofstream(root_ / "etc/sysconfig/qx") << "VE_ROOT=\"/qx/root/$VEID\"\n";
        // The fs directory is the only difference between the two areas, so it alone makes p4
        // layout 4 while p3 stays 3.
        std::filesystem::create_directories(root_ / "p4/fs");
        std::filesystem::create_directories(root_ / "p3");
    }
    void TearDown() override { ASSERT_EQ(ContainerPlatform::SetPlatformRoot("/"), 0); }

    test::TempDir root_{"qx_ctl"};
};

TEST_F(QxctlTest, LayoutRegistrationAndNames) {
    EXPECT_EQ(qxctl_env_layout_version((root_ / "p4").c_str()), 4);
    EXPECT_EQ(qxctl_env_layout_version((root_ / "p3").c_str()), 3);
    EXPECT_EQ(qxctl_env_layout_version((root_ / "none").c_str()), -1);
    EXPECT_EQ(qxctl_env_layout_version(nullptr), -1);

    // The area's own configuration supplies the name and the UUID; $VEID in it takes the number
    // being registered, so the record reads u-101.
    std::ofstream(root_ / "p4/ve.conf") << "NAME=\"web\"\nUUID=\"u-$VEID\"\n";
    ASSERT_EQ(qxctl_env_register((root_ / "p4").c_str(), 101, 1), 0);
    ContainerPlatform::ContainerRecord record;
    std::string error;
    ASSERT_EQ(ContainerPlatform::LoadContainer(101, &record, &error), 0) << error;
    EXPECT_EQ(record.private_area, root_ / "p4");
    EXPECT_EQ(record.root, "/qx/root/101");
    EXPECT_EQ(record.uuid, "u-101");
    EXPECT_EQ(record.layout, 4);
    EXPECT_EQ(record.status, ContainerPlatform::kStatusDown);
    EXPECT_EQ(qxctl_env_register((root_ / "p4").c_str(), 101, 1), 0);  // again, same area
    EXPECT_EQ(qxctl_env_register((root_ / "p3").c_str(), 101, 1), -1);  // taken by another area
    EXPECT_EQ(qxctl_env_register((root_ / "none").c_str(), 102, 1), -1);
    EXPECT_EQ(qxctl_env_register("relative", 102, 1), -1);
    // 102 is still free here, so unlike the attempt on 101 above, this one is not refused for a
    // taken number.
    std::ofstream(root_ / "p3/ve.conf") << "NAME=\"`reboot`\"\n";
    EXPECT_EQ(qxctl_env_register((root_ / "p3").c_str(), 102, 1), -1);

    EXPECT_EQ(qxctl_get_envid_by_name("web"), 101);
    EXPECT_EQ(qxctl_get_envid_by_name("db"), -1);
    EXPECT_EQ(qxctl_get_envid_by_name(""), -1);
}

}  // namespace
