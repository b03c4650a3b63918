// The backup storage stand-in: ids confined to their folder, records, merged
// serializer data, unfinished backups, custom locations and injected failures.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "platform/agent/configuration.h"
#include "platform/agent/last_error.h"
#include "platform/agent/storage/backup_manager.h"
#include "platform/agent/storage/backup_storage.h"
#include "platform/agent/storage/storage_format.h"
#include "platform/agent/storage_config.h"
#include "tests/support/temp_dir.h"

namespace {

constexpr char kEnv[] = "0a1b2c3d-0000-4000-8000-00000000000e";
// Differs from the environment id in its last digit alone, so a record that mixes up the two is
// noticed.
constexpr char kNode[] = "0a1b2c3d-0000-4000-8000-00000000000f";

// Gives each test an empty storage in a temporary folder of its own. Configuration, local id,
// injected failures and named storages are static, so they outlast the storage object and are set
// or cleared before each test; failures and named storages are cleared again afterwards.
class BackupStorageTest : public ::testing::Test {
  protected:
    void SetUp() override {
        QXL::QXLDSConfiguration configuration;
        configuration.location.path = dir_.Path();
        QXL::QXLBackupStorageMLocal::setStorageConfig(configuration);
        QXL::QXLConfiguration::setLocalEID(kNode);
        QXL::QXLBackupStorageMBaseLocal::clearFailures();
        QXL::QXLBackupStorageMBaseLocal::clearStorages();
    }
    void TearDown() override {
        QXL::QXLBackupStorageMBaseLocal::clearFailures();
        QXL::QXLBackupStorageMBaseLocal::clearStorages();
    }
    // A backup id is the environment id, a slash and fourteen digits of time, which is also its
    // folder path below the storage root.
    static std::string Id(const char* time) { return std::string(kEnv) + "/" + time; }
    bool Exists(const std::string& relative) const {
        struct stat about {};
        // lstat looks at the entry itself, so a link counts as present even when its target is
        // gone.
        return ::lstat((dir_ / relative).c_str(), &about) == 0;
    }

    test::TempDir dir_{"storage_test"};
    QXL::QXLBackupStorageMBaseLocal storage_;
};

TEST_F(BackupStorageTest, IdsNameOneFolderOfTheStorageAndNothingElse) {
    ASSERT_EQ(storage_.createBackup(Id("20261201103000"), nullptr), 0);
    EXPECT_TRUE(Exists(std::string(kEnv) + "/20261201103000"));
    // Nothing is overwritten: the same id again is refused.
    EXPECT_EQ(storage_.createBackup(Id("20261201103000"), nullptr), 409);

    // Each row breaks one part of the id form: path steps, upper case, thirteen digits, a letter
    // in the time, a further path part, a missing time, an empty text and an absolute path.
    struct Refused {
        const char* id;
    } const refused[] = {
        {.id = "../x"},
        {.id = "0a1b2c3d-0000-4000-8000-00000000000e/../../x"},
        {.id = "0A1B2C3D-0000-4000-8000-00000000000E/20261201103000"},  // not the canonical text
        {.id = "0a1b2c3d-0000-4000-8000-00000000000e/2026120110300"},
        {.id = "0a1b2c3d-0000-4000-8000-00000000000e/2026120110300x"},
        {.id = "0a1b2c3d-0000-4000-8000-00000000000e/20261201103000/x"},
        {.id = "0a1b2c3d-0000-4000-8000-00000000000e"},
        {.id = ""},
        {.id = "/etc/20261201103000"},
    };
    for (const Refused& row : refused) {
        SCOPED_TRACE(row.id);
        EXPECT_EQ(storage_.createBackup(row.id, nullptr), 403);
        std::string path;
        // Looking up and rolling back must refuse the same ids as creating does, since a check in
        // one call alone would leave the others open to paths outside the storage.
        EXPECT_NE(storage_.getBackupFolder(row.id, path, nullptr), 0);
        EXPECT_NE(storage_.rollback({row.id}, nullptr), 0);
    }
    // Created second but dated a day earlier, so the listing below shows that order follows the
    // time in the id and not the order of creation.
    ASSERT_EQ(storage_.createBackup(Id("20261130000000"), nullptr), 0);
    std::vector<std::string> ids;
    ASSERT_EQ(storage_.listBackups(kEnv, ids, 1, nullptr), 0);
    EXPECT_EQ(ids, (std::vector<std::string>{Id("20261130000000"), Id("20261201103000")}));
    EXPECT_EQ(storage_.listBackups("../..", ids, 1, nullptr), 403);
    // A well-formed environment with no backups is no error: the call answers 0 and empties the
    // list, which still held two ids from the call before.
    ASSERT_EQ(storage_.listBackups("0a1b2c3d-0000-4000-8000-0000000000aa", ids, 1, nullptr), 0);
    EXPECT_TRUE(ids.empty());
}

TEST_F(BackupStorageTest, RecordsComeFromTheIdTheEntryAndTheStoredBlock) {
    const std::string id = Id("20261201103000");
    ASSERT_EQ(storage_.createBackup(id, nullptr), 0);
    // The node id is taken when the backup is created, so the record must still show kNode after
    // this change.
    QXL::QXLConfiguration::setLocalEID("0a1b2c3d-0000-4000-8000-0000000000aa");  // later changes do not count

    QXL::QXLAnyData first(1307);
    first.getIterator().putValue(3, 1007);
    first.getIterator().putValue(std::string("base"), 1498);
    ASSERT_EQ(storage_.putSerializerData(id, first, nullptr), 0);
    QXL::QXLAnyData second(1307);
    second.getIterator().putValue(std::string("container field"), 2000);
    ASSERT_EQ(storage_.putSerializerData(id, second, nullptr), 0);

    QXL::QXLBackup record;
    ASSERT_EQ(storage_.getBackupInfo(id, record, nullptr), 0);
    // Field 1007 already holds 3 in the stored block, but the record reports -1 until it is marked
    // as filled, so a half-written backup does not pass for a finished one.
    EXPECT_EQ(record.kind, -1) << "not filled yet";
    // The time comes from the digits of the id read as UTC: 20788 days * 86400 + 37800 seconds for
    // 10:30 = 1796121000.
    EXPECT_EQ(record.creationTime, 1796121000);  // 2026-12-01 10:30:00 UTC
    EXPECT_EQ(record.nodeEid.toString(), kNode);
    EXPECT_EQ(record.envEid.toString(), kEnv);
    EXPECT_EQ(record.id, id);

    // Starting the transfer does not reveal the kind; markRecordFilled() below does.
    ASSERT_EQ(storage_.markTransferStarted(id, nullptr), 0);
    ASSERT_EQ(storage_.getBackupInfo(id, record, nullptr), 0);
    EXPECT_EQ(record.kind, -1);
    ASSERT_EQ(storage_.markRecordFilled(id, nullptr), 0);
    ASSERT_EQ(storage_.getBackupInfo(id, record, nullptr), 0);
    EXPECT_EQ(record.kind, 3);

    // The second store merged: 1007 and 1498 survive the container's block.
    QXL::QXLAnyData stored(1307);
    ASSERT_EQ(storage_.getSerializerData(id, stored, nullptr), 0);
    int type = 0;
    std::string base, field;
    EXPECT_EQ(stored.getIterator().getValue(type, 1007), 0);
    EXPECT_EQ(type, 3);
    EXPECT_EQ(stored.getIterator().getValue(base, 1498), 0);
    EXPECT_EQ(base, "base");
    EXPECT_EQ(stored.getIterator().getValue(field, 2000), 0);

    QXL::QXLInfo info;
    info.name = "note";
    // Assigning a string replaces the text and keeps the name set above.
    info = std::string("kept");
    ASSERT_EQ(storage_.putInfo(id, info, nullptr), 0);
    ASSERT_EQ(storage_.getBackupInfo(id, record, nullptr), 0);
    EXPECT_EQ(record.info.text, "kept");
}

TEST_F(BackupStorageTest, OnlyABackupWhoseTransferStartedAndWasNeverFilledIsRolledBackAtTheNextStart) {
    // One backup for each state: created with no transfer yet, transfer started, and transfer
    // started with the record filled.
    const std::string created = Id("20261201000001"), running = Id("20261201000002"), filled = Id("20261201000003");
    for (const std::string& id : {created, running, filled})
        ASSERT_EQ(storage_.createBackup(id, nullptr), 0);
    ASSERT_EQ(storage_.markTransferStarted(running, nullptr), 0);
    ASSERT_EQ(storage_.markTransferStarted(filled, nullptr), 0);
    ASSERT_EQ(storage_.markRecordFilled(filled, nullptr), 0);

    std::vector<std::string> lines;
    // Stands for the next start of the agent. The backup whose transfer never began is left alone,
    // and each one rolled back adds a line to the report.
    QXL::QXLBackupStorageMBaseLocal::recoverUnfinished(lines);
    EXPECT_EQ(lines, (std::vector<std::string>{running + " rolled back"}));
    std::vector<std::string> ids;
    ASSERT_EQ(storage_.listBackups(kEnv, ids, 1, nullptr), 0);
    EXPECT_EQ(ids, (std::vector<std::string>{created, filled}));
    // The records lie in a folder beside the backup's own, named with ".record", and a rollback
    // has to remove that one too.
    EXPECT_FALSE(Exists(std::string(kEnv) + "/20261201000002.record"));
}

TEST_F(BackupStorageTest, ACustomLocationMustNameAConfiguredStorage) {
    test::TempDir other{"storage_other"};
    QXL::QXLBackupStorageMBaseLocal::addStorage("second", other.Path());
    QXL::QXLDSLocation named;
    // For a location of the default type the path is the name of a registered storage, not a
    // folder on disk.
    named.path = "second";
    QXL::QXLDSLocation host_path;
    // This folder belongs to a registered storage, yet it is refused with 402 because it is given
    // as a path and not by its name.
    host_path.path = other.Path();
    QXL::QXLDSLocation share;
    // A known name does not help when the location has another type: this one gets 402 as well.
    share.type = 1;
    share.path = "second";

    const std::string id = Id("20261201103000");
    EXPECT_EQ(storage_.createBackup(id, &host_path), 402);
    EXPECT_EQ(storage_.createBackup(id, &share), 402);
    EXPECT_EQ(QXL::QXLBackupStorageMBaseLocal::checkLocation(&host_path), 402);
    ASSERT_EQ(storage_.createBackup(id, &named), 0);
    std::string path;
    ASSERT_EQ(storage_.getBackupFolder(id, path, &named), 0);
    EXPECT_EQ(path, other.Path() + "/" + id);
    EXPECT_EQ(storage_.getBackupFolder(id, path, nullptr), 404) << "not in the default storage";

    QXL::QXLRemoveBackupOptions options;
    // The removal has to name the same storage, since the backup does not exist in the default
    // one, as the 404 above shows.
    options.customStorage.set(named);
    EXPECT_EQ(QXL::QXLBackupMLocal().removeBackup(id, &options), 0);
    EXPECT_NE(storage_.getBackupFolder(id, path, &named), 0);
}

TEST_F(BackupStorageTest, AFullBackupIsRemovedWithTheIncrementsOfItsChainOnly) {
    // F1 <- I1, I2 (one unfinished); F2 <- J. Removing F1 alone would leave
    // I1 and I2 listed with no base to restore them from.
    const auto store = [&](const std::string& id, int type, const std::string& base, bool filled) {
        ASSERT_EQ(storage_.createBackup(id, nullptr), 0);
        QXL::QXLAnyData block(1307);
        block.getIterator().putValue(type, 1007);
        if (!base.empty())
            block.getIterator().putValue(base, 1498);
        ASSERT_EQ(storage_.putSerializerData(id, block, nullptr), 0);
        ASSERT_EQ(storage_.markTransferStarted(id, nullptr), 0);
        if (filled) {
            ASSERT_EQ(storage_.markRecordFilled(id, nullptr), 0);
        }
    };
    // In time order the two chains overlap: f2 lies between i1 and i2. Removing everything from f1
    // up to the next full backup would miss i2, so the chain has to be followed through the stored
    // base ids.
    const std::string f1 = Id("20261201000000"), i1 = Id("20261201010000"), f2 = Id("20261202000000"),
                      i2 = Id("20261202010000"), j = Id("20261202020000");
    store(f1, 0, "", true);
    store(i1, 1, f1, true);
    store(f2, 0, "", true);
    store(i2, 1, f1, false);
    store(j, 1, f2, true);

    // The unfinished increment i2 goes as well, so the state of an increment does not protect it.
    ASSERT_EQ(QXL::QXLBackupMLocal().removeBackup(f1, nullptr), 0);
    std::vector<std::string> ids;
    ASSERT_EQ(storage_.listBackups(kEnv, ids, 1, nullptr), 0);
    EXPECT_EQ(ids, (std::vector<std::string>{f2, j}));
    EXPECT_FALSE(Exists(std::string(kEnv) + "/20261201010000"));

    // An increment goes alone.
    ASSERT_EQ(QXL::QXLBackupMLocal().removeBackup(j, nullptr), 0);
    ASSERT_EQ(storage_.listBackups(kEnv, ids, 1, nullptr), 0);
    EXPECT_EQ(ids, (std::vector<std::string>{f2}));
}

TEST_F(BackupStorageTest, InjectedFailuresAnswerOnceAtTheirTurnAndEveryCallIsCounted) {
    // The last argument is the number of calls let through first. With 1, the first create
    // succeeds, the second answers 500, and the third succeeds again because the failure is used
    // up.
    QXL::QXLBackupStorageMBaseLocal::injectFailure(QXL::QXLStorageCall::Create, 500, 1);
    const auto before = QXL::QXLBackupStorageMBaseLocal::accessCount();
    EXPECT_EQ(storage_.createBackup(Id("20261201000001"), nullptr), 0);
    EXPECT_EQ(storage_.createBackup(Id("20261201000002"), nullptr), 500);
    EXPECT_EQ(storage_.createBackup(Id("20261201000003"), nullptr), 0);
    // The failed call counts too: three creates give a difference of 3. A difference is taken
    // because the counter is static and earlier tests may have raised it.
    EXPECT_EQ(QXL::QXLBackupStorageMBaseLocal::accessCount() - before, 3u);
    std::string path;
    EXPECT_NE(storage_.getBackupFolder(Id("20261201000002"), path, nullptr), 0) << "the failed call made nothing";

    // 310 reads the record and answers the code.
    QXL::QXLBackupStorageMBaseLocal::injectFailure(QXL::QXLStorageCall::ReadRecord, 310);
    QXL::QXLBackup record;
    // Without a count the failure hits the next read. The record is filled all the same, so a
    // caller sees both the code and the data.
    EXPECT_EQ(storage_.getBackupInfo(Id("20261201000001"), record, nullptr), 310);
    EXPECT_EQ(record.id, Id("20261201000001"));
}

// An update reads, changes and stores the serializer data as one step and
// stores the changed block whole (a put merges into the stored one).
TEST_F(BackupStorageTest, AnUpdateStoresTheChangedBlockWholeOrNothing) {
    const std::string id = Id("20261201000001");
    ASSERT_EQ(storage_.createBackup(id, nullptr), 0);
    QXL::QXLAnyData block(1307);
    block.getIterator().putValue(std::string("kept"), 2000);
    block.getIterator().putValue(std::string("dropped"), 2001);
    ASSERT_EQ(storage_.putSerializerData(id, block, nullptr), 0);
    // Reads the block afresh from the storage for each question, so it shows what was stored and
    // not what a change did in memory. A missing block and a missing field both give "(none)".
    auto stored = [&](int tag) {
        QXL::QXLAnyData read(1307);
        std::string value;
        if (storage_.getSerializerData(id, read, nullptr) != 0 || read.getIterator().getValue(value, tag) != 0)
            return std::string("(none)");
        return value;
    };
    auto dropField = [](QXL::QXLMessageTree& tree) {
        // The cursor steps into field 2001 and removes it there. Answering true asks the storage
        // to write the changed tree back.
        auto cursor = tree.getIterator();
        EXPECT_EQ(cursor.enterChild(2001), 0);
        cursor.remove();
        return true;
    };

    // Refused by the read's or the store's injected failure: nothing changes,
    // and a refused read never reaches the change.
    bool called = false;
    QXL::QXLBackupStorageMBaseLocal::injectFailure(QXL::QXLStorageCall::ReadSerializer, 500);
    // The lambda sets the flag and answers true in one expression, so a call that reached it would
    // be seen and would also ask for a store.
    EXPECT_EQ(storage_.updateSerializerData(id, [&](QXL::QXLMessageTree&) { return called = true; }, nullptr), 500);
    EXPECT_FALSE(called);
    QXL::QXLBackupStorageMBaseLocal::injectFailure(QXL::QXLStorageCall::StoreSerializer, 501);
    // Here the change does run, but on a copy in memory: when the store fails, field 2001 is still
    // there on the next read.
    EXPECT_EQ(storage_.updateSerializerData(id, dropField, nullptr), 501);
    EXPECT_EQ(stored(2001), "dropped");
    // A change that answers false stores nothing.
    EXPECT_EQ(storage_.updateSerializerData(id, [](QXL::QXLMessageTree& tree) {
        tree.getIterator().putValue(std::string("unsaved"), 2002);
        return false;
    }, nullptr), 0);
    EXPECT_EQ(stored(2002), "(none)");

    EXPECT_EQ(storage_.updateSerializerData(id, dropField, nullptr), 0);
    EXPECT_EQ(stored(2000), "kept");
    // A merging store would have kept field 2001, because it was in the stored block; its absence
    // shows that the block was replaced.
    EXPECT_EQ(stored(2001), "(none)");
    // An unknown backup is refused before the change runs; otherwise the check inside dropField
    // would fail for lack of the field.
    EXPECT_EQ(storage_.updateSerializerData(Id("20261201000009"), dropField, nullptr), 404);
}

TEST_F(BackupStorageTest, DamagedRecordsAreUnreadableNotFatal) {
    const std::string id = Id("20261201103000");
    ASSERT_EQ(storage_.createBackup(id, nullptr), 0);
    const std::string records = dir_ / (std::string(kEnv) + "/20261201103000.record/");
    // The temporary stream is closed at the end of this statement, so the damaged entry is on disk
    // before the read below.
    std::ofstream(records + QXL::storagefmt::kEntryFile, std::ios::trunc) << "\x05\x00\x00\x00garbage";
    QXL::QXLBackup record;
    EXPECT_EQ(storage_.getBackupInfo(id, record, nullptr), 500);
    EXPECT_STRNE(QXL::getErrorMessage(), "");
    // A record file that is a link is never followed.
    ASSERT_EQ(::symlink("/etc/passwd", (records + QXL::storagefmt::kSerializerFile).c_str()), 0);
    QXL::QXLAnyData block(1307);
    EXPECT_NE(storage_.getSerializerData(id, block, nullptr), 0);
    std::vector<std::string> lines;
    // Recovery has to get past the damaged entry without failing and without rolling the backup
    // back, so it reports nothing.
    QXL::QXLBackupStorageMBaseLocal::recoverUnfinished(lines);
    EXPECT_TRUE(lines.empty());
}

}  // namespace
