// The backup operation writing "private.qva" through a proxy directory to a
// real backup node (agent-backup-node, another process on a Unix socket): a
// full point into one backup, an incremental one into the next over it, and
// the chain read back.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "file/unix/posix_dir.h"
#include "node_process.h"
#include "node_request.h"
#include "qva_runs.h"
#include "platform/agent/request_header.h"
#include "platform/agent/socket_address.h"
#include "platform/agent/socket_channel.h"
#include "plugins/QXABackupCompat91/proxy/proxy_dir.h"
#include "processor/backup/archive_file.h"
#include "processor/backup/backup.h"
#include "processor/file/file_selection.h"
#include "tests/processor/backup/archive_files.h"
#include "tests/support/temp_dir.h"

namespace {

using DaProcessor::Backup;
using DaProcessor::ImageArchive;
using node_test::BackupNode;
using node_test::EndNodeRequest;
using node_test::OpenNodeRequest;

// Each point gets its own request, proxy directory and operation, so the second can build on the
// first only through what the node stored. The tree under scratch_ stays between points and is
// edited in place.
class ChannelBackupTest : public ::testing::Test {
  protected:
    void SetUp() override {
        tree_ = scratch_ / "tree";
        std::filesystem::create_directories(tree_ + "/sub");
        std::ofstream(tree_ + "/a.txt") << "carried over the channel";
        std::ofstream(tree_ + "/sub/b.txt") << "and below";
    }

    // One point of type through the backup operation in a backup request.
    int BackUp(const BackupNode& node, const std::string& id, const std::vector<std::string>& bases,
               ImageArchive::IncrementType type) {
        auto channel = OpenNodeRequest(node.Address(), {.restore = false, .container = "c1",
                                                        .backup_id = id, .bases = bases});
        EXPECT_NE(channel, nullptr);
        // A fatal ASSERT can't be used in a function that returns a value, so the null case leaves
        // by hand; -1 fails the caller's comparison with 0.
        if (channel == nullptr)
            return -1;
        {
            // The inner scope destroys the operation and then the proxy it writes through, both
            // before the request is ended on the same channel.
            QXA::Jqr91::QXAProxyDir proxy(channel);
            const Processor::AutoRef<Backup> backup(new Backup);
            EXPECT_TRUE(backup->SelectTarget(u"private.qva", &proxy));
            // The source is named as an entry of its parent folder, by identifier; parent and
            // ident are locals that outlive Prepare and Execute.
            posix_dir parent(std::filesystem::path(tree_).parent_path().string());
            std::unique_ptr<i_dir::iterator> entry(parent.GetIterator(u"tree"));
            std::unique_ptr<file_identifier> ident(entry->GetIdentifier());
            EXPECT_TRUE(backup->SelectSource(Processor::CreateSelection(
                std::list<i_dir::dir_and_ident>{{&parent, ident.get()}}, {})));
            backup->SetIncrementType(type);
            backup->AllowCreateSnapshot(false);
            EXPECT_TRUE(backup->Prepare(nullptr));
            EXPECT_EQ(backup->Execute(nullptr), Processor::Operation::RESULT_DONE);
            backup->Done();
        }
        return EndNodeRequest(*channel);
    }

    test::TempDir scratch_{"channel_backup"};
    std::string tree_;
};

TEST_F(ChannelBackupTest, AFullAndAnIncrementalPointGoIntoTheirBackups) {
    BackupNode node(scratch_.Path());
    ASSERT_EQ(BackUp(node, "b1", {}, ImageArchive::INCREMENT_FULL), 0) << node.Log();
    // The stream is a temporary, closed at the end of the statement, so the new text is written
    // before the backup starts. The length changes too, from 24 to 28 bytes, while sub/b.txt stays
    // as it was.
    std::ofstream(tree_ + "/a.txt") << "changed for the second point";
    ASSERT_EQ(BackUp(node, "b2", {"b1"}, ImageArchive::INCREMENT_INCREMENTAL), 0) << node.Log();
    // Checked after both points: b1 still holds its single file, so the incremental volume went
    // into b2 alone.
    EXPECT_EQ(node_test::FolderFiles(node.Root() + "/c1/b1").size(), 1u);
    EXPECT_EQ(node_test::FolderFiles(node.Root() + "/c1/b2").size(), 1u);

    // Opening b2 with b1 as its base lets one directory reach both volumes of the chain.
    auto channel = OpenNodeRequest(node.Address(), {.restore = true, .container = "c1",
                                                    .backup_id = "b2", .bases = {"b1"}});
    ASSERT_NE(channel, nullptr);
    {
        DaProcessor::ArchiveFile location(nullptr, std::make_unique<QXA::Jqr91::QXAProxyDir>(channel),
                                          Processor::String(u"private.qva"));
        Common::Error error;
        ASSERT_TRUE(location.CreateReader(DaProcessor::PitGuid(), error)) << error.Code();
        DaProcessor::FileBackupReader* reader = location.GetFileBackupReader();
        ASSERT_EQ(reader->GetPitCount(), 2u);
        EXPECT_EQ(reader->GetPitType(1), DaProcessor::ArchivePit::TYPE_FULL);
        EXPECT_EQ(reader->GetPitType(2), DaProcessor::ArchivePit::TYPE_INCREMENTAL);
        const std::string into = scratch_ / "restored";
        std::filesystem::create_directory(into);
        posix_dir target(into);
        // No current point was set, so the newest is read, and a.txt must come back with the
        // second text.
        ASSERT_EQ(reader->Read(&target, nullptr, nullptr, nullptr).Code(), 0u);
        // A restore recreates the source's full path below its target: /tmp/t/tree lands in
        // restored/tmp/t/tree. The canonical path starts with a slash, so plain concatenation is
        // enough.
        EXPECT_EQ(backup_test::ListFolder(into + std::filesystem::canonical(tree_).string()),
                  backup_test::ListFolder(tree_));
    }
    EXPECT_EQ(EndNodeRequest(*channel), 0);
    EXPECT_EQ(node.Stop(), 0);
}

}  // namespace
