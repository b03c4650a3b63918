// The disk quota of a whole restore against the platform stand-in: which
// tool lines run for each layout and setting, the limits and the dump that
// are loaded back, and what a failing tool does to the handler's state.
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "platform/agent/last_error.h"
#include "platform/container/platform_root.h"
#include "platform/container/records/env_record.h"
#include "platform/container/registry/registry.h"
#include "plugins/QXABackupCompat91/client/linux/restore_quota_handler.h"
#include "tests/support/fake_platform_root.h"
#include "tests/support/temp_dir.h"

namespace {

using Handler = QXA::Jqr91::QXARestoreQuotaHandler;

// The part of the init line that both layouts share. Log lines are compared as whole strings, so a
// change in the order or spacing of these options fails the test.
const char kLimits[] = "-b 2147483647 -B 2147483647 -i 2147483647 -I 2147483647 -e 0 -n 0 -u 65535 -s 1";

class RestoreQuotaTest : public ::testing::Test {
protected:
    // Replaces the whole settings file, so nothing from an earlier call remains in force.
    void Settings(const std::string& text) {
        std::ofstream(ContainerPlatform::NodeSettingsPath(), std::ios::trunc) << text;
    }
    static QXA::QXAEnvConfig Config(const std::string& qos) {
        return QXA::QXAEnvConfig::fromValues(101, {{"NAME", "ct101"}, {"QOS", qos}});
    }
    static std::string Read(const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        std::ostringstream text;
        text << in.rdbuf();
        return text.str();
    }

    test::FakePlatformRoot platform_{QX_PLATFORM_FAKE_PATH};
    test::TempDir tmp_{"qx_restore_quota"};
};

TEST_F(RestoreQuotaTest, DisabledQuotaRunsNoTool) {
    platform_.AddContainer(101, 3, 4);
    // An absent setting must act like an explicit "no": every call returns 0 and does nothing.
    for (const char* settings : {"", "DISK_QUOTA=\"no\"\n"}) {
        Settings(settings);
        {
            Handler quota(101, 4);
            EXPECT_FALSE(quota.enabled());
            EXPECT_EQ(quota.startQuota(tmp_.Path(), "/vz/private/101"), 0);
            EXPECT_EQ(quota.loadQuota(Config("diskspace=1:2 quotaugidlimit=5"), "dump"), 0);
            EXPECT_EQ(quota.stopQuota(), 0);
        }
        // Checked after the inner scope has closed, so a tool run by the destructor would be seen
        // as well.
        EXPECT_TRUE(platform_.LogLines().empty()) << settings;
    }
}

TEST_F(RestoreQuotaTest, StartAndStopLinesOfEachLayout) {
    platform_.AddContainer(101, 3, 4);
    Settings("DISK_QUOTA=\"yes\"\n");
    // Layout 4 puts the quota on the fs folder inside the private area and passes -R; layout 3
    // puts it on the area itself. In both, the path is the restore's root followed by the
    // container's private path.
    const std::string fs = tmp_.Path() + "/vz/private/101/fs";
    const std::string plain = tmp_.Path() + "/vz/private/101";
    struct Case {
        int layout;
        std::vector<std::string> lines;
    };
    const Case cases[] = {
        {.layout = 4,
         .lines = {"qxquota -q init 101 -R -p " + fs + " " + kLimits, "qxquota on 101 -R -p " + fs,
                   "qxquota stat 101", "qxquota off 101"}},
        {.layout = 3,
         .lines = {"qxquota -q init 101 -p " + plain + " " + kLimits, "qxquota on 101", "qxquota stat 101",
                   "qxquota off 101"}},
    };
    for (const Case& c : cases) {
        platform_.SetFailures({});
        // Starts each case with an empty log, so the lines compared are its own.
        std::filesystem::remove(platform_ / "var/log/qx-fake.log");
        {
            Handler quota(101, c.layout);
            EXPECT_EQ(quota.startQuota(tmp_.Path(), "/vz/private/101"), 0);
            EXPECT_TRUE(quota.quotaOn());
            EXPECT_TRUE(std::filesystem::is_directory(c.layout > 3 ? fs : plain));
        }  // the destructor turns it off
        EXPECT_EQ(platform_.LogLines(), c.lines) << c.layout;
    }
}

TEST_F(RestoreQuotaTest, FailingToolsOnlyChangeTheMarks) {
    platform_.AddContainer(101, 3, 4);
    Settings("DISK_QUOTA=\"yes\"\n");
    // Each entry holds a number, a command pattern and the text the tool reports, separated by
    // tabs; * in the pattern matches the rest of the line.
    platform_.SetFailures({"1\tqxquota on 101*\tno quota here", "11\tqxquota stat 101\tquota not running"});
    auto quota = std::make_unique<Handler>(101, 4);
    // A failing "on" does not fail the restore: the result stays 0 and only quotaOn() tells that
    // the quota is not active.
    EXPECT_EQ(quota->startQuota(tmp_.Path(), "/p"), 0);
    EXPECT_FALSE(quota->quotaOn());
    EXPECT_EQ(quota->stopQuota(), 0);
    EXPECT_TRUE(quota->needStop());  // stat failed: the destructor tries again
    // Must come before reset(), because the destructor would otherwise run the stop again and add
    // to the log.
    quota->giveUpStopping();
    quota.reset();
    const std::vector<std::string> lines = platform_.LogLines();
    // These are init, on and stat; "off" is not tried once stat has failed.
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[2], "qxquota stat 101");  // once: giving up ran nothing more
}

TEST_F(RestoreQuotaTest, LimitsLinesAndFailures) {
    platform_.AddContainer(101, 3, 4);
    Settings("DISK_QUOTA=\"yes\"\n");
    struct Case {
        const char* name = "";
        std::string qos = {};
        std::vector<std::string> failures = {};
        int result = 0;
        std::string error = {};
        std::vector<std::string> lines = {};
    };
    // The first case shows three rules. A single number is the second limit, so diskspace=2000
    // becomes 0:2000. The options come out in a fixed order, with quotatime last although it is
    // given first. And quotaugidlimit=0 is still saved, but leads to no mount and no loading of
    // the dump.
    const Case cases[] = {
        {.name = "unset first number, no ugid quota",
         .qos = "quotatime=7 diskspace=2000 diskinodes=10:20 quotaugidlimit=0",
         .result = 0,
         .lines = {"qxctl --skiplock set 101 --save --diskspace 0:2000 --diskinodes 10:20 --quotaugidlimit 0 "
                   "--quotatime 7"}},
        {.name = "no limits at all", .qos = "", .result = 0, .lines = {"qxctl --skiplock set 101 --save"}},
        {.name = "set fails",
         .qos = "diskspace=1:2",
         .failures = {"1\tqxctl --skiplock set 101 *\tno such option"},
         .result = -1,
         .error = "Init quota parameters error: no such option\n"},
        {.name = "malformed limit", .qos = "diskspace=1:x", .result = -1,
         .error = "Init quota parameters error: bad limit 'diskspace=1:x'"},
    };
    for (const Case& c : cases) {
        platform_.SetFailures(c.failures);
        std::filesystem::remove(platform_ / "var/log/qx-fake.log");
        Handler quota(101, 4);
        quota.giveUpStopping();
        // Clears the error left by the previous case; the successful cases expect an empty
        // message.
        QXL::setErrorMessage("%s", "");
        EXPECT_EQ(quota.loadQuota(Config(c.qos), "dump"), c.result) << c.name;
        EXPECT_EQ(std::string(QXL::getErrorMessage()), c.error) << c.name;
        // Failing cases list no lines, so their log is not compared.
        if (c.result == 0) {
            EXPECT_EQ(platform_.LogLines(), c.lines) << c.name;
        }
    }
}

// The per-user quota needs the container mounted once (real mounts).
TEST_F(RestoreQuotaTest, UgidDumpArrivesByteIdentical) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "qxctl mount makes a real bind mount, which needs root";
    }
    platform_.AddContainer(101, 3, 4);
    Settings("DISK_QUOTA=\"yes\"\n");
    std::string dump = "ugid 2\n0 1 2 3\n";
    // Appended on its own, since a literal with a zero byte inside would be cut there when
    // converted to std::string. Zero and 0xff bytes would expose any step that handles the dump as
    // text.
    dump.push_back('\0');
    dump += "\xff tail";
    {
        Handler quota(101, 4);
        quota.giveUpStopping();
        ASSERT_EQ(quota.loadQuota(Config("quotaugidlimit=100"), dump), 0) << QXL::getErrorMessage();
    }
    EXPECT_EQ(Read(platform_ / "var/qxquota/dump.101"), dump);
    // The mount and umount pair comes between saving the limits and loading the dump, so the
    // container is no longer mounted when qxdqload runs.
    EXPECT_EQ(platform_.LogLines(),
              (std::vector<std::string>{"qxctl --skiplock set 101 --save --quotaugidlimit 100",
                                        "qxctl --skiplock mount 101", "qxctl --skiplock umount 101",
                                        "qxdqload 101 -UTG"}));

    // Only the last tool fails here, and the error is a fixed text without the tool's own
    // "broken".
    platform_.SetFailures({"1\tqxdqload 101 *\tbroken"});
    Handler failing(101, 4);
    failing.giveUpStopping();
    EXPECT_EQ(failing.loadQuota(Config("quotaugidlimit=100"), dump), -1);
    EXPECT_STREQ(QXL::getErrorMessage(), "Load ugid quota failed");
}

TEST(RestoreQoSText, ParsesAndBounds) {
    std::vector<QXA::Jqr91::QXLQoS> entries;
    std::string bad;
    // Blanks and tabs separate entries and may surround them. The result is ordered by id, so a
    // comes before b, and the lone -3 becomes the second limit with 0 as the first.
    ASSERT_TRUE(QXA::Jqr91::ParseQoS(" b=1:2\ta=-3 ", &entries, &bad));
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0].id, "a");
    EXPECT_EQ(entries[0].first, 0);
    EXPECT_EQ(entries[0].second, -3);
    EXPECT_EQ(entries[1].first, 1);
    // In turn: no id, no equals sign, no value, an empty second limit, a number too large for 64
    // bits, and a good entry followed by one with trailing characters, which spoils the whole
    // text.
    for (const char* text : {"=1", "a", "a=", "a=1:", "a=99999999999999999999", "a=1 b=2x"}) {
        EXPECT_FALSE(QXA::Jqr91::ParseQoS(text, &entries, &bad)) << text;
    }
    std::string many;
    // The <= makes one entry more than the limit allows, and each id is different, so only their
    // number can be the reason for the refusal.
    for (std::size_t i = 0; i <= QXA::Jqr91::kMaxQoSEntries; ++i) {
        many += "k" + std::to_string(i) + "=1 ";
    }
    EXPECT_FALSE(QXA::Jqr91::ParseQoS(many, &entries, &bad));
}

}  // namespace
