// An archive location over the node file channel: an ArchiveFile whose
// directory is a proxy directory to a real backup node (agent-backup-node,
// another process on a Unix socket). A full point goes into one backup, an
// incremental one into the next (its volume in that folder only), and the
// chain is opened and its points listed. The proxy is a network drive: the
// network limits apply, and without network caching the volumes are made
// through the directory's unbuffered view, which first asks the backup node
// for its sector size (a local folder has none: 512 is used).
#include <gtest/gtest.h>

#include <algorithm>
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
#include "processor/backup/pits_browser.h"
#include "tests/processor/backup/archive_files.h"
#include "tests/processor/backup/asked_archive.h"
#include "tests/support/temp_dir.h"

namespace {

using backup_test::AskedArchive;
using DaProcessor::ArchiveFile;
using DaProcessor::ImageArchive;
using node_test::BackupNode;
using node_test::EndNodeRequest;
using node_test::OpenNodeRequest;

// The commands of the request log's lines of one request, in order.
std::vector<std::string> Commands(const BackupNode& node, int request) {
    std::vector<std::string> commands;
    const std::string mark = "request " + std::to_string(request) + " #";
    for (const std::string& line : node_test::LinesWith(node.Log(), mark)) {
        std::string rest = line.substr(line.find(" #") + 2);
        rest = rest.substr(rest.find(' ') + 1);
        commands.push_back(rest.substr(0, rest.find(' ')));
    }
    return commands;
}

class ChannelLocationTest : public ::testing::Test {
  protected:
    void SetUp() override {
        tree_ = scratch_ / "tree";
        std::filesystem::create_directory(tree_);
        std::ofstream(tree_ + "/a.txt") << "carried over the channel";
        owner_->SetNetSpeedLimitMode(ImageArchive::SPEED_LIMIT_ABSOLUTE);
        owner_->SetNetSpeedLimit(100);
        owner_->SetDiskSpeedLimit(50);
    }

    // A location named private.qva in the folders of one request.
    std::unique_ptr<ArchiveFile> Location(std::shared_ptr<QXL::QXLSocketChannelEnd> channel) {
        return std::make_unique<ArchiveFile>(
            owner_, std::make_unique<QXA::Jqr91::QXAProxyDir>(std::move(channel)),
            Processor::String(u"private.qva"));
    }

    // One point of type written through a backup request; the request's end.
    int Backup(const BackupNode& node, const std::string& id, const std::vector<std::string>& bases,
               unsigned type) {
        auto channel = OpenNodeRequest(node.Address(), {.restore = false, .container = "c1",
                                                    .backup_id = id, .bases = bases});
        EXPECT_NE(channel, nullptr);
        if (channel == nullptr) {
            return -1;
        }
        {
            auto location = Location(channel);
            EXPECT_TRUE(location->IsNetwork());
            EXPECT_EQ(location->GetWriteSpeed(), 102400);
            Common::Error error;
            EXPECT_TRUE(location->CreateBuilder(type, 0x7FFFFFFFFFFFFFFF, error)) << error.Code();
            DaProcessor::FileBackupBuilder* builder = location->GetFileBackupBuilder();
            EXPECT_NE(builder, nullptr);
            if (builder == nullptr) {
                return -1;
            }
            const backup_test::selection source = backup_test::SelectionOf(tree_);
            EXPECT_EQ(builder->Write(source.dir.get(), nullptr).Code(), 0u);
            EXPECT_EQ(builder->Close().Code(), 0u);
        }
        return EndNodeRequest(*channel);
    }

    test::TempDir scratch_{"channel_location"};
    std::string tree_;
    Processor::AutoRef<AskedArchive> owner_{new AskedArchive};
};

TEST_F(ChannelLocationTest, PointsAreWrittenAppendedAndListedOverTheChannel) {
    BackupNode node(scratch_.Path());
    ASSERT_EQ(Backup(node, "b1", {}, ImageArchive::INCREMENT_FULL), 0) << node.Log();
    // The new volume was made through the unbuffered view: the sector size
    // was asked first, and the backup node had none to give.
    const std::vector<std::string> first = Commands(node, 1);
    const auto asked = std::find(first.begin(), first.end(), "get_sector_size");
    ASSERT_NE(asked, first.end());
    EXPECT_LT(asked - first.begin(), std::find(first.begin(), first.end(), "create") - first.begin());
    const auto stored = node_test::FolderFiles(node.Root() + "/c1/b1");
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_EQ(stored.begin()->first, "private.qva");
    EXPECT_EQ(stored.begin()->second.size() % 512, 0u);

    ASSERT_EQ(Backup(node, "b2", {"b1"}, ImageArchive::INCREMENT_INCREMENTAL), 0) << node.Log();
    EXPECT_EQ(node_test::FolderFiles(node.Root() + "/c1/b1"), stored);
    const auto appended = node_test::FolderFiles(node.Root() + "/c1/b2");
    ASSERT_EQ(appended.size(), 1u);
    EXPECT_EQ(appended.begin()->first, "private2.qva");
    EXPECT_TRUE(owner_->asked.empty());

    auto channel = OpenNodeRequest(node.Address(), {.restore = true, .container = "c1",
                                                .backup_id = "b2", .bases = {"b1"}});
    ASSERT_NE(channel, nullptr);
    {
        auto location = Location(channel);
        Common::Error error;
        ASSERT_TRUE(location->CreateReader(DaProcessor::PitGuid(), error)) << error.Code();
        auto walk = location->GetFileBackupReader()->GetPitIterator();
        const int types[] = {DaProcessor::ArchivePit::TYPE_FULL,
                             DaProcessor::ArchivePit::TYPE_INCREMENTAL};
        for (unsigned id = 1; id <= 2; ++id) {
            ASSERT_TRUE(walk->valid());
            auto pit = Processor::interface_cast<DaProcessor::ArchivePit>(walk.get());
            ASSERT_TRUE(pit);
            EXPECT_EQ(pit->GetId(), id);
            EXPECT_EQ(static_cast<int>(pit->GetType()), types[id - 1]);
            walk->next();
        }
        EXPECT_FALSE(walk->valid());
    }
    EXPECT_EQ(EndNodeRequest(*channel), 0);
    EXPECT_EQ(node.Stop(), 0);
}

TEST_F(ChannelLocationTest, NetworkCachingWritesWithoutTheUnbufferedView) {
    BackupNode node(scratch_.Path());
    owner_->SetCacheNetworkWrite(true);
    ASSERT_EQ(Backup(node, "b1", {}, ImageArchive::INCREMENT_FULL), 0) << node.Log();
    const std::vector<std::string> commands = Commands(node, 1);
    EXPECT_EQ(std::count(commands.begin(), commands.end(), "create"), 1);
    EXPECT_EQ(std::count(commands.begin(), commands.end(), "get_sector_size"), 0);
    EXPECT_EQ(node.Stop(), 0);
}

}  // namespace
