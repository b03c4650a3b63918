// The file backup sender, the file restore receiver and the engine adapters
// over them, in this process, against a real backup node (agent-backup-node,
// another process on a Unix socket): what reaches the engine's backup
// operation from the agent's lists, and how runs end (the channel always
// closed, the archive always closed, the agent's code and last-error text).
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <list>
#include <memory>
#include <string>
#include <vector>

#include "node_process.h"
#include "node_request.h"
#include "platform/agent/last_error.h"
#include "platform/agent/request_context.h"
#include "platform/agent/transfer_channel.h"
#include "platform/diskkit/snapshot_volumes.h"
#include "plugins/QXABackupCompat91/client/linux/backup_engine_linux_dravlin.h"
#include "plugins/QXABackupCompat91/errors/utf8_text.h"
#include "processor/file/file_holder.h"
#include "processor/file/file_selection.h"
#include "tests/support/temp_dir.h"

namespace {

using QXA::Jqr91::QXABackupEngineLinuxDravlin;
using QXA::Jqr91::QXAFileBackupSender;
using QXA::Jqr91::QXARestoreEngineLinuxDravlin;

std::vector<std::string> Paths(Processor::InterfaceIterator& items) {
    std::vector<std::string> paths;
    for (; items.valid(); items.next()) {
        const Processor::AutoRef<Processor::FileHolder> holder =
            Processor::interface_cast<Processor::FileHolder>(&items);
        paths.push_back(QXA::Jqr91::toUTF8(std::u16string(holder->GetFullPath().view())));
    }
    return paths;
}

// What the operation's selection holds: included, then excluded full paths
// (both empty when nothing was selected).
std::pair<std::vector<std::string>, std::vector<std::string>> Selected(
    DaProcessor::Backup& backup) {
    std::list<Processor::AutoRef<Processor::Interface>> sources;
    if (!backup.GetSource(sources))
        return {};
    const Processor::AutoRef<Processor::FileSelection> selection =
        Processor::interface_cast<Processor::FileSelection>(
            static_cast<Processor::Interface*>(sources.front()));
    if (!selection)
        return {};
    return {Paths(*selection->GetIncluded()), Paths(*selection->GetExcluded())};
}

std::vector<std::string> Masks(const DaProcessor::Backup& backup) {
    std::list<Processor::String> masks;
    backup.GetFileMasks(masks);
    std::vector<std::string> out;
    for (const Processor::String& mask : masks)
        out.push_back(QXA::Jqr91::toUTF8(std::u16string(mask.view())));
    return out;
}

class FileBackupTest : public ::testing::Test {
  protected:
    void SetUp() override {
        tree_ = std::filesystem::canonical(scratch_.Path()).string() + "/tree";
        std::filesystem::create_directories(tree_ + "/p/q");
        node_test::WriteFile(tree_ + "/a.txt", "carried over the channel");
        node_test::WriteFile(tree_ + "/p/q/b.log", "a log");
    }

    // A request's connection and the transfer's view of it, which the
    // bridge closes at the end of its run.
    struct request {
        std::shared_ptr<QXL::QXLSocketChannelEnd> connection;
        std::shared_ptr<QXL::QXLTransferChannelEnd> transfer;
    };
    request Request(const node_test::BackupNode& node, const std::string& id, bool restore) {
        auto connection = node_test::OpenNodeRequest(
            node.Address(), {.restore = restore, .container = "c1", .backup_id = id, .bases = {}});
        if (connection == nullptr)
            return {};
        return {connection, std::make_shared<QXL::QXLTransferChannelEnd>(connection)};
    }

    test::TempDir scratch_{"file_backup"};
    std::string tree_;
};

TEST_F(FileBackupTest, ExclusionsWithASlashAndNoWildcardArePathsAllOthersMasks) {
    struct Case {
        const char* exclusion;
        bool path;
    };
    const Case cases[] = {
        {.exclusion = "/p/q", .path = true},    {.exclusion = "p/q", .path = true},
        {.exclusion = "*.log", .path = false},  {.exclusion = "core", .path = false},
        {.exclusion = "/p/q/*", .path = false}, {.exclusion = "/p/q?", .path = false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(QXAFileBackupSender::isPathExclusion(c.exclusion), c.path) << c.exclusion;
}

TEST_F(FileBackupTest, TheListsBecomeASelectionAndMasksAndAMissingExcludedPathIsDropped) {
    QXAFileBackupSender sender;
    ASSERT_EQ(sender.init(), 0);
    ASSERT_EQ(sender.setSource(
                  {tree_}, {tree_ + "/p/q", tree_ + "/not/there", "*.log", "core", tree_ + "/p/*"}),
              0);
    const auto [included, excluded] = Selected(*sender.operation());
    // Folders' full paths end in the separator.
    EXPECT_EQ(included, std::vector<std::string>{tree_ + "/"});
    EXPECT_EQ(excluded, std::vector<std::string>{tree_ + "/p/q/"});
    EXPECT_EQ(Masks(*sender.operation()),
              (std::vector<std::string>{"*.log", "core", tree_ + "/p/*"}));
    EXPECT_TRUE(sender.operation()->ExcludesByMask());

    QXAFileBackupSender without;
    ASSERT_EQ(without.init(), 0);
    ASSERT_EQ(without.setSource({tree_}, {tree_ + "/p/q"}), 0);
    EXPECT_TRUE(Masks(*without.operation()).empty());
    EXPECT_FALSE(without.operation()->ExcludesByMask());
}

TEST_F(FileBackupTest, NoIncludesOrAMissingOneSelectNothing) {
    struct Case {
        const char* name;
        std::vector<std::string> includes;
        std::string text;
    };
    const Case cases[] = {
        {.name = "empty", .includes = {}, .text = "Nothing to backup"},
        {.name = "second missing",
         .includes = {tree_ + "/a.txt", tree_ + "/gone", tree_ + "/p"},
         .text = "'" + tree_ + "/gone' not found"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QXABackupEngineLinuxDravlin adapter;
        ASSERT_EQ(adapter.init(), 0);
        const QXL::QXLBackupFileList includes(c.includes.begin(), c.includes.end());
        EXPECT_EQ(adapter.setSource(includes, {}), -1);
        EXPECT_EQ(QXL::getErrorMessage(), c.text);
        EXPECT_TRUE(Selected(*adapter.sender().operation()).first.empty());
    }
    // The snapshot path is the first include of the last list that had one.
    QXABackupEngineLinuxDravlin adapter;
    ASSERT_EQ(adapter.init(), 0);
    EXPECT_EQ(adapter.snapshotPath(), "");
    ASSERT_EQ(adapter.setSource({tree_ + "/p", tree_ + "/a.txt"}, {}), 0);
    EXPECT_EQ(adapter.setSource({}, {}), -1);
    EXPECT_EQ(adapter.snapshotPath(), tree_ + "/p");
}

// Only the first include's volume is watched: a failing snapshot of the
// second include's volume does not make the backup incomplete, one of the
// first does.
TEST_F(FileBackupTest, PrepareWatchesTheSnapshotOfTheFirstIncludeOnly) {
    const std::string good = tree_ + "/p", bad = tree_ + "/a";
    std::filesystem::create_directory(bad);
    const std::uint32_t good_volume = diskkit::AddTestVolume(good);
    const std::uint32_t bad_volume = diskkit::AddTestVolume(bad);
    diskkit::SetSnapshotFailure(bad_volume, true);
    node_test::BackupNode node(scratch_.Path());
    struct Case {
        const char* id;
        std::list<std::string> includes;
        int prepared;
        unsigned veid;  // the frozen container each snapshot request names
    };
    const Case cases[] = {
        {.id = "b1", .includes = {good, bad}, .prepared = 0, .veid = 101},
        {.id = "b2", .includes = {bad, good}, .prepared = 2507, .veid = 102},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id);
        const request channel = Request(node, c.id, false);
        ASSERT_NE(channel.connection, nullptr);
        QXABackupEngineLinuxDravlin adapter;
        ASSERT_EQ(adapter.init(), 0);
        ASSERT_EQ(adapter.setSource(c.includes, {}), 0);
        adapter.setSnapshotContainer(c.veid);
        EXPECT_EQ(adapter.prepare(channel.transfer, true), c.prepared);
        const std::vector<std::uint32_t> asked = diskkit::SnapshotContainers(good_volume);
        ASSERT_FALSE(asked.empty());
        EXPECT_EQ(asked.back(), c.veid);
        EXPECT_EQ(adapter.backup(nullptr, "Backing up private area"), 0) << QXL::getErrorMessage();
        EXPECT_EQ(node_test::EndNodeRequest(*channel.connection), 0);
    }
    diskkit::RemoveTestVolume(good_volume);
    diskkit::RemoveTestVolume(bad_volume);
}

// The run closes the channel and the archive whether it succeeds, the
// backup node cancels the request in the middle (the lost connection is the
// agent's text; "Failed to perform the file backup" heads the logged chain),
// or this node's own request is cancelled (the cancel's code and text, not
// the failure's).
TEST_F(FileBackupTest, ARunClosesTheChannelAndTheArchiveOnSuccessAndOnFailure) {
    node_test::WriteFile(tree_ + "/big", node_test::Noise(3 << 20, 7));
    struct Case {
        const char* name;
        std::vector<std::string> node_options;
        bool cancel_here;
        int result;
        std::string text;
        int node_end;  // the backup node's answer to the end of its request
    };
    const Case cases[] = {
        {.name = "success", .node_options = {}, .cancel_here = false, .result = 0, .text = "", .node_end = 0},
        {.name = "cancelled by the backup node",
         .node_options = {"--cancel-at", "4"},
         .cancel_here = false,
         .result = 2502,
         .text = "The connection to the peer node was lost",
         .node_end = -1},
        {.name = "cancelled here",
         .node_options = {},
         .cancel_here = true,
         .result = 311,
         .text = "The request was cancelled",
         .node_end = 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::create_directory(scratch_ / c.name);
        node_test::BackupNode node(scratch_ / c.name, c.node_options);
        const request channel = Request(node, "b1", false);
        ASSERT_NE(channel.connection, nullptr);
        QXAFileBackupSender sender;
        ASSERT_EQ(sender.init(), 0);
        ASSERT_EQ(sender.setSource({tree_}, {}), 0);
        sender.setTarget("private.qva", channel.transfer);
        // Snapshots not allowed: not every snapshot was made.
        ASSERT_EQ(sender.prepare({tree_}, false), 2507);
        auto context = std::make_shared<QXL::QXLRequestContextPrototype>();
        if (c.cancel_here)
            context->cancel();
        EXPECT_EQ(sender.backup(context, "Backing up private area"), c.result);
        EXPECT_EQ(std::string(QXL::getErrorMessage()).rfind(c.text, 0), 0u)
            << QXL::getErrorMessage();
        EXPECT_TRUE(channel.transfer->isClosed());
        EXPECT_EQ(sender.operation()->GetOpenState(), DaProcessor::ImageArchive::OPEN_NOT_OPEN);
        EXPECT_EQ(node_test::EndNodeRequest(*channel.connection), c.node_end);
    }
}

// Restores through the restore adapter: prepare always answers 0; an archive
// the backup node lacks, and a destination that cannot be made, fail in
// restore with their texts, and the channel is closed either way.
TEST_F(FileBackupTest, RestoreFailuresSayWhyAndCloseTheChannel) {
    node_test::BackupNode node(scratch_.Path());
    {
        const request channel = Request(node, "b1", false);
        ASSERT_NE(channel.connection, nullptr);
        QXABackupEngineLinuxDravlin adapter;
        ASSERT_EQ(adapter.init(), 0);
        ASSERT_EQ(adapter.setSource({tree_}, {}), 0);
        ASSERT_EQ(adapter.prepare(channel.transfer, false), 2507);
        ASSERT_EQ(adapter.backup(nullptr, "Backing up private area"), 0);
        ASSERT_EQ(node_test::EndNodeRequest(*channel.connection), 0);
    }
    {
        // A backup that holds no archive.
        const request channel = Request(node, "empty", false);
        ASSERT_NE(channel.connection, nullptr);
        ASSERT_EQ(node_test::EndNodeRequest(*channel.connection), 0);
    }
    node_test::WriteFile(scratch_ / "file", "a file, not a folder");
    struct Case {
        const char* name;
        std::string backup;
        std::string destination;
        std::string text;
    };
    const Case cases[] = {
        {.name = "missing archive",
         .backup = "empty",
         .destination = scratch_ / "out",
         .text = "Can't open archive"},
        // Releasing the operation after a failed start closes archive files
        // over the ended channel: the run's own reason must stay the text.
        {.name = "destination under a file",
         .backup = "b1",
         .destination = scratch_ / "file/inside",
         .text = "Failed to start the file restore"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const request channel = Request(node, c.backup, true);
        ASSERT_NE(channel.connection, nullptr);
        QXARestoreEngineLinuxDravlin adapter;
        ASSERT_EQ(adapter.init(), 0);
        adapter.setDestination(c.destination);
        adapter.setCompression(3);
        EXPECT_EQ(adapter.prepare(channel.transfer), 0);
        EXPECT_EQ(adapter.restore(nullptr, "Restoring private area"), -1);
        EXPECT_EQ(std::string(QXL::getErrorMessage()).rfind(c.text, 0), 0u)
            << QXL::getErrorMessage();
        EXPECT_TRUE(channel.transfer->isClosed());
    }
    EXPECT_FALSE(std::filesystem::exists(scratch_ / "out"));
    EXPECT_EQ(node.Stop(), 0);
}

}  // namespace
