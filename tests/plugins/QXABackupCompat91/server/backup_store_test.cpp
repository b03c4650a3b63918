// The backup node's storing of a backup: blocks, the chain list, plain files,
// the record read back, and the roll-back of a backup that did not finish.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/agent/filer/file_transfer.h"
#include "platform/agent/last_error.h"
#include "plugins/QXABackupCompat91/server/backup_deserializer.h"
#include "tests/plugins/QXABackupCompat91/server/server_fixture.h"

namespace server_test {
namespace {

using QXA::Jqr91::QXABackupDeserializerLocalPrototype;
using StorePrototype = QXL::intrusive_ptr<QXABackupDeserializerLocalPrototype>;

// Takes an incremental backup through its storing steps and checks what is left on the storage
// when they succeed, fail or are broken off. A backup is prepared on a seeded chain, its transfer
// is started, putSerializerData stores its block and adds it to the full backup's chain list, and
// fillBackupInfo completes the record. Between the start of the transfer and a successful
// fillBackupInfo a roll-back is pending, and finish then removes the folder and the chain entry.
// finish therefore has to come last, as it acts on how far the earlier calls got.
class BackupStoreTest : public ServerTest {
  protected:
    void SetUp() override {
        ServerTest::SetUp();
        // The full backup's list already holds two ids, so a test can see that a new increment is
        // appended and that the older entries survive a roll-back.
        SeedBackup({.time = "20261201000000", .chain = {"20261201000000", "20261201000001"}});
        SeedBackup({.time = "20261201000001", .type = 1, .base = "20261201000000"});
    }

    // init and prepareBackup of an incremental backup on the seeded chain.
    StorePrototype Prepared(std::string& id) {
        StorePrototype prototype(new QXABackupDeserializerLocalPrototype({}));
        QXL::QXLBackupOptions options;
        options.stuff.incrementalType = 1;
        EXPECT_EQ(prototype->init(nullptr, Params(options)), 0) << QXL::getErrorMessage();
        int type = 0;
        EXPECT_EQ(prototype->prepareBackup(&id, &type), 0) << QXL::getErrorMessage();
        // The tests below depend on the new backup joining the seeded chain; a silent fall back to
        // a full backup would make their chain checks meaningless.
        EXPECT_EQ(type, 1);
        return prototype;
    }
    // The archive transfer of a container node that at once hangs up.
    static int StartTransfer(QXABackupDeserializerLocalPrototype& prototype) {
        auto [ours, theirs] = MemoryChannel::Pair();
        // Closed before the store begins, so the transfer ends by itself and needs no sender. The
        // value returned below tells only whether the transfer started; its end is awaited
        // separately.
        theirs->close();
        return prototype.storeDravlinFile(ours);
    }
    static QXL::QXLAnyData ContainerBlock() {
        QXL::QXLAnyData block(1307);
        // Field 2000 lies outside the chain fields, so finding it later proves that the
        // container's own data was stored.
        block.getIterator().putValue(std::string("container"), 2000);
        return block;
    }

    // Both ids are computed when the fixture is constructed, before SetUp seeds the backups they
    // name.
    const std::string full_ = Id("20261201000000");
    const std::string first_ = Id("20261201000001");
};

TEST_F(BackupStoreTest, AnIncrementIsListedInItsChainAndKeepsItsChainFieldsBesideTheContainers) {
    std::string id;
    StorePrototype prototype = Prepared(id);
    ASSERT_EQ(StartTransfer(*prototype), 0);
    // From the start of the transfer until the record is filled, finish would undo the backup; the
    // check after fillBackupInfo shows the pending state cleared.
    EXPECT_TRUE(prototype->rollbackPending());
    EXPECT_EQ(prototype->waitStoreDravlinFinish(), 0);
    ASSERT_EQ(prototype->putSerializerData(ContainerBlock()), 0);
    QXL::QXLInfo info;
    info = std::string("info");
    QXL::QXLAnyData metadata(1307);
    metadata.getIterator().putValue(std::string("meta"), 2001);
    ASSERT_EQ(prototype->putMetadata(info, metadata), 0);
    ASSERT_EQ(prototype->fillBackupInfo(), 0);
    EXPECT_FALSE(prototype->rollbackPending());
    ASSERT_EQ(prototype->cleanupOldBackups(), 0);
    ASSERT_EQ(prototype->finish(), 0);

    EXPECT_EQ(ChainOf(full_), (std::vector<std::string>{full_, first_, id}));
    QXL::QXLMessageTree block = SerializerOf(id);
    int type = 0;
    std::string base, field;
    EXPECT_EQ(block.getIterator().getValue(type, 1007), 0);
    // The container's block carried neither type nor base, so storing it must merge with the
    // fields prepareBackup wrote and not replace them.
    EXPECT_EQ(type, 1);
    EXPECT_EQ(block.getIterator().getValue(base, 1498), 0);
    EXPECT_EQ(base, full_);
    EXPECT_EQ(block.getIterator().getValue(field, 2000), 0);
    QXL::QXLBackup record;
    ASSERT_EQ(storage_.getBackupInfo(id, record, nullptr), 0);
    // A started backup reads as kind -1; 1 shows that fillBackupInfo gave the record its final
    // kind.
    EXPECT_EQ(record.kind, 1);
    EXPECT_EQ(record.info.text, "info");
    QXL::QXLAnyData stored(1307);
    ASSERT_EQ(storage_.getMetadata(id, stored, nullptr), 0);
    EXPECT_EQ(stored.getIterator().getValue(field, 2001), 0);
    EXPECT_TRUE(FolderExists(id));
}

// The chain fields are the backup node's: a container node that sends them
// cannot point later backups or restores at another environment's backups.
TEST_F(BackupStoreTest, AContainersBlockCannotSetTheChainFields) {
    SeedBackup({.time = "20261201000000", .env = kOtherEnv});
    std::string id;
    StorePrototype prototype = Prepared(id);
    ASSERT_EQ(StartTransfer(*prototype), 0);
    QXL::QXLAnyData hostile = ContainerBlock();
    auto cursor = hostile.getIterator();
    // Claims a full backup (0), a base in the other environment and a chain list with that same
    // id. The real values are type 1 and full_, so each overwritten field would show in the checks
    // below.
    cursor.putValue(0, 1007);
    cursor.putValue(Id("20261201000000", kOtherEnv), 1498);
    cursor.addChild(1501);
    cursor.addChild(1010);
    cursor.putValue(Id("20261201000000", kOtherEnv), 0);
    ASSERT_EQ(prototype->putSerializerData(hostile), 0);
    ASSERT_EQ(prototype->fillBackupInfo(), 0);
    ASSERT_EQ(prototype->finish(), 0);

    QXL::QXLMessageTree block = SerializerOf(id);
    int type = 0;
    std::string base, field;
    EXPECT_EQ(block.getIterator().getValue(type, 1007), 0);
    EXPECT_EQ(type, 1);
    EXPECT_EQ(block.getIterator().getValue(base, 1498), 0);
    EXPECT_EQ(base, full_);
    EXPECT_EQ(block.getIterator().getValue(field, 2000), 0) << "the container's own fields stay";
    // The list belongs to the full backup only, so the one sent in the block must be gone and not
    // merely emptied of the foreign id.
    EXPECT_TRUE(ChainOf(id).empty());
    EXPECT_EQ(ChainOf(full_), (std::vector<std::string>{full_, first_, id}));
}

// A chain list that names another environment's backup (written by an older
// node, or damaged) is not taken: the new backup builds on its base alone.
TEST_F(BackupStoreTest, AChainListNamingAnotherEnvironmentIsNotThisChain) {
    // Newer than the full backup from SetUp, so this one becomes the base of the request.
    SeedBackup({.time = "20261202000000", .chain = {"20261202000000"}});
    {
        QXL::QXLAnyData block(1307);
        auto cursor = block.getIterator();
        cursor.addChild(1501);
        cursor.addChild(1010);
        cursor.putValue(Id("20261202000000"), 0);
        // addChild moves the cursor into the new node. Leaving it returns to the 1501 list, so
        // that the second 1010 becomes a sibling of the first and not its child.
        cursor.leave();
        cursor.addChild(1010);
        cursor.putValue(Id("20261201000000", kOtherEnv), 0);
        ASSERT_EQ(storage_.putSerializerData(Id("20261202000000"), block, nullptr), 0);
    }
    std::string id;
    StorePrototype prototype = Prepared(id);
    EXPECT_EQ(prototype->chain(), (std::vector<std::string>{Id("20261202000000"), id}));
    EXPECT_EQ(prototype->finish(), 0);
}

TEST_F(BackupStoreTest, ABackupThatStartedItsTransferAndWasNotFilledIsRolledBackAndLeavesTheChain) {
    // The points at which a started backup can break off. Two are plain stops between calls, the
    // other two are storage failures inside putSerializerData and fillBackupInfo.
    enum class Stop { AfterTransfer, AfterSerializerData, RecordUnreadable, ChainUpdateFails };
    struct Row {
        const char* name;
        Stop stop;
    };
    const Row rows[] = {
        {.name = "after the transfer", .stop = Stop::AfterTransfer},
        {.name = "after the serializer data", .stop = Stop::AfterSerializerData},
        {.name = "record unreadable", .stop = Stop::RecordUnreadable},
        {.name = "chain update fails", .stop = Stop::ChainUpdateFails},
    };
    // The rows share one storage, so each depends on the one before having removed its folder and
    // its chain entry; the list has to be back at two ids when the next row begins.
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        std::string id;
        StorePrototype prototype = Prepared(id);
        ASSERT_EQ(StartTransfer(*prototype), 0);
        QXL::QXLBackup unfinished;
        ASSERT_EQ(storage_.getBackupInfo(id, unfinished, nullptr), 0);
        EXPECT_EQ(unfinished.kind, -1) << "no base for another request meanwhile";
        if (row.stop == Stop::ChainUpdateFails) {
            // Injected only after Prepared and StartTransfer, so that the failure hits the chain
            // update. The storage's code 500 must come back unchanged.
            QXL::QXLBackupStorageMBaseLocal::injectFailure(QXL::QXLStorageCall::StoreSerializer, 500);
            EXPECT_EQ(prototype->putSerializerData(ContainerBlock()), 500);
            EXPECT_EQ(std::string(QXL::getErrorMessage()).rfind("Can't update the chain of backup", 0), 0u);
        }
        if (row.stop == Stop::AfterSerializerData || row.stop == Stop::RecordUnreadable) {
            ASSERT_EQ(prototype->putSerializerData(ContainerBlock()), 0);
            // Shows that the new id really was listed, so that its absence after finish is the
            // work of the roll-back.
            EXPECT_EQ(ChainOf(full_), (std::vector<std::string>{full_, first_, id}));
        }
        if (row.stop == Stop::RecordUnreadable) {
            QXL::QXLBackupStorageMBaseLocal::injectFailure(QXL::QXLStorageCall::ReadRecord, 500);
            // The record could not be completed, so the pending roll-back must stay in force. Code
            // 310 from the same read is treated differently and lets the backup stand.
            EXPECT_EQ(prototype->fillBackupInfo(), 500);
        }
        EXPECT_TRUE(prototype->rollbackPending());
        // Rolling back is a normal way to finish, hence 0 and not an error.
        EXPECT_EQ(prototype->finish(), 0);
        EXPECT_FALSE(FolderExists(id));
        EXPECT_EQ(ChainOf(full_), (std::vector<std::string>{full_, first_}));
        EXPECT_TRUE(Logged("[QXABackupDeserializerLocalPrototype::finish] Rolling back changes"));
    }
}

// Two increments of one chain stored at once: each adds itself to the full
// backup's list in one storage step, so neither writes over the other, and
// the roll-back of one takes out only its own entry.
TEST_F(BackupStoreTest, TwoIncrementsOfOneChainAtOnceAreBothListed) {
    std::string kept, dropped;
    StorePrototype first = Prepared(kept);
    ::sleep(1);  // backup ids are per second
    // Prepared before the first one stores anything, so neither prototype's own chain contains the
    // other. Writing that chain back as the list would lose one of the two.
    StorePrototype second = Prepared(dropped);
    ASSERT_EQ(StartTransfer(*first), 0);
    ASSERT_EQ(StartTransfer(*second), 0);

    // Each thread writes its own element, and the values are read only after join, so no lock is
    // needed and the assertions stay on the test's thread.
    int stored[2] = {-1, -1};
    {
        std::thread one([&] { stored[0] = first->putSerializerData(ContainerBlock()); });
        std::thread two([&] { stored[1] = second->putSerializerData(ContainerBlock()); });
        one.join();
        two.join();
    }
    EXPECT_EQ(stored[0], 0);
    EXPECT_EQ(stored[1], 0);
    std::vector<std::string> chain = ChainOf(full_);
    // Two seeded ids and two new ones. The seeded pair keeps its order, but the threads race for
    // the last two places, so those are looked up by search and not by position.
    ASSERT_EQ(chain.size(), 4u);
    EXPECT_EQ(std::vector<std::string>(chain.begin(), chain.begin() + 2), (std::vector<std::string>{full_, first_}));
    EXPECT_NE(std::find(chain.begin(), chain.end(), kept), chain.end());
    EXPECT_NE(std::find(chain.begin(), chain.end(), dropped), chain.end());

    // The first is filled; the second never is and is rolled back, both
    // finishing at once.
    ASSERT_EQ(first->fillBackupInfo(), 0);
    int finished[2] = {-1, -1};
    {
        std::thread one([&] { finished[0] = first->finish(); });
        std::thread two([&] { finished[1] = second->finish(); });
        one.join();
        two.join();
    }
    EXPECT_EQ(finished[0], 0);
    EXPECT_EQ(finished[1], 0);
    // Of four entries only the dropped one goes, although the other backup finishes at the same
    // moment.
    EXPECT_EQ(ChainOf(full_), (std::vector<std::string>{full_, first_, kept}));
    EXPECT_FALSE(FolderExists(dropped));
}

TEST_F(BackupStoreTest, ABackupRecordRead310OrNeverTransferredStays) {
    std::string filled;
    StorePrototype first = Prepared(filled);
    ASSERT_EQ(StartTransfer(*first), 0);
    ASSERT_EQ(first->putSerializerData(ContainerBlock()), 0);
    // With this code fillBackupInfo reports success and finish keeps the folder, unlike the 500 in
    // the roll-back test.
    QXL::QXLBackupStorageMBaseLocal::injectFailure(QXL::QXLStorageCall::ReadRecord, 310);
    EXPECT_EQ(first->fillBackupInfo(), 0);
    EXPECT_EQ(first->finish(), 0);
    EXPECT_TRUE(FolderExists(filled));

    // A second one in the same second cannot be made; wait for the next.
    ::sleep(1);
    std::string untouched;
    StorePrototype second = Prepared(untouched);
    EXPECT_EQ(second->finish(), 0);
    EXPECT_TRUE(FolderExists(untouched)) << "its transfer never started";
}

TEST_F(BackupStoreTest, AFolderThatCannotBeFoundFailsTheTransferAndPlainFiles) {
    std::string id;
    StorePrototype prototype = Prepared(id);
    // The second folder of the chain (the first increment's) is not found.
    QXL::QXLBackupStorageMBaseLocal::injectFailure(QXL::QXLStorageCall::Folder, 404, 1);
    EXPECT_EQ(StartTransfer(*prototype), -1);
    // A transfer that failed to start leaves nothing to undo, so finish below returns 0 without a
    // roll-back.
    EXPECT_FALSE(prototype->rollbackPending());
    QXL::QXLBackupStorageMBaseLocal::injectFailure(QXL::QXLStorageCall::Folder, 404);
    auto [ours, theirs] = MemoryChannel::Pair();
    EXPECT_EQ(prototype->storeFile(ours, "notes", false), -1);
    EXPECT_STREQ(QXL::getErrorMessage(), "Can't open notes for writing");
    EXPECT_EQ(prototype->finish(), 0);
}

TEST_F(BackupStoreTest, StoreFileWritesOneNewFileInTheNewFolderOnly) {
    std::string id;
    StorePrototype prototype = Prepared(id);
    std::string folder;
    ASSERT_EQ(storage_.getBackupFolder(id, folder, nullptr), 0);
    // The link leads out of the backup folder; storing under its name must be refused, or the data
    // would land in /tmp.
    ASSERT_EQ(::symlink("/tmp", (folder + "/link").c_str()), 0);
    std::ofstream(folder + "/existing") << "stored";

    // The explicit length 3 keeps the zero byte inside the name; without it the string would end
    // after "a" and be an acceptable name.
    const std::string refused[] = {"../x", "/x", "", "a/b", std::string("a\0b", 3), ".", "..", "link", "existing"};
    for (const std::string& name : refused) {
        SCOPED_TRACE(name);
        auto [ours, theirs] = MemoryChannel::Pair();
        EXPECT_EQ(prototype->storeFile(ours, name, false), -1);
        // The message holds the name only up to a zero byte, hence c_str(): for the three-byte
        // name the expected text is "Can't open a for writing".
        EXPECT_EQ(std::string(QXL::getErrorMessage()), "Can't open " + std::string(name.c_str()) + " for writing");
    }
    std::stringstream kept;
    kept << std::ifstream(folder + "/existing").rdbuf();
    EXPECT_EQ(kept.str(), "stored");

    // A file sent from the other node arrives whole; without the close flag
    // the channel stays open.
    test::TempDir source{"store_source"};
    // One and a half chunks, so the file cannot arrive in a single piece and the last piece is a
    // partial one.
    const std::string content(3 * QXL::kMaxFileChunk / 2, 'x');
    std::ofstream(source / "notes") << content;
    auto [ours, theirs] = MemoryChannel::Pair();
    QXL::QXLFileSender sender;
    ASSERT_EQ(sender.init(theirs, QXL::QXLFilerLocal().createRoutine(source.Path(), "notes")), 0);
    // The receiver is set up before the sender starts, so there is someone to take the first data.
    ASSERT_EQ(prototype->storeFile(ours, "notes", false), 0);
    ASSERT_EQ(sender.startSendData(), 0);
    EXPECT_EQ(sender.waitFinish(), 0);
    // The file may be read back only after this wait; before it, the last chunk need not have been
    // written.
    EXPECT_EQ(prototype->waitStoreFileFinish(), 0);
    EXPECT_FALSE(ours->isClosed());
    std::stringstream arrived;
    arrived << std::ifstream(folder + "/notes").rdbuf();
    EXPECT_EQ(arrived.str(), content);
    EXPECT_EQ(prototype->finish(), 0);
}

}  // namespace
}  // namespace server_test
