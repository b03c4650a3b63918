// The restore operation over the node file channel: "private.qva" of a real
// backup node (agent-backup-node, another process on a Unix socket), a full
// point in backup b1 and an incremental one in b2 over it, restored through
// a restore request (the node only reads) from a proxy directory. The newest
// point comes back equal to the source, and the node's folders are unchanged.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "node_process.h"
#include "node_request.h"
#include "qva_runs.h"
#include "platform/agent/request_header.h"
#include "platform/agent/socket_address.h"
#include "platform/agent/socket_channel.h"
#include "plugins/QXABackupCompat91/proxy/proxy_dir.h"
#include "processor/backup/archive_file.h"
#include "processor/backup/restore.h"
#include "tests/processor/backup/archive_files.h"
#include "tests/processor/backup/asked_archive.h"
#include "tests/support/fixture_tree.h"
#include "tests/support/temp_dir.h"

namespace {

using backup_test::AskedArchive;
using node_test::BackupNode;
using node_test::EndNodeRequest;
using node_test::OpenNodeRequest;

class RestoreChannelTest : public ::testing::Test {
  protected:
    void SetUp() override {
        tree_ = scratch_ / "tree";
        std::filesystem::create_directory(tree_);
        test_fixture::MakeFixtureTree(tree_);
        real_ = std::filesystem::canonical(tree_).string();
    }

    // One point of type written into backup id over its bases; the request's end.
    int Backup(const BackupNode& node, const std::string& id, const std::vector<std::string>& bases,
               unsigned type) {
        auto channel = OpenNodeRequest(node.Address(), {.restore = false, .container = "c1",
                                                    .backup_id = id, .bases = bases});
        if (channel == nullptr)
            return -1;
        {
            DaProcessor::ArchiveFile location(
                owner_, std::make_unique<QXA::Jqr91::QXAProxyDir>(channel),
                Processor::String(u"private.qva"));
            Common::Error error;
            if (!location.CreateBuilder(type, 0x7FFFFFFFFFFFFFFF, error))
                return -1;
            DaProcessor::FileBackupBuilder* builder = location.GetFileBackupBuilder();
            const backup_test::selection source = backup_test::SelectionOf(tree_);
            EXPECT_EQ(builder->Write(source.dir.get(), nullptr).Code(), 0u);
            EXPECT_EQ(builder->Close().Code(), 0u);
        }
        return EndNodeRequest(*channel);
    }

    // In memory: the node and the restore sync what they write.
    test::TempDir scratch_{"restore_channel", "/dev/shm"};
    std::string tree_, real_;
    Processor::AutoRef<AskedArchive> owner_{new AskedArchive};
};

TEST_F(RestoreChannelTest, TheNewestPointComesBackThroughAReadOnlyTransfer) {
    BackupNode node(scratch_.Path());
    ASSERT_EQ(Backup(node, "b1", {}, DaProcessor::ImageArchive::INCREMENT_FULL), 0) << node.Log();
    node_test::WriteFile(tree_ + "/added.txt", "in the second point only");
    ASSERT_EQ(Backup(node, "b2", {"b1"}, DaProcessor::ImageArchive::INCREMENT_INCREMENTAL), 0)
        << node.Log();
    const auto first = node_test::FolderFiles(node.Root() + "/c1/b1");
    const auto second = node_test::FolderFiles(node.Root() + "/c1/b2");

    auto channel = OpenNodeRequest(node.Address(), {.restore = true, .container = "c1",
                                                .backup_id = "b2", .bases = {"b1"}});
    ASSERT_NE(channel, nullptr);
    const std::string target = scratch_ / "restored";
    {
        QXA::Jqr91::QXAProxyDir folder(channel);
        Processor::AutoRef<DaProcessor::Restore> restore(new DaProcessor::Restore);
        ASSERT_TRUE(restore->SelectArchive(Processor::String(u"private.qva"), &folder));
        restore->SelectDestination(
            Processor::String(std::u16string_view(backup_test::Wide(target))));
        ASSERT_TRUE(restore->Prepare(nullptr));
        EXPECT_EQ(restore->Execute(nullptr), Processor::Operation::RESULT_DONE);
        restore->Done();
    }
    EXPECT_EQ(EndNodeRequest(*channel), 0) << node.Log();
    test_fixture::ExpectSameTree(tree_, target + real_);
    EXPECT_EQ(node_test::FolderFiles(node.Root() + "/c1/b1"), first);
    EXPECT_EQ(node_test::FolderFiles(node.Root() + "/c1/b2"), second);
    EXPECT_EQ(node.Stop(), 0);
}

}  // namespace
