// The whole restore in-process against the platform stand-in: a running
// container replaced and started again, the refusals of initRestore, bad
// values of the backup's blocks refused before anything moves, and a
// failure after the swap that puts the former private area back. The
// archive is stood in for by an engine that copies a prepared tree.
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/agent/binding/message_binding.h"
#include "platform/agent/last_error.h"
#include "platform/container/ctl/qxctl.h"
#include "platform/container/locks/env_lock.h"
#include "platform/container/platform_root.h"
#include "platform/container/records/env_tags.h"
#include "platform/container/registry/registry.h"
#include "platform/container/runner/exec.h"
#include "platform/container/templates/qxtt.h"
#include "plugins/QXABackupCompat91/client/linux/container_blocks.h"
#include "plugins/QXABackupCompat91/client/linux/restore_deserializer_prototype.h"
#include "tests/support/fake_platform_root.h"
#include "tests/support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using Whole = QXA::Jqr91::QXARestoreDeserializerLocalLinuxPrototype;

const char kEid101[] = "0b6f1c8e-0000-4000-8000-000000000101";

// Recreates the prepared tree beneath the destination, as the archive would;
// the compression it was given goes to *compression when that is set.
class CopyEngine : public QXA::Jqr91::QXARestoreEngineLinux {
public:
    CopyEngine(std::string source, int prepare_result, int* compression = nullptr)
        : source_(std::move(source)), prepare_(prepare_result), compression_(compression) {}
    int init() override { return 0; }
    void setDestination(const std::string& path) override { destination_ = path; }
    void setCompression(int level) override {
        if (compression_ != nullptr) {
            *compression_ = level;
        }
    }
    int prepare(QXL::QXLChannelEndSP) override {
        if (prepare_ != 0) {
            QXL::setErrorMessage("Failed to perform the file restore");
        }
        return prepare_;
    }
    int restore(QXL::QXLRequestContextSP, const char*) override {
        fs::copy(source_, destination_, fs::copy_options::recursive | fs::copy_options::copy_symlinks);
        return 0;
    }

private:
    std::string source_;
    int prepare_;
    int* compression_;
    std::string destination_;
};

std::string Read(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

void Write(const std::string& path, const std::string& text) {
    fs::create_directories(fs::path(path).parent_path());
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

// Every file below root with its contents, links as "-> target".
std::map<std::string, std::string> Tree(const std::string& root) {
    std::map<std::string, std::string> files;
    if (!fs::exists(root)) {
        return files;
    }
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        const std::string name = entry.path().string().substr(root.size());
        if (entry.is_symlink()) {
            files[name] = "-> " + fs::read_symlink(entry.path()).string();
        } else if (entry.is_regular_file()) {
            files[name] = Read(entry.path().string());
        } else {
            files[name] = "/";
        }
    }
    return files;
}

class WholeRestoreTest : public ::testing::Test {
protected:
    void SetUp() override {
        Settings("");
        fs::create_directories(platform_ / "dump");
        private101_ = platform_.AddContainer(101, 3, 4);
        Write(private101_ + "/fs/root/old.txt", "before");
        Write(private101_ + "/ve.conf", "NAME=\"ct101\"\n");
        // The backed-up private area, as the archive holds it.
        Write(archive_.Path() + private101_ + "/fs/root/new.txt", "restored");
        Write(archive_.Path() + private101_ + "/ve.conf",
              "NAME=\"ct101\"\nVE_PRIVATE=\"" + platform_.Path() + "/private/$VEID\"\nVE_ROOT=\"" +
                  platform_.Path() + "/root/$VEID\"\n");
    }

    void TearDown() override {
        ContainerPlatform::SetTemplateRepairFailure(0, "");
        ContainerPlatform::SetRegisterFailure(false);
    }

    // The node's settings, extra lines after the usual ones.
    void Settings(const std::string& extra) const {
        std::ofstream(ContainerPlatform::NodeSettingsPath(), std::ios::trunc)
            << "TEMPLATE=\"" << platform_.Path() << "/template\"\nVE_PRIVATE=\"" << platform_.Path()
            << "/private/$VEID\"\nVE_ROOT=\"" << platform_.Path() << "/root/$VEID\"\nDUMPDIR=\""
            << platform_.Path() << "/dump\"\n"
            << extra;
    }
    // The templates installed on the node, one package a line.
    void Packages(const std::string& lines) const { Write(platform_ / "var/lib/qxagent/packages", lines); }

    // The node data block of a layout-4 backup of 101; values override or
    // add tags, an empty text removes one.
    QXL::QXLAnyData Data(const std::map<int, std::string>& texts = {}, int backend = 0) const {
        std::map<int, std::string> all = {{1550, private101_}, {1226, "/template"}, {1185, private101_ + "/ve.conf"}};
        for (const auto& [tag, text] : texts) {
            all[tag] = text;
        }
        QXL::QXLAnyData block(1307);
        QXL::QXLTreeIterator cursor = block.getIterator();
        cursor.putValue(101LL, 1002);
        cursor.putValue(4, 1223);
        if (backend >= 0) {
            cursor.putValue(backend, 1771);
        }
        for (const auto& [tag, text] : all) {
            if (!text.empty() || tag == 0) {
                cursor.putValue(text, tag);
            }
        }
        return block;
    }
    static QXL::QXLAnyData Metadata(std::map<std::string, std::string> values, bool partial = false) {
        QXL::QXLAnyData block(1307);
        QXL::QXLTreeIterator cursor = block.getIterator();
        QXL::QXLEnv env;
        QXL::QXLEID eid;
        EXPECT_TRUE(eid.fromString(kEid101));
        env.setEID(eid);
        env.setVirtualConfig(QXA::QXAEnvConfig::fromValues(101, std::move(values)));
        EXPECT_EQ(QXL::putObj(cursor, env, QXA::envtags::kEnvItem), 0);
        EXPECT_EQ(QXA::Jqr91::writeIncludeList(cursor, partial ? QXL::QXLStringList{"/etc"} : QXL::QXLStringList{}),
                  0);
        return block;
    }
    QXL::QXLAnyData Metadata101() const { return Metadata({{"NAME", "ct101"}, {"VE_PRIVATE", private101_}}); }
    std::unique_ptr<Whole> Prototype(bool force = false, int prepare_result = 0, const char* target = nullptr) {
        auto whole = std::make_unique<Whole>(QXL::QXLAccessProviderSP());
        auto params = std::make_shared<QXL::QXLRestoreDeserializerParams>();
        params->backupId = std::string(kEid101) + "/2026-12-17T10:00:00";
        params->options = std::make_shared<QXL::QXLRestoreOptions>();
        params->options->force = force;
        if (target != nullptr) {
            EXPECT_TRUE(params->targetEid.fromString(target));
        }
        whole->setParams(params);
        whole->setEngineFactory([this, prepare_result] {
            return std::make_shared<CopyEngine>(archive_.Path(), prepare_result, &compression_);
        });
        return whole;
    }
    // A restore of a layout-3 backup of container veid (the block's number)
    // from the tree under archive.
    static std::unique_ptr<Whole> Prototype3(unsigned veid, const std::string& archive) {
        auto whole = std::make_unique<Whole>(QXL::QXLAccessProviderSP());
        auto params = std::make_shared<QXL::QXLRestoreDeserializerParams>();
        char eid[64];
        std::snprintf(eid, sizeof(eid), "0b6f1c8e-0000-4000-8000-%012u", veid);
        params->backupId = std::string(eid) + "/2026-12-17T10:00:00";
        whole->setParams(params);
        whole->setEngineFactory([archive] { return std::make_shared<CopyEngine>(archive, 0); });
        return whole;
    }
    static QXL::QXLAnyData Data3(unsigned veid, const std::string& area, const std::string& config) {
        QXL::QXLAnyData data(1307);
        QXL::QXLTreeIterator cursor = data.getIterator();
        cursor.putValue(static_cast<long long>(veid), 1002);
        cursor.putValue(3, 1223);
        cursor.putValue(0, 1771);
        cursor.putValue(area, 1550);
        cursor.putValue(config, 1185);
        return data;
    }
    int Status(unsigned veid) const {
        ContainerPlatform::ContainerRecord record;
        std::string error;
        EXPECT_EQ(ContainerPlatform::LoadContainer(veid, &record, &error), 0) << error;
        return record.status;
    }
    void Start(unsigned veid) {
        QXL::HWExec runner;
        QXL::ExecutionArgs args;
        args.push_back("/usr/sbin/qxctl", false);
        args.push_back("start", false);
        args.push_back(std::to_string(veid));
        ASSERT_EQ(runner.execWithError(args, 0, 10000), 0) << runner.getOutput(QXL::GenExec::kStderr);
    }
    // Nothing named "101-tmp..." is left beside the private areas.
    bool NoTemporaryFolder() const {
        for (const auto& entry : fs::directory_iterator(platform_ / "private")) {
            if (entry.path().filename().string().find("-tmp") != std::string::npos) {
                return false;
            }
        }
        return true;
    }

    test::FakePlatformRoot platform_{QX_PLATFORM_FAKE_PATH};
    test::TempDir archive_{"qx_whole_archive"};
    std::string private101_;
    int compression_ = -1;  // what the last engine was given
};

TEST_F(WholeRestoreTest, RunningContainerIsReplacedRegisteredAndStartedAgain) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "a running container of the stand-in is a real bind mount, which needs root";
    }
    Start(101);
    auto whole = Prototype();
    ASSERT_EQ(whole->initRestore(Data(), Metadata101()), 0) << QXL::getErrorMessage();
    EXPECT_EQ(whole->veState(), Whole::kStateRunning);
    EXPECT_EQ(Status(101), 3);
    EXPECT_TRUE(whole->envLocked());
    ASSERT_EQ(whole->restorePrivate(nullptr), 0) << QXL::getErrorMessage();
    ASSERT_EQ(whole->finalizeRestore(), 0) << QXL::getErrorMessage();
    EXPECT_EQ(whole->finish(), 0);
    EXPECT_FALSE(whole->envLocked());
    EXPECT_EQ(Status(101), 6);
    EXPECT_TRUE(NoTemporaryFolder());
    const auto tree = Tree(private101_);
    EXPECT_EQ(tree.count("/fs/root/old.txt"), 0u);
    EXPECT_EQ(tree.at("/fs/root/new.txt"), "restored");
    const std::vector<std::string> lines = platform_.LogLines();
    const std::vector<std::string> expected = {"qxctl --skiplock status 101", "qxctl --skiplock stop 101",
                                               "qxctl --skiplock set 101 --applyconfig_map name --save",
                                               "qxctl --skiplock start 101"};
    ASSERT_GE(lines.size(), expected.size() + 1);
    EXPECT_EQ(std::vector<std::string>(lines.end() - 4, lines.end()), expected);
}

TEST_F(WholeRestoreTest, FailureAfterTheSwapPutsTheFormerPrivateAreaBack) {
    const auto before = Tree(private101_);
    platform_.SetFailures({"1\tqxctl --skiplock set 101 --applyconfig_map name --save\tname refused"});
    {
        auto whole = Prototype();
        ASSERT_EQ(whole->initRestore(Data(), Metadata101()), 0) << QXL::getErrorMessage();
        ASSERT_EQ(whole->restorePrivate(nullptr), 0);
        EXPECT_EQ(whole->finalizeRestore(), -1);
        EXPECT_STREQ(QXL::getErrorMessage(), "Unable to set VE name: name refused\n");
        EXPECT_EQ(whole->finish(), 0);
    }
    EXPECT_EQ(Tree(private101_), before);
    EXPECT_TRUE(NoTemporaryFolder());
}

TEST_F(WholeRestoreTest, FailedUnpackLeavesThePrivateAreaAndTheState) {
    const auto before = Tree(private101_);
    {
        auto whole = Prototype(false, -1);
        ASSERT_EQ(whole->initRestore(Data(), Metadata101()), 0) << QXL::getErrorMessage();
        EXPECT_EQ(whole->restorePrivate(nullptr), -1);
        EXPECT_STREQ(QXL::getErrorMessage(), "Failed to perform the file restore");
        EXPECT_EQ(whole->finish(), 0);
        EXPECT_FALSE(whole->envLocked());
    }
    EXPECT_EQ(Tree(private101_), before);
    EXPECT_TRUE(NoTemporaryFolder());
}

TEST_F(WholeRestoreTest, InitRestoreRefusals) {
    platform_.AddContainer(102, 3, 4, {{"NAME", "web"}});
    struct Case {
        const char* name = "";
        QXL::QXLAnyData data{1307};
        QXL::QXLAnyData metadata{1307};
        int result = -1;
        std::string error = {};
    };
    const Case cases[] = {
        {.name = "no back-end",
         .data = Data({}, -1),
         .metadata = Metadata101(),
         .result = -6,
         .error = "Backup was created using unknown backend"},
        {.name = "include list",
         .data = Data(),
         .metadata = Metadata({{"NAME", "ct101"}, {"VE_PRIVATE", private101_}}, true),
         .error = "The entire VE cannot be restored because system files were excluded from this backup during its "
                  "creation."},
        {.name = "template missing",
         .data = Data(),
         .metadata = Metadata({{"NAME", "ct101"}, {"VE_PRIVATE", private101_}, {"OSTEMPLATE", "centos/7"}}),
         .error = "Template centos/7 is not installed."},
        {.name = "name of another, no renaming",
         .data = Data(),
         .metadata = Metadata({{"NAME", "web"}, {"VE_PRIVATE", private101_}}),
         .error = "Another Environment with name web and veid 102 already exists"},
        {.name = "back-end 1", .data = Data({}, 1), .metadata = Metadata101(), .error = ""},
    };
    for (const Case& c : cases) {
        QXL::setErrorMessage("%s", "");
        auto whole = Prototype();
        EXPECT_EQ(whole->initRestore(c.data, c.metadata), c.result) << c.name;
        EXPECT_EQ(std::string(QXL::getErrorMessage()), c.error) << c.name;
        EXPECT_EQ(whole->finish(), 0);
        EXPECT_FALSE(whole->envLocked()) << c.name;
        EXPECT_TRUE(NoTemporaryFolder()) << c.name;
    }
}

// Values of the backup's blocks that would make the restore read or write
// outside its tree: refused before anything is stopped, made or moved.
TEST_F(WholeRestoreTest, BadStoredDataIsRefusedBeforeAnythingMoves) {
    Write(platform_ / "sentinel/keep.txt", "sentinel");
    const auto before = Tree(platform_.Path() + "/private");
    const auto sentinel = Tree(platform_ / "sentinel");
    std::string with_nul = private101_ + "/x";
    with_nul[with_nul.size() - 2] = '\0';
    struct Case {
        const char* name = "";
        QXL::QXLAnyData data{1307};
        QXL::QXLAnyData metadata{1307};
    };
    const Case cases[] = {
        {.name = "private with ..", .data = Data({{1550, private101_ + "/../../sentinel"}}), .metadata = Metadata101()},
        {.name = "relative config", .data = Data({{1185, "private/101/ve.conf"}}), .metadata = Metadata101()},
        {.name = "template area with NUL", .data = Data({{1226, with_nul}}), .metadata = Metadata101()},
        {.name = "dump with ..", .data = Data({{2040, "/dump/../../sentinel/keep.txt"}}), .metadata = Metadata101()},
        {.name = "uuid ../..",
         .data = Data(),
         .metadata = Metadata({{"NAME", "ct101"}, {"VE_PRIVATE", private101_}, {"UUID", "../.."}})},
    };
    for (const Case& c : cases) {
        const std::size_t lines = platform_.LogLines().size();
        auto whole = Prototype();
        EXPECT_EQ(whole->initRestore(c.data, c.metadata), -1) << c.name;
        EXPECT_NE(std::string(QXL::getErrorMessage()).find("not usable"), std::string::npos)
            << c.name << ": " << QXL::getErrorMessage();
        EXPECT_EQ(whole->finish(), 0);
        EXPECT_EQ(platform_.LogLines().size(), lines) << c.name;  // not even a status
        EXPECT_EQ(Tree(platform_.Path() + "/private"), before) << c.name;
        EXPECT_EQ(Tree(platform_ / "sentinel"), sentinel) << c.name;
    }
}

// A container the node does not know: its private area comes from the
// metadata, and must be one of this node's.
TEST_F(WholeRestoreTest, UnknownContainerPrivateAreaMustBeTheNodes) {
    ASSERT_TRUE(fs::remove(ContainerPlatform::ContainerConfigPath(101)));
    auto whole = Prototype();
    EXPECT_EQ(whole->initRestore(Data(), Metadata({{"NAME", "ct101"}, {"VE_PRIVATE", "/usr"}})), -1);
    EXPECT_STREQ(QXL::getErrorMessage(), "The backup's private area /usr is not one of this node's private areas");
    EXPECT_EQ(whole->finish(), 0);
    EXPECT_TRUE(fs::exists("/usr/bin"));
}

TEST_F(WholeRestoreTest, ConflictingNamesGetTheRestoredSuffix) {
    platform_.AddContainer(102, 3, 4, {{"NAME", "app"}});
    platform_.AddContainer(103, 3, 4, {{"NAME", "web"}});
    platform_.AddContainer(104, 3, 4, {{"NAME", "web_Restored"}});
    struct Case {
        const char* stored;
        const char* chosen;
    };
    const Case cases[] = {
        {.stored = "ct101", .chosen = "ct101"},  // held by the target itself
        {.stored = "app", .chosen = "app_Restored"},
        {.stored = "web", .chosen = "web_Restored2"},
    };
    for (const Case& c : cases) {
        auto whole = Prototype(/*force=*/true);
        ASSERT_EQ(whole->initRestore(Data(), Metadata({{"NAME", c.stored}, {"VE_PRIVATE", private101_}})), 0)
            << c.stored << ": " << QXL::getErrorMessage();
        std::string name;
        EXPECT_EQ(whole->config().getName(name), 0);
        EXPECT_EQ(name, c.chosen);
        EXPECT_EQ(whole->finish(), 0);
    }
}

TEST_F(WholeRestoreTest, MountedContainerIsUnmountedAndMountedAgain) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "a mounted container of the stand-in is a real bind mount, which needs root";
    }
    QXL::HWExec runner;
    QXL::ExecutionArgs mount;
    for (const char* word : {"/usr/sbin/qxctl", "mount", "101"}) {
        mount.push_back(word, false);
    }
    ASSERT_EQ(runner.execWithError(mount, 0, 10000), 0) << runner.getOutput(QXL::GenExec::kStderr);
    auto whole = Prototype();
    ASSERT_EQ(whole->initRestore(Data(), Metadata101()), 0) << QXL::getErrorMessage();
    EXPECT_EQ(whole->veState(), Whole::kStateMounted);
    EXPECT_EQ(Status(101), 3);
    EXPECT_EQ(whole->finish(), 0);  // also without a restore
    EXPECT_EQ(Status(101), 4);
    const std::vector<std::string> lines = platform_.LogLines();
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines[lines.size() - 2], "qxctl --skiplock umount 101");
    EXPECT_EQ(lines.back(), "qxctl --skiplock mount 101");
}

// A suspended container's dump on a node without a dump folder fails after
// the swap: the former private area comes back.
TEST_F(WholeRestoreTest, DumpWithoutDumpFolderFailsAndPutsTheFormerAreaBack) {
    std::ofstream(ContainerPlatform::NodeSettingsPath(), std::ios::trunc)
        << "TEMPLATE=\"" << platform_.Path() << "/template\"\nVE_PRIVATE=\"" << platform_.Path()
        << "/private/$VEID\"\n";
    Write(archive_.Path() + "/dumps/Dump.101", "suspended");
    const auto before = Tree(private101_);
    {
        auto whole = Prototype();
        ASSERT_EQ(whole->initRestore(Data({{2040, "/dumps/Dump.101"}}), Metadata101()), 0) << QXL::getErrorMessage();
        ASSERT_EQ(whole->restorePrivate(nullptr), 0);
        EXPECT_EQ(whole->finalizeRestore(), -1);
        EXPECT_STREQ(QXL::getErrorMessage(), "Unable to restore suspended VE dump file");
        EXPECT_EQ(whole->finish(), 0);
    }
    EXPECT_EQ(Tree(private101_), before);
    EXPECT_TRUE(NoTemporaryFolder());
}

// Layout 3: the node's own configuration file is rewritten and the start-up
// scripts renamed; a failure after that puts the configuration and the
// node's former scripts back (a script the restore added goes again).
TEST_F(WholeRestoreTest, Layout3ConfigurationAndScriptsArePutBackAfterAFailure) {
    for (const bool fail : {false, true}) {
        SCOPED_TRACE(fail ? "naming fails" : "restore succeeds");
        const unsigned veid = fail ? 106 : 105;
        const std::string number = std::to_string(veid);
        const std::string area = platform_.AddContainer(veid, 3, 3, {{"NAME", "old" + number}});
        Write(area + "/root/old.txt", "before");
        const std::string config = ContainerPlatform::ContainerConfigPath(veid);
        const std::string scripts = platform_ / "etc/sysconfig/qx-scripts/";
        Write(scripts + number + ".start", "former start\n");
        const std::string config_before = Read(config);
        const auto tree_before = Tree(area);
        test::TempDir archive("qx_whole_archive3");
        Write(archive.Path() + area + "/root/new.txt", "restored");
        Write(archive.Path() + config, Read(config) + "NAME=\"ct" + number + "\"\n");
        Write(archive.Path() + scripts + number + ".start", "#!/bin/sh\n");
        Write(archive.Path() + scripts + number + ".stop", "#!/bin/sh\nstop\n");
        platform_.SetFailures(
            fail ? std::vector<std::string>{"1\tqxctl --skiplock set " + number + " --applyconfig_map name --save\tno"}
                 : std::vector<std::string>{});
        auto whole = Prototype3(veid, archive.Path());
        ASSERT_EQ(whole->initRestore(Data3(veid, area, config),
                                     Metadata({{"NAME", "ct" + number}, {"VE_PRIVATE", area}})),
                  0)
            << QXL::getErrorMessage();
        ASSERT_EQ(whole->restorePrivate(nullptr), 0);
        EXPECT_EQ(whole->finalizeRestore(), fail ? -1 : 0) << QXL::getErrorMessage();
        EXPECT_EQ(whole->finish(), 0);
        if (fail) {
            EXPECT_EQ(Read(config), config_before);
            EXPECT_EQ(Tree(area), tree_before);
            EXPECT_EQ(Read(scripts + number + ".start"), "former start\n");
            EXPECT_FALSE(fs::exists(scripts + number + ".stop"));
        } else {
            ContainerPlatform::ContainerRecord record;
            std::string error;
            ASSERT_EQ(ContainerPlatform::LoadContainer(veid, &record, &error), 0) << error;
            EXPECT_EQ(record.name, "ct" + number);
            EXPECT_EQ(Read(area + "/root/new.txt"), "restored");
            EXPECT_FALSE(fs::exists(area + "/root/old.txt"));
            EXPECT_EQ(Read(scripts + number + ".start"), "#!/bin/sh\n");
            EXPECT_EQ(Read(scripts + number + ".stop"), "#!/bin/sh\nstop\n");
        }
        EXPECT_FALSE(fs::exists(config + ".restore-undo"));
        EXPECT_FALSE(fs::exists(scripts + number + ".start.restore-undo"));
        EXPECT_TRUE(NoTemporaryFolder());
    }
}

// A layout-3 backup restored where the private area has layout 4 already:
// the restored tree is converted after it is in place; a failed conversion
// puts the former layout-4 area and the node's configuration back.
TEST_F(WholeRestoreTest, Layout3BackupIntoALayout4AreaIsConverted) {
    for (const bool fail : {false, true}) {
        SCOPED_TRACE(fail ? "conversion fails" : "conversion succeeds");
        const unsigned veid = fail ? 108 : 107;
        const std::string number = std::to_string(veid);
        const std::string area = platform_.AddContainer(veid, 3, 4);
        Write(area + "/fs/root/old.txt", "before");
        const std::string config = ContainerPlatform::ContainerConfigPath(veid);
        const std::string config_before = Read(config);
        const auto tree_before = Tree(area);
        test::TempDir archive("qx_whole_archive3");
        Write(archive.Path() + area + "/root/new.txt", "restored");
        Write(archive.Path() + config, Read(config) + "VELAYOUT=\"3\"\n");
        platform_.SetFailures(fail ? std::vector<std::string>{"1\tqxctl --skiplock convert " + number + " *\tno"}
                                   : std::vector<std::string>{});
        auto whole = Prototype3(veid, archive.Path());
        ASSERT_EQ(whole->initRestore(Data3(veid, area, config), Metadata({{"NAME", "ct" + number}})), 0)
            << QXL::getErrorMessage();
        EXPECT_EQ(whole->layout(), 4);
        ASSERT_EQ(whole->restorePrivate(nullptr), 0);
        EXPECT_EQ(whole->finalizeRestore(), fail ? -1 : 0) << QXL::getErrorMessage();
        const std::vector<std::string> lines = platform_.LogLines();
        ASSERT_GE(lines.size(), 2u);
        EXPECT_EQ(lines[lines.size() - 2], "qxctl --skiplock set " + number + " --applyconfig_map name --save");
        EXPECT_EQ(lines.back(), "qxctl --skiplock convert " + number + " --velayout 4");
        EXPECT_EQ(whole->finish(), 0);
        if (fail) {
            EXPECT_EQ(Tree(area), tree_before);
            EXPECT_EQ(Read(config), config_before);
        } else {
            const auto tree = Tree(area);
            EXPECT_EQ(tree.at("/fs/root/new.txt"), "restored");
            EXPECT_EQ(tree.count("/root"), 0u);
            EXPECT_EQ(tree.count("/fs/root/old.txt"), 0u);
            ContainerPlatform::ContainerRecord record;
            std::string error;
            ASSERT_EQ(ContainerPlatform::LoadContainer(veid, &record, &error), 0) << error;
            EXPECT_EQ(record.layout, 4);
        }
        EXPECT_TRUE(NoTemporaryFolder());
    }
}

// An archive that brings its own "/tmp.undo" makes the set-aside fail: the
// step fails, and the restored tree never lands inside the private area.
TEST_F(WholeRestoreTest, FailedSetAsideFailsTheStep) {
    Write(archive_.Path() + "/tmp.undo/planted", "x");
    const auto before = Tree(private101_);
    {
        auto whole = Prototype();
        ASSERT_EQ(whole->initRestore(Data(), Metadata101()), 0) << QXL::getErrorMessage();
        ASSERT_EQ(whole->restorePrivate(nullptr), 0);
        EXPECT_EQ(whole->finalizeRestore(), -1);
        EXPECT_EQ(whole->finish(), 0);
    }
    EXPECT_EQ(Tree(private101_), before);
    EXPECT_TRUE(NoTemporaryFolder());
}

// Template repair, a missing restored configuration, registration and
// naming: each fails the restore (and puts the former area back) without
// force, and is passed over with it.
TEST_F(WholeRestoreTest, ForceTurnsFinishingFailuresIntoSuccess) {
    struct Case {
        const char* name;
        std::map<int, std::string> data = {};
        std::map<std::string, std::string> metadata = {};
        std::vector<std::string> failures = {};
        int repair_failure = 0;
        bool register_fails = false;
        std::string error = {};  // without force
    };
    const Case cases[] = {
        {.name = "naming fails",
         .failures = {"1\tqxctl --skiplock set 101 --applyconfig_map name --save\tno"},
         .error = "Unable to set VE name: no\n"},
        {.name = "no restored configuration",
         .data = {{1185, "/no/such/ve.conf"}},
         .error = "Invalid environment configuration in backup"},
        {.name = "template repair fails",
         .metadata = {{"OSTEMPLATE", ".centos/7"}},
         .repair_failure = 5,
         .error = "Failed to check template consistency, code 5. See qxpkg(8) manpage for more information.\n"
                  "template .centos/7 cannot be repaired\n"},
        {.name = "registration fails", .register_fails = true, .error = "Failed to register VE"},
    };
    Packages(".centos 7\n");
    for (const Case& c : cases) {
        platform_.SetFailures(c.failures);
        ContainerPlatform::SetTemplateRepairFailure(c.repair_failure, "template .centos/7 cannot be repaired");
        ContainerPlatform::SetRegisterFailure(c.register_fails);
        std::map<std::string, std::string> metadata = {{"NAME", "ct101"}, {"VE_PRIVATE", private101_}};
        metadata.insert(c.metadata.begin(), c.metadata.end());
        for (const bool force : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (force ? ", forced" : ""));
            const auto before = Tree(private101_);
            auto whole = Prototype(force);
            ASSERT_EQ(whole->initRestore(Data(c.data), Metadata(metadata)), 0) << QXL::getErrorMessage();
            ASSERT_EQ(whole->restorePrivate(nullptr), 0);
            QXL::setErrorMessage("%s", "");
            EXPECT_EQ(whole->finalizeRestore(), force ? 0 : -1);
            if (!force) {
                EXPECT_EQ(std::string(QXL::getErrorMessage()), c.error);
            }
            EXPECT_EQ(whole->finish(), 0);
            if (force) {
                EXPECT_EQ(Tree(private101_).count("/fs/root/new.txt"), 1u);
            } else {
                EXPECT_EQ(Tree(private101_), before);
            }
            EXPECT_TRUE(NoTemporaryFolder());
        }
    }
}

// The backed-up container's template cache replaces the node's cache for its
// UUID, and the cache is rescanned after everything else; without a UUID
// neither happens.
TEST_F(WholeRestoreTest, TemplateCacheOfTheUuidIsReplacedThenRescanned) {
    const std::string node_cache = platform_ / "template/vc/4a5b-11";
    Write(archive_.Path() + "/template/vc/4a5b-11/new.cache", "restored cache");
    for (const bool with_uuid : {true, false}) {
        SCOPED_TRACE(with_uuid ? "with a UUID" : "without a UUID");
        Write(node_cache + "/old.cache", "node cache");
        fs::remove(node_cache + "/new.cache");
        // The UUID is read from the restored configuration once it is
        // rewritten, and checked in the metadata's before anything moves.
        std::map<std::string, std::string> metadata = {{"NAME", "ct101"}, {"VE_PRIVATE", private101_}};
        const std::string config = archive_.Path() + private101_ + "/ve.conf";
        const std::string config_text = Read(config);
        if (with_uuid) {
            metadata["UUID"] = "4a5b-11";
            Write(config, config_text + "UUID=\"4a5b-11\"\n");
        }
        auto whole = Prototype();
        ASSERT_EQ(whole->initRestore(Data(), Metadata(metadata)), 0) << QXL::getErrorMessage();
        ASSERT_EQ(whole->restorePrivate(nullptr), 0);
        ASSERT_EQ(whole->finalizeRestore(), 0) << QXL::getErrorMessage();
        const std::vector<std::string> lines = platform_.LogLines();
        ASSERT_GE(lines.size(), 2u);
        if (with_uuid) {
            EXPECT_EQ(Tree(node_cache), (std::map<std::string, std::string>{{"/new.cache", "restored cache"}}));
            EXPECT_EQ(lines[lines.size() - 2], "qxctl --skiplock set 101 --applyconfig_map name --save");
            EXPECT_EQ(lines.back(), "qxcache --skiplock --cachearea 101");
        } else {
            EXPECT_EQ(Tree(node_cache), (std::map<std::string, std::string>{{"/old.cache", "node cache"}}));
            EXPECT_EQ(lines.back(), "qxctl --skiplock set 101 --applyconfig_map name --save");
        }
        EXPECT_EQ(whole->finish(), 0);
        Write(config, config_text);
    }
}

// Failures after the former private area was set aside: registration,
// naming and the quota load. Each puts the former area and the node's
// template cache of the container's UUID back, leaves no temporary folder
// (with "tmp.undo") behind, frees the lock and brings a running container up
// again.
TEST_F(WholeRestoreTest, FailuresAfterTheSwapBringTheFormerContainerBack) {
    const bool root = ::geteuid() == 0;  // a running container is a real bind mount
    const std::string node_cache = platform_ / "template/vc/4a5b-11";
    Write(node_cache + "/old.cache", "node cache");
    Write(archive_.Path() + "/template/vc/4a5b-11/new.cache", "restored cache");
    const std::string config = archive_.Path() + private101_ + "/ve.conf";
    Write(config, Read(config) + "UUID=\"4a5b-11\"\n");
    const QXL::QXLAnyData metadata =
        Metadata({{"NAME", "ct101"}, {"VE_PRIVATE", private101_}, {"UUID", "4a5b-11"}});
    struct Case {
        const char* name;
        std::string settings = {};
        std::vector<std::string> failures = {};
        bool register_fails = false;
        int result = -1;
        std::string error;
    };
    const Case cases[] = {
        {.name = "registration", .register_fails = true, .error = "Failed to register VE"},
        {.name = "naming",
         .failures = {"1\tqxctl --skiplock set 101 --applyconfig_map name --save\tname refused"},
         .error = "Unable to set VE name: name refused\n"},
        {.name = "quota load",
         .settings = "DISK_QUOTA=\"yes\"\n",
         .failures = {"1\tqxctl --skiplock set 101 --save*\tlimits refused"},
         .result = -11,
         .error = "Init quota parameters error: limits refused\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Settings(c.settings);
        platform_.SetFailures(c.failures);
        ContainerPlatform::SetRegisterFailure(c.register_fails);
        if (root) {
            Start(101);
        }
        const auto before = Tree(private101_);
        {
            auto whole = Prototype();
            ASSERT_EQ(whole->initRestore(Data({{1811, "quota dump"}}), metadata), 0) << QXL::getErrorMessage();
            ASSERT_EQ(whole->restorePrivate(nullptr), 0);
            EXPECT_EQ(whole->finalizeRestore(), c.result);
            EXPECT_EQ(std::string(QXL::getErrorMessage()), c.error);
            EXPECT_TRUE(fs::exists(whole->tmpDir() + "/tmp.undo"));
            EXPECT_EQ(Tree(node_cache), (std::map<std::string, std::string>{{"/new.cache", "restored cache"}}));
            EXPECT_EQ(whole->finish(), 0);
            EXPECT_FALSE(whole->envLocked());
        }
        EXPECT_EQ(Tree(private101_), before);
        EXPECT_EQ(Tree(node_cache), (std::map<std::string, std::string>{{"/old.cache", "node cache"}}));
        EXPECT_TRUE(NoTemporaryFolder());
        EXPECT_EQ(Status(101), root ? 6 : 3);
        if (root) {
            EXPECT_EQ(platform_.LogLines().back(), "qxctl --skiplock start 101");
            QXL::HWExec runner;
            QXL::ExecutionArgs stop;
            for (const char* word : {"/usr/sbin/qxctl", "stop", "101"}) {
                stop.push_back(word, false);
            }
            ASSERT_EQ(runner.execWithError(stop, 0, 10000), 0) << runner.getOutput(QXL::GenExec::kStderr);
        }
    }
}

// A request that ends without finish (its prototype simply dropped) after a
// failure past the swap still gets its former private area back, and its
// lock goes with it.
TEST_F(WholeRestoreTest, APrototypeDroppedWithoutFinishPutsTheFormerAreaBack) {
    platform_.SetFailures({"1\tqxctl --skiplock set 101 --applyconfig_map name --save\tname refused"});
    const auto before = Tree(private101_);
    {
        auto whole = Prototype();
        ASSERT_EQ(whole->initRestore(Data(), Metadata101()), 0) << QXL::getErrorMessage();
        ASSERT_EQ(whole->restorePrivate(nullptr), 0);
        EXPECT_EQ(whole->finalizeRestore(), -1);
        EXPECT_NE(Tree(private101_), before);  // the restored tree was in place
    }
    EXPECT_EQ(Tree(private101_), before);
    EXPECT_TRUE(NoTemporaryFolder());
    QXA::QXAEnvLock lock(101, 15);
    EXPECT_EQ(lock.lock(), 0) << QXL::getErrorMessage();
}

// Back-end 1 is refused only after every check: the container is stopped
// and locked by then, and finish undoes both.
TEST_F(WholeRestoreTest, BackEnd1FailsAfterTheChecksAndFinishUndoesThem) {
    const bool root = ::geteuid() == 0;  // a running container is a real bind mount
    if (root) {
        Start(101);
    }
    auto whole = Prototype();
    EXPECT_EQ(whole->initRestore(Data({}, 1), Metadata101()), -1);
    EXPECT_TRUE(whole->envLocked());
    EXPECT_FALSE(whole->tmpDir().empty());
    EXPECT_EQ(Status(101), 3);
    EXPECT_EQ(whole->restorePrivate(nullptr), -1);  // no engine
    EXPECT_FALSE(whole->hasQuota());
    EXPECT_EQ(whole->finish(), 0);
    EXPECT_FALSE(whole->envLocked());
    EXPECT_TRUE(NoTemporaryFolder());
    EXPECT_EQ(Status(101), root ? 6 : 3);
    if (root) {
        const std::vector<std::string> lines = platform_.LogLines();
        ASSERT_GE(lines.size(), 3u);
        EXPECT_EQ(std::vector<std::string>(lines.end() - 3, lines.end()),
                  (std::vector<std::string>{"qxctl --skiplock status 101", "qxctl --skiplock stop 101",
                                            "qxctl --skiplock start 101"}));
    }
}

// The engine's compression comes from the block (0 without one), and an
// include list without items is a whole backup.
TEST_F(WholeRestoreTest, CompressionAndAnEmptyIncludeList) {
    QXL::QXLAnyData metadata = Metadata101();
    QXL::QXLTreeIterator cursor = metadata.getIterator();
    ASSERT_EQ(cursor.enterChild(1980), 0);  // present, and empty
    struct Case {
        const char* name;
        int compression;
    };
    for (const Case& c : {Case{.name = "no 1983", .compression = 0}, Case{.name = "level 6", .compression = 6}}) {
        QXL::QXLAnyData data = Data();
        if (c.compression != 0) {
            QXL::QXLTreeIterator values = data.getIterator();
            values.putValue(c.compression, 1983);
        }
        compression_ = -1;
        auto whole = Prototype();
        EXPECT_EQ(whole->initRestore(data, metadata), 0) << c.name << ": " << QXL::getErrorMessage();
        EXPECT_EQ(compression_, c.compression) << c.name;
        EXPECT_EQ(whole->finish(), 0);
    }
}

// The templates a backup names must be installed on the node: an OS
// template without version matches any version, and an application
// template installed only under another OS template still counts.
TEST_F(WholeRestoreTest, TemplatesOfTheBackupMustBeInstalled) {
    Packages("centos 7.9\nubuntu 22.04\nphp 8 ubuntu\nnginx 1.24 centos\n");
    struct Case {
        const char* os;
        const char* apps;
        std::string error;  // "" when the restore goes on
    };
    const Case cases[] = {
        {.os = "centos", .apps = "", .error = ""},
        {.os = "centos/7.9", .apps = "nginx/1.24 php/8", .error = ""},
        {.os = "centos/8", .apps = "", .error = "Template centos/8 is not installed."},
        {.os = "centos/7.9", .apps = "nginx mysql/8", .error = "Application template mysql/8 is not installed."},
        {.os = "centos/7.9", .apps = "php/7", .error = "Application template php/7 is not installed."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.os) + " " + c.apps);
        QXL::setErrorMessage("%s", "");
        auto whole = Prototype();
        EXPECT_EQ(whole->initRestore(Data(), Metadata({{"NAME", "ct101"},
                                                       {"VE_PRIVATE", private101_},
                                                       {"OSTEMPLATE", c.os},
                                                       {"TEMPLATES", c.apps}})),
                  c.error.empty() ? 0 : -1);
        EXPECT_EQ(std::string(QXL::getErrorMessage()), c.error);
        EXPECT_EQ(whole->finish(), 0);
        EXPECT_TRUE(NoTemporaryFolder());
    }
}

// Two restores of one backup into two new containers at once: each gets a
// number of its own, and both containers come out registered and whole.
TEST_F(WholeRestoreTest, TwoRestoresIntoNewContainersAtOnceGetDistinctNumbers) {
    const char* targets[] = {"0b6f1c8e-0000-4000-8000-0000000000c1", "0b6f1c8e-0000-4000-8000-0000000000c2"};
    const QXL::QXLAnyData data = Data();
    const QXL::QXLAnyData metadata = Metadata101();
    std::unique_ptr<Whole> restores[2];
    for (int i = 0; i < 2; ++i) {
        restores[i] = Prototype(false, 0, targets[i]);
        restores[i]->setEngineFactory([this] { return std::make_shared<CopyEngine>(archive_.Path(), 0); });
    }
    int results[2] = {-2, -2};
    std::string errors[2];
    std::vector<std::thread> threads;
    for (int i = 0; i < 2; ++i) {
        threads.emplace_back([&, i] {
            Whole& whole = *restores[i];
            int result = whole.initRestore(data, metadata);
            if (result == 0) {
                result = whole.restorePrivate(nullptr);
            }
            if (result == 0) {
                result = whole.finalizeRestore();
            }
            errors[i] = QXL::getErrorMessage();
            static_cast<void>(whole.finish());
            results[i] = result;
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    ASSERT_EQ(results[0], 0) << errors[0];
    ASSERT_EQ(results[1], 0) << errors[1];
    const int numbers[2] = {restores[0]->veid(), restores[1]->veid()};
    EXPECT_NE(numbers[0], numbers[1]);
    for (int i = 0; i < 2; ++i) {
        EXPECT_NE(numbers[i], 101);
        ContainerPlatform::ContainerRecord record;
        std::string error;
        ASSERT_EQ(ContainerPlatform::LoadContainer(static_cast<unsigned>(numbers[i]), &record, &error), 0) << error;
        EXPECT_EQ(record.eid, targets[i]);
        EXPECT_EQ(record.private_area, platform_ / ("private/" + std::to_string(numbers[i])));
        EXPECT_EQ(Tree(record.private_area).at("/fs/root/new.txt"), "restored");
    }
    EXPECT_EQ(Tree(private101_).count("/fs/root/old.txt"), 1u);  // the backed-up container untouched
    EXPECT_TRUE(NoTemporaryFolder());
}

// Two restores into new containers that both must rename: the name each
// chooses is reserved until its restore ends, so the second chooses another
// one even though neither is written yet; a restore that ends unnamed lets
// its choice go.
TEST_F(WholeRestoreTest, TwoRestoresThatBothRenameGetDistinctNames) {
    const char* targets[] = {"0b6f1c8e-0000-4000-8000-0000000000d1", "0b6f1c8e-0000-4000-8000-0000000000d2"};
    const QXL::QXLAnyData data = Data();
    const QXL::QXLAnyData metadata = Metadata101();  // "ct101", which 101 carries
    std::unique_ptr<Whole> restores[2];
    int results[2] = {-2, -2};
    std::vector<std::thread> threads;
    for (int i = 0; i < 2; ++i) {
        restores[i] = Prototype(false, 0, targets[i]);
        threads.emplace_back([&, i] { results[i] = restores[i]->initRestore(data, metadata); });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    std::set<std::string> chosen;
    for (int i = 0; i < 2; ++i) {
        ASSERT_EQ(results[i], 0);
        std::string name;
        EXPECT_EQ(restores[i]->config().getName(name), 0);
        chosen.insert(name);
    }
    EXPECT_EQ(chosen, (std::set<std::string>{"ct101_Restored", "ct101_Restored2"}));

    // The first is restored and named; the second ends without a name, and
    // the next restore may take the name it had chosen.
    const std::string first = [&] {
        std::string name;
        EXPECT_EQ(restores[0]->config().getName(name), 0);
        return name;
    }();
    ASSERT_EQ(restores[0]->restorePrivate(nullptr), 0);
    ASSERT_EQ(restores[0]->finalizeRestore(), 0) << QXL::getErrorMessage();
    EXPECT_EQ(restores[0]->finish(), 0);
    EXPECT_EQ(restores[1]->finish(), 0);
    ContainerPlatform::ContainerRecord record;
    std::string error;
    ASSERT_EQ(ContainerPlatform::LoadContainer(static_cast<unsigned>(restores[0]->veid()), &record, &error), 0)
        << error;
    EXPECT_EQ(record.name, first);
    auto next = Prototype(false, 0, "0b6f1c8e-0000-4000-8000-0000000000d3");
    ASSERT_EQ(next->initRestore(data, metadata), 0) << QXL::getErrorMessage();
    std::string name;
    EXPECT_EQ(next->config().getName(name), 0);
    EXPECT_EQ(name, first == "ct101_Restored" ? "ct101_Restored2" : "ct101_Restored");
    EXPECT_EQ(next->finish(), 0);
}

}  // namespace
