// A container's backups through the operator "qxlin_backup_serializer" in
// this process, against a real backup node (agent-backup-node, its folder
// per backup): a full backup of a private area holding files, links, hard
// links, a FIFO and (as root) a device node, an edit, an incremental one;
// qva on the backup node lists both points and the newest restores equal
// to the private area. The container is frozen for each backup and free
// once its request is over.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "node_process.h"
#include "node_request.h"
#include "platform/agent/configuration.h"
#include "platform/agent/last_error.h"
#include "platform/agent/records/backup_options.h"
#include "platform/agent/request_local.h"
#include "platform/agent/transfer_channel.h"
#include "platform/container/locks/env_lock.h"
#include "platform/container/registry/registry.h"
#include "platform/container/snapshot/qxsnap.h"
#include "plugins/QXABackupCompat91/operators/backup_serializer_operator.h"
#include "qva_runs.h"
#include "tests/support/fake_platform_root.h"
#include "tests/support/fixture_tree.h"
#include "tests/support/temp_dir.h"

namespace {

using QXA::Jqr91::QXABackupSerializerOperator;

constexpr char kEid[] = "0b6f1c8e-0000-4000-8000-000000000101";

class ContainerBackupTest : public ::testing::Test {
  protected:
    void SetUp() override {
        for (const char* key : {QXA::Jqr91::kBackendKey, QXA::Jqr91::kEnableSnapshotKey})
            QXL::QXLConfiguration::removeValue(key);
        std::filesystem::create_directories(platform_ / "templates");
        std::ofstream(platform_ / "etc/sysconfig/qx") << "TEMPLATE=\"" << (platform_ / "templates") << "\"\n";
        private_ = std::filesystem::canonical(
                       platform_.AddContainer(101, ContainerPlatform::kStatusRunning, 4))
                       .string();
        root_ = private_ + "/fs/root";
        std::filesystem::create_directories(root_);
        test_fixture::MakeFixtureTree(root_);
    }

    // One backup request: the operator's commands in the agent's order, the
    // archive going to backup `id` (on `bases`) of the backup node.
    void Backup(const node_test::BackupNode& node, const std::string& id,
                const std::vector<std::string>& bases, int type) {
        SCOPED_TRACE(id);
        QXABackupSerializerOperator op;
        QXL::QXLBackupSerializerParams params;
        ASSERT_TRUE(params.eid.fromString(kEid));
        QXL::QXLMessageTree record;
        ASSERT_EQ(op.serializeParams(params, record), 0);
        auto send = [&](const std::string& command, QXL::QXLChannelEndSP channel = nullptr) {
            auto context = std::make_shared<QXL::QXLRequestContextPrototype>();
            QXL::QXLRequestLocal request(context);
            request.params() = record;
            EXPECT_EQ(request.message().getIterator().putValue(type, 1007), 0);
            request.setPhysHandle(std::move(channel));
            request.beginCommand(command);
            op.call(command, request);
            return request.result().code;
        };
        ASSERT_EQ(send("checkParameters"), 0) << QXL::getErrorMessage();
        ASSERT_EQ(send("setBackupType"), 0);
        auto connection = node_test::OpenNodeRequest(
            node.Address(), {.restore = false, .container = "c1", .backup_id = id, .bases = bases});
        ASSERT_NE(connection, nullptr);
        EXPECT_EQ(send("backupPrivate", std::make_shared<QXL::QXLTransferChannelEnd>(connection)), 0)
            << QXL::getErrorMessage();
        EXPECT_EQ(node_test::EndNodeRequest(*connection), 0);
        EXPECT_EQ(send("getQXBackupData"), 0);
        EXPECT_EQ(send("getMetadata"), 0);
    }

    test::FakePlatformRoot platform_{QX_PLATFORM_FAKE_PATH};
    test::TempDir scratch_{"container_backup"};
    std::string private_, root_;
};

TEST_F(ContainerBackupTest, AFullAndAnIncrementalBackupThroughTheOperatorRestoreEqual) {
    node_test::BackupNode node(scratch_.Path());
    Backup(node, "b1", {}, 0);
    node_test::WriteFile(root_ + "/added.txt", "in the second point only");
    node_test::WriteFile(root_ + "/edited.txt", "changed after the full backup");
    Backup(node, "b2", {"b1"}, 1);

    // Each backup froze the container around its private area, and the
    // container is free once the requests are over.
    const std::vector<std::string> log = platform_.LogLines();
    EXPECT_EQ(std::count(log.begin(), log.end(), "qxsnap_scan_subtree " + private_), 2);
    EXPECT_FALSE(ContainerPlatform::IsFrozen(101));
    QXA::QXAEnvLock probe(101, 16);
    EXPECT_EQ(probe.lock(), 0) << QXL::getErrorMessage();

    const auto chain = node_test::OnNode(node.Address(), "c1", "b2", {"b1"});
    node_test::QvaRun run = node_test::RunQva(scratch_.Path(), node_test::Join({"list", "private.qva"}, chain));
    ASSERT_EQ(run.status, 0) << run.output;
    EXPECT_NE(run.output.find("incremental"), std::string::npos) << run.output;
    const std::string out = scratch_ / "restored";
    run = node_test::RunQva(scratch_.Path(), node_test::Join({"restore", "private.qva", "1", out}, chain));
    ASSERT_EQ(run.status, 0) << run.output;
    test_fixture::ExpectSameTree(root_, out + root_);
    EXPECT_EQ(node.Stop(), 0);
}

}  // namespace
