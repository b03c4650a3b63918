// The template library: a restored container's templates checked against
// the node's package list, the findings in the calling thread's log.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/container/manager/env_manager.h"
#include "platform/container/manager/package_manager.h"
#include "platform/container/platform_root.h"
#include "platform/container/templates/qxtt.h"
#include "tests/support/temp_dir.h"

namespace {

// Checks a container's OS and application templates, as its configuration names them, against a
// package list written into a scratch root. Each check goes the same way: Config writes a
// configuration, qxtt_init_logger names a log file, qxtt_repair returns a code, and ReadFile
// fetches what was logged, giving an empty string for a file that cannot be opened. The logger
// belongs to the calling thread, so it has to be set in the thread that runs the check. The last
// test relies on this with eight threads at once.
std::string ReadFile(const std::string& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

class QxttTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(ContainerPlatform::SetPlatformRoot(root_.Path()), 0);
        std::filesystem::create_directories(QXA::QXAEnvMLocal::BaseFolder());
        // Three rows carry the cases below: an OS template with its architecture, mysql 5.7 for
        // that OS template, and php 8 for a different one. The folder has to be made first, as the
        // stream does not create it.
        std::ofstream(QXA::QXAPkgMLocal::PackagesPath()) << ".centos-7 x86_64\nmysql 5.7 .centos-7\nphp 8 other-os\n";
        std::filesystem::create_directories(root_ / "private");
        qxtt_set_default_options(&options_);
    }
    // The switched failure, this thread's logger and the platform root would otherwise carry over
    // into the next test.
    void TearDown() override {
        ContainerPlatform::SetTemplateRepairFailure(0, "");
        qxtt_init_logger(nullptr, 0);
        ASSERT_EQ(ContainerPlatform::SetPlatformRoot("/"), 0);
    }
    // Gives each text a file of its own, ve1.conf, ve2.conf and so on, and returns its path. The
    // counter is not guarded, so call it from the test's thread only.
    std::string Config(const std::string& text) {
        const std::string path = root_ / ("ve" + std::to_string(++configs_) + ".conf");
        std::ofstream(path) << text;
        return path;
    }

    test::TempDir root_{"qx_qxtt"};
    qxtt_options options_{};
    int configs_ = 0;
};

TEST_F(QxttTest, TemplatesAreCheckedAgainstTheNodesPackages) {
    EXPECT_EQ(options_.repair, 0);
    EXPECT_EQ(options_.check_apps, 1);
    options_.repair = 1;  // what a whole restore asks
    struct Case {
        const char* config;
        int code;
        const char* logged;  // a text the log holds ("" for none)
    };
    // A template may be named with or without its second part: .centos-7 and .centos-7/x86_64 both
    // match the first row, but .centos-7/i386 does not. In the mysql and php case mysql passes,
    // and php fails because its row belongs to other-os.
    const std::vector<Case> cases = {
        {.config = "OSTEMPLATE=\".centos-7/x86_64\"\nTEMPLATES=\"mysql/5.7\"\n", .code = 0, .logged = ""},
        {.config = "OSTEMPLATE=\".centos-7\"\n", .code = 0, .logged = ""},
        {.config = "NAME=\"no templates\"\n", .code = 0, .logged = ""},
        {.config = "OSTEMPLATE=\".debian-12\"\n", .code = QXTT_ERR_NOT_INSTALLED, .logged = "OS template .debian-12 is not installed"},
        {.config = "OSTEMPLATE=\".centos-7/i386\"\n", .code = QXTT_ERR_NOT_INSTALLED, .logged = ".centos-7/i386"},
        // An application template of another OS template is not this one's.
        {.config = "OSTEMPLATE=\".centos-7\"\nTEMPLATES=\"mysql php\"\n", .code = QXTT_ERR_NOT_INSTALLED, .logged = "application template php"},
        {.config = "OSTEMPLATE=$(reboot)\n", .code = QXTT_ERR_CONFIG, .logged = "line 1"},
    };
    for (const Case& test : cases) {
        // The counter is read before Config raises it, so log0 goes with ve1.conf. A new log for
        // each case keeps an earlier message from satisfying a later search.
        const std::string log = root_ / ("log" + std::to_string(configs_));
        ASSERT_EQ(qxtt_init_logger(log.c_str(), 0), 0);
        EXPECT_EQ(qxtt_repair((root_ / "private").c_str(), Config(test.config).c_str(), &options_), test.code)
            << test.config;
        const std::string text = ReadFile(log);
        // An empty text would be found in any log, so the cases that must log nothing are compared
        // for equality instead.
        if (*test.logged == '\0') {
            EXPECT_EQ(text, "") << test.config;
        } else {
            EXPECT_NE(text.find(test.logged), std::string::npos) << test.config << " logged: " << text;
        }
    }
    // This configuration passes by itself, so the codes below come from the private area, the
    // options or the switch.
    const std::string config = Config("OSTEMPLATE=\".centos-7\"\n");
    EXPECT_EQ(qxtt_repair("relative", config.c_str(), &options_), QXTT_ERR_ARGS);
    EXPECT_EQ(qxtt_repair((root_ / "missing").c_str(), config.c_str(), &options_), QXTT_ERR_PRIVATE);
    EXPECT_EQ(qxtt_repair((root_ / "private").c_str(), config.c_str(), nullptr), QXTT_ERR_ARGS);

    // A switched failure gives its code and its log text.
    ContainerPlatform::SetTemplateRepairFailure(7, "broken template area");
    const std::string log = root_ / "switched";
    ASSERT_EQ(qxtt_init_logger(log.c_str(), 0), 0);
    EXPECT_EQ(qxtt_repair((root_ / "private").c_str(), config.c_str(), &options_), 7);
    EXPECT_EQ(ReadFile(log), "broken template area\n");
}

TEST_F(QxttTest, EachThreadReadsTheLogOfItsOwnCheck) {
    // The link's target does not exist. Opening a log through the link would create it, so the
    // test asks both for the refusal and for the target still being absent.
    std::filesystem::create_symlink(root_ / "elsewhere", root_ / "link");
    EXPECT_EQ(qxtt_init_logger((root_ / "link").c_str(), 0), -1);
    EXPECT_FALSE(std::filesystem::exists(root_ / "elsewhere"));

    // Both configurations are written before the threads start, because Config changes the
    // fixture's counter.
    const std::string good = Config("OSTEMPLATE=\".centos-7\"\n");
    const std::string bad = Config("OSTEMPLATE=\".debian-12\"\n");
    std::vector<std::thread> threads;
    // A thread whose logger cannot be set returns early and leaves -1, which matches neither
    // expected result.
    std::vector<int> codes(8, -1);
    for (int i = 0; i < 8; ++i) {
        threads.emplace_back([&, i] {
            const std::string log = root_ / ("thread" + std::to_string(i));
            if (qxtt_init_logger(log.c_str(), 0) != 0) {
                return;
            }
            // Each thread fills its own options instead of sharing the fixture's.
            qxtt_options options;
            qxtt_set_default_options(&options);
            for (int round = 0; round < 20; ++round) {
                // Even threads check the good configuration and odd ones the bad; only the last
                // round's code is kept, but the log holds whatever the rounds wrote.
                codes[i] = qxtt_repair((root_ / "private").c_str(), (i % 2 == 0 ? good : bad).c_str(), &options);
            }
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    for (int i = 0; i < 8; ++i) {
        EXPECT_EQ(codes[i], i % 2 == 0 ? 0 : QXTT_ERR_NOT_INSTALLED);
        const std::string text = ReadFile(root_ / ("thread" + std::to_string(i)));
        // A finding written to the wrong thread's log would show up as text in an even thread's
        // file, which must be empty.
        EXPECT_EQ(text.empty(), i % 2 == 0) << i << ": " << text;
    }
}

}  // namespace
