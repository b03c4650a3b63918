// A selective restore between two node processes, driven by
// `agent-run selective-restore`: a backup node serving a stored backup of
// container 101 (its records seeded in the node's storage, its archive made
// by qva) and a container node over the platform stand-in, both with the
// plug-in. Chosen paths come back into the changed, stopped container; the
// walk stops at the first path the backup lacks; at the end of the requests
// the container is unmounted, the bind mount and its folder are gone and
// the lock is free. The container's tree holds an item of every kind a
// selective restore makes (owners of others and a device node: the tests
// need root anyway for the mounts).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "platform/agent/last_error.h"
#include "platform/agent/storage/backup_storage.h"
#include "platform/agent/storage_config.h"
#include "platform/container/locks/env_lock.h"
#include "platform/container/registry/registry.h"
#include "tests/plugins/QXABackupCompat91/node_process.h"
#include "tests/plugins/QXABackupCompat91/qva_runs.h"
#include "tests/support/fake_platform_root.h"
#include "tests/support/fixture_tree.h"
#include "tests/support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using node_test::ReadFile;

constexpr char kBackup101[] = "0b6f1c8e-0000-4000-8000-000000000101/20261217100000";

std::string ControlOf(const std::string& out_path) {
    if (!node_test::WaitForText(out_path, "control on ", 60))
        return {};
    const std::string out = ReadFile(out_path);
    const std::size_t start = out.find("control on ") + 11;
    return out.substr(start, out.find('\n', start) - start);
}

// The backed-up items below "/data" beside "/etc/hosts", made in this
// order; times are set once every item is there, so that no later item
// changes a folder's.
struct Item {
    const char* path;
    char kind;  // 'd' folder, 'f' file, 'h' another name of `data`, 'l' symbolic link to `data`, 'p' FIFO, 'c' device
    mode_t mode = 0644;
    uid_t uid = 0;
    gid_t gid = 0;
    const char* data = "";
    time_t mtime = 1500000000;
};

const Item kItems[] = {
    {.path = "data", .kind = 'd', .mode = 0750, .uid = 10, .gid = 20, .mtime = 1400000000},
    {.path = "data/sub", .kind = 'd', .mode = 0700},
    {.path = "data/one", .kind = 'f', .mode = 0640, .uid = 1001, .gid = 1002, .data = "three names, one inode"},
    {.path = "data/two", .kind = 'h', .data = "data/one"},
    {.path = "data/sub/three", .kind = 'h', .data = "data/one"},
    // The owner and time are the link's own, not its target's.
    {.path = "data/link", .kind = 'l', .uid = 4321, .gid = 4322, .data = "../etc/hosts", .mtime = 1300000000},
    {.path = "data/fifo", .kind = 'p', .mode = 0620, .uid = 55, .gid = 66},
    {.path = "data/null", .kind = 'c', .mode = 0640},
    {.path = "data/empty", .kind = 'f', .mode = 0600},
    // A time of 0 is not put back: the restored file keeps its own.
    {.path = "data/old", .kind = 'f', .data = "from 1970", .mtime = 0},
};

void MakeItems(const std::string& root) {
    for (const Item& item : kItems) {
        const std::string path = root + "/" + item.path;
        switch (item.kind) {
            case 'd':
                ASSERT_EQ(::mkdir(path.c_str(), item.mode), 0) << path;
                break;
            case 'f':
                node_test::WriteFile(path, item.data);
                break;
            case 'h':
                ASSERT_EQ(::link((root + "/" + item.data).c_str(), path.c_str()), 0) << path;
                continue;
            case 'l':
                ASSERT_EQ(::symlink(item.data, path.c_str()), 0) << path;
                break;
            case 'p':
                ASSERT_EQ(::mkfifo(path.c_str(), item.mode), 0) << path;
                break;
            case 'c':
                ASSERT_EQ(::mknod(path.c_str(), S_IFCHR | item.mode, makedev(1, 3)), 0) << path;
                break;
        }
        ASSERT_EQ(::lchown(path.c_str(), item.uid, item.gid), 0) << path;
        if (item.kind != 'l') {
            ASSERT_EQ(::chmod(path.c_str(), item.mode), 0) << path;
        }
    }
    for (auto item = std::rbegin(kItems); item != std::rend(kItems); ++item) {
        const timespec times[2] = {{item->mtime, 0}, {item->mtime, 0}};
        if (item->kind != 'h') {
            ASSERT_EQ(::utimensat(AT_FDCWD, (root + "/" + item->path).c_str(), times, AT_SYMLINK_NOFOLLOW), 0);
        }
    }
}

bool MountedBelow(const std::string& folder) {
    std::ifstream mounts("/proc/self/mounts");
    for (std::string line; std::getline(mounts, line);) {
        std::istringstream fields(line);
        std::string source, target;
        fields >> source >> target;
        if (target.rfind(folder, 0) == 0)
            return true;
    }
    return false;
}

class SelectiveRestoreNodesTest : public ::testing::Test {
  protected:
    void SetUp() override {
        if (::geteuid() != 0)
            GTEST_SKIP() << "the container's mount and the bind mount are real mounts, which need root";
        fs::create_directories(platform_ / "template");
        std::ofstream(ContainerPlatform::NodeSettingsPath(), std::ios::trunc)
            << "TEMPLATE=\"" << platform_.Path() << "/template\"\n";
        private_ = fs::canonical(platform_.AddContainer(101, 3, 4)).string();
        tree_ = private_ + "/fs/root";
        fs::create_directories(tree_ + "/etc");
        node_test::WriteFile(tree_ + "/etc/hosts", "127.0.0.1 localhost\n");
        fs::create_directories(tree_ + "/srv/www");
        node_test::WriteFile(tree_ + "/srv/www/index.html", "<p>backed up</p>");
        fs::create_symlink("index.html", tree_ + "/srv/www/home");

        ::mkdir((scratch_ / "b").c_str(), 0700);
        std::vector<std::string> options = {"--control", "unix:" + (scratch_ / "b/control.sock"), "--plugin",
                                            QVA_PLUGIN_PATH};
        options.insert(options.end(), backup_options_.begin(), backup_options_.end());
        for (int i = 1; i <= 3; ++i)
            node_test::WriteFile(tree_ + "/f" + std::to_string(i), node_test::Noise(file_bytes_, i));
        ASSERT_NO_FATAL_FAILURE(MakeItems(tree_));
        backup_ = std::make_unique<node_test::BackupNode>(scratch_ / "b", options);
        node_b_ = ControlOf(scratch_ / "b/node.out");
        ASSERT_FALSE(node_b_.empty()) << backup_->Errors();
        SeedBackup();
        container_ = std::make_unique<node_test::Process>(
            std::vector<std::string>{AGENT_CONTAINER_NODE_PATH, "serve", "--control", "unix:" + (scratch_ / "c.sock"),
                                     "--plugin", QVA_PLUGIN_PATH, "--platform-root", platform_.Path()},
            scratch_ / "c.out", scratch_ / "c.err", "/dev/null");
        node_c_ = ControlOf(scratch_ / "c.out");
        ASSERT_FALSE(node_c_.empty()) << ReadFile(scratch_ / "c.err");
    }

    void TearDown() override {
        if (container_) {
            container_->Signal(SIGTERM);
            EXPECT_EQ(container_->Wait(60), 0) << ReadFile(scratch_ / "c.err");
        }
        if (backup_) {
            EXPECT_EQ(backup_->Stop(), 0) << backup_->Errors();
        }
    }

    // A finished full backup of the container's root as the backup node keeps
    // it: its records in the node's storage and its archive in its folder.
    void SeedBackup() {
        QXL::QXLDSConfiguration configuration;
        configuration.location.path = backup_->Root();
        QXL::QXLBackupStorageMLocal::setStorageConfig(configuration);
        QXL::QXLBackupStorageMBaseLocal storage;
        ASSERT_EQ(storage.createBackup(kBackup101, nullptr), 0) << QXL::getErrorMessage();
        QXL::QXLAnyData block(1307);
        QXL::QXLTreeIterator cursor = block.getIterator();
        cursor.putValue(0, 1007);
        cursor.putValue(101LL, 1002);
        cursor.putValue(4, 1223);
        // Paths base64, as the container node's backup writes them.
        cursor.putValueBase64(private_, 1550);
        cursor.putValueBase64(std::string("/template"), 1226);
        cursor.putValueBase64(tree_, 1549);
        ASSERT_EQ(storage.putSerializerData(kBackup101, block, nullptr), 0);
        ASSERT_EQ(storage.markTransferStarted(kBackup101, nullptr), 0);
        ASSERT_EQ(storage.markRecordFilled(kBackup101, nullptr), 0);
        const auto made = node_test::RunQva(
            scratch_.Path(), {"create", backup_->Root() + "/" + kBackup101 + "/private.qva", tree_});
        ASSERT_EQ(made.status, 0) << made.output;
    }

    node_test::QvaRun SelectiveRestore(const std::vector<std::string>& paths) {
        std::vector<std::string> argv = {AGENT_RUN_PATH, "selective-restore", node_c_, node_b_, "--backup",
                                         kBackup101};
        for (const std::string& path : paths) {
            argv.push_back("--path");
            argv.push_back(path);
        }
        node_test::Process run(argv, scratch_ / "run.out", scratch_ / "run.err", "/dev/null");
        node_test::QvaRun result;
        result.status = run.Wait(120);
        result.output = ReadFile(scratch_ / "run.out") + ReadFile(scratch_ / "run.err");
        return result;
    }

    // The container node ended the request: nothing of it is left.
    void ExpectRequestOver() {
        // The end of the request runs on the node after agent-run returns:
        // the lock goes last.
        auto lock_is_free = [] {
            QXA::QXAEnvLock probe(101, 16);
            return probe.lock() == 0;
        };
        for (int i = 0; i < 200 && !lock_is_free(); ++i)
            ::usleep(50 * 1000);
        EXPECT_FALSE(MountedBelow(platform_ / "root"));
        for (const auto& entry : fs::directory_iterator(platform_ / "root"))
            EXPECT_EQ(entry.path().filename().string().find("-tmp"), std::string::npos) << entry.path();
        EXPECT_TRUE(lock_is_free()) << QXL::getErrorMessage();
    }

    // More options of the backup node.
    std::vector<std::string> backup_options_;
    // The size of each of "/f1", "/f2" and "/f3".
    std::size_t file_bytes_ = 256 * 1024;
    test::FakePlatformRoot platform_{QX_PLATFORM_FAKE_PATH};
    test::TempDir scratch_{"selective_nodes"};
    std::string private_, tree_, node_b_, node_c_;
    std::unique_ptr<node_test::BackupNode> backup_;
    std::unique_ptr<node_test::Process> container_;
};

TEST_F(SelectiveRestoreNodesTest, ChosenPathsComeBackIntoTheStoppedContainer) {
    node_test::WriteFile(tree_ + "/etc/hosts", "edited");
    fs::remove_all(tree_ + "/srv");
    node_test::WriteFile(tree_ + "/kept", "not in the backup, left alone");

    const auto run = SelectiveRestore({"/etc/hosts", "srv/www"});
    ASSERT_EQ(run.status, 0) << run.output;
    for (const char* line : {"== B restore_serializer prepareRestore\ncode: 0\n",
                             "== B restore_serializer getSerializerData\ncode: 0\n",
                             "== C qxlin_selective_restore_deserializer initRestore\ncode: 0\n",
                             "== C qxlin_selective_restore_deserializer restorePrivate\ncode: 0\n",
                             "== B restore_serializer restoreDravlinFile\ncode: 0\n",
                             "== B restore_serializer waitRetoreDravlinFinish\ncode: 0\n",
                             "== C qxlin_selective_restore_deserializer finish\ncode: 0\n",
                             "== B restore_serializer finish\ncode: 0\n"})
        EXPECT_NE(run.output.find(line), std::string::npos) << line << run.output;
    ExpectRequestOver();
    EXPECT_EQ(ReadFile(tree_ + "/etc/hosts"), "127.0.0.1 localhost\n");
    EXPECT_EQ(ReadFile(tree_ + "/srv/www/index.html"), "<p>backed up</p>");
    EXPECT_EQ(fs::read_symlink(tree_ + "/srv/www/home"), "index.html");
    EXPECT_EQ(ReadFile(tree_ + "/kept"), "not in the backup, left alone");
    const std::vector<std::string> calls = platform_.LogLines();
    EXPECT_NE(std::find(calls.begin(), calls.end(), "qxctl --skiplock mount 101"), calls.end());
    EXPECT_NE(std::find(calls.begin(), calls.end(), "qxctl --skiplock umount 101"), calls.end());
}

TEST_F(SelectiveRestoreNodesTest, ItemsOfEveryKindMatchTheBackupInStat) {
    const auto backed_up = test_fixture::Snapshot(tree_);
    // The container changed since: other bytes and modes, other kinds of
    // item at the names, a link to a host file where a hard-linked name was.
    const std::string victim = scratch_ / "victim";
    node_test::WriteFile(victim, "a host file");
    node_test::WriteFile(tree_ + "/etc/hosts", "edited");
    node_test::WriteFile(tree_ + "/data/one", "edited too");
    fs::remove(tree_ + "/data/two");
    fs::create_symlink(victim, tree_ + "/data/two");
    fs::remove(tree_ + "/data/link");
    node_test::WriteFile(tree_ + "/data/link", "a file now");
    fs::remove(tree_ + "/data/fifo");
    node_test::WriteFile(tree_ + "/data/fifo", "a file where the FIFO was");
    fs::remove_all(tree_ + "/data/sub");
    fs::remove(tree_ + "/data/null");
    ::chmod((tree_ + "/data").c_str(), 0777);

    const auto run = SelectiveRestore({"/etc/hosts", "/data"});
    ASSERT_EQ(run.status, 0) << run.output;
    ExpectRequestOver();
    const auto restored = test_fixture::Snapshot(tree_);
    for (const auto& [path, state] : backed_up) {
        if (path != "etc/hosts" && path.rfind("data", 0) != 0)
            continue;
        SCOPED_TRACE(path);
        const auto it = restored.find(path);
        ASSERT_NE(it, restored.end());
        // The time-0 file keeps the time it was given: a restore leaves a
        // time of 0 as it finds it.
        node_test::ExpectSameItem(path, it->second, state,
                                  {.devices_and_links = true, .time_unit_ms = 1000, .times_not_compared = {"data/old"}});
        if (path == "data/old") {
            EXPECT_GT(it->second.mtime_ms, 0);
        }
    }
    struct stat one {};
    ASSERT_EQ(::stat((tree_ + "/data/one").c_str(), &one), 0);
    EXPECT_EQ(one.st_nlink, 3u);
    EXPECT_EQ(ReadFile(victim), "a host file");

    // Two requested paths that are names of one file end as one inode, in
    // folders the request makes again.
    fs::remove_all(tree_ + "/data");
    const auto pair = SelectiveRestore({"/data/two", "/data/sub/three"});
    ASSERT_EQ(pair.status, 0) << pair.output;
    ExpectRequestOver();
    EXPECT_TRUE(fs::equivalent(tree_ + "/data/two", tree_ + "/data/sub/three"));
    EXPECT_EQ(fs::hard_link_count(tree_ + "/data/two"), 2u);
    EXPECT_FALSE(fs::exists(tree_ + "/data/one"));
}

TEST_F(SelectiveRestoreNodesTest, TheFirstPathTheBackupLacksEndsTheWalk) {
    node_test::WriteFile(tree_ + "/etc/hosts", "edited");
    fs::remove_all(tree_ + "/srv");

    const auto run = SelectiveRestore({"/etc/hosts", "/missing", "/srv/www"});
    EXPECT_EQ(run.status, 1) << run.output;
    EXPECT_NE(run.output.find("== C qxlin_selective_restore_deserializer restorePrivate\ncode: -1\n"
                              "text: \nlast-error: Path '/missing' was not found in backup\n"),
              std::string::npos)
        << run.output;
    // The container node's request is finished all the same.
    EXPECT_NE(run.output.find("== C qxlin_selective_restore_deserializer finish\ncode: 0\n"), std::string::npos)
        << run.output;
    ExpectRequestOver();
    EXPECT_EQ(ReadFile(tree_ + "/etc/hosts"), "127.0.0.1 localhost\n");
    EXPECT_FALSE(fs::exists(tree_ + "/srv"));
}

// The backup node cuts the data channel in the middle of the walk: the
// walk fails, the files restored before stay whole, and the request still
// ends cleanly on the container node.
class SelectiveRestoreCutTest : public SelectiveRestoreNodesTest {
  protected:
    SelectiveRestoreCutTest() {
        backup_options_ = {"--cut-at", kCutAt};
        file_bytes_ = 6u << 20;
    }
    // The container node's 26th message to the backup node: the archive is
    // read ahead in blocks of at most 1 MiB a message, so the cut comes past
    // the opening and the first file (24 is the first such message) and
    // before the last file (from 29 on, all three come back).
    static constexpr const char* kCutAt = "26";
};

TEST_F(SelectiveRestoreCutTest, ACutChannelEndsTheWalkAndTheRequestStillEnds) {
    std::string backed_up[4];
    for (int i = 1; i <= 3; ++i) {
        backed_up[i] = ReadFile(tree_ + "/f" + std::to_string(i));
        fs::remove(tree_ + "/f" + std::to_string(i));
    }
    const auto run = SelectiveRestore({"/f1", "/f2", "/f3"});
    EXPECT_EQ(run.status, 1) << run.output;
    EXPECT_NE(run.output.find("== C qxlin_selective_restore_deserializer restorePrivate\ncode: -1\n"),
              std::string::npos)
        << run.output;
    EXPECT_NE(run.output.find("== C qxlin_selective_restore_deserializer finish\ncode: 0\n"), std::string::npos)
        << run.output;
    ExpectRequestOver();
    // The paths before the cut came back whole, the one it hit may be
    // short, the ones after it were not tried.
    int whole = 0;
    while (whole < 3 && ReadFile(tree_ + "/f" + std::to_string(whole + 1)) == backed_up[whole + 1])
        ++whole;
    EXPECT_GE(whole, 1) << "the cut came before the walk";
    EXPECT_LT(whole, 3) << "the cut came after the walk";
    for (int i = whole + 2; i <= 3; ++i)
        EXPECT_FALSE(fs::exists(tree_ + "/f" + std::to_string(i))) << i;
}

}  // namespace
