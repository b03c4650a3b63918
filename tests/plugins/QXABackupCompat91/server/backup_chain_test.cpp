// The backup node's decision between a full and an incremental backup, the
// new backup's entry and chain fields, and the backups it makes obsolete.
#include <string>
#include <vector>

#include "platform/agent/last_error.h"
#include "platform/agent/security.h"
#include "plugins/QXABackupCompat91/server/backup_deserializer.h"
#include "tests/plugins/QXABackupCompat91/server/server_fixture.h"

namespace server_test {
namespace {

using QXA::Jqr91::QXABackupDeserializerLocalPrototype;

// Drives a backup deserializer prototype through init, prepareBackup and cleanupOldBackups against
// seeded storage, and checks the results in three places: the stored record, the answer and the
// log. init checks the request and picks the obsolete backups, prepareBackup creates the new entry
// and hands out its id and type, and cleanupOldBackups deletes what init picked. Tables of rows
// cover the choices, and a table that needs different stored backups for each row gives each row
// its own storage directory. Failures are staged through switches on the storage and library
// classes, which have to be set before the call they are meant to affect.
class BackupChainTest : public ServerTest {
  protected:
    // init and prepareBackup of one request; the prototype for more.
    QXL::intrusive_ptr<QXABackupDeserializerLocalPrototype> Prepare(const QXL::QXLBackupOptions& options,
                                                                   int& init_result, int& type, std::string& id,
                                                                   const char* env = kEnv) {
        QXL::intrusive_ptr<QXABackupDeserializerLocalPrototype> prototype(
            new QXABackupDeserializerLocalPrototype({}));
        init_result = prototype->init(std::make_shared<QXL::QXLConnectionInfo>(), Params(options, env));
        // A value that is neither full (0) nor incremental (1), so a caller whose init failed
        // cannot mistake the untouched type for a real answer.
        type = -99;
        if (init_result == 0) {
            // EXPECT rather than ASSERT, because GoogleTest's ASSERT macros return without a value
            // and so cannot be used in a function that returns the prototype.
            EXPECT_EQ(prototype->prepareBackup(&id, &type), 0) << QXL::getErrorMessage();
        }
        return prototype;
    }
};

// Asks for an incremental backup. With both limits at 0 neither the age nor the length of a chain
// stands in the way: the row with the newest full backup continues a chain of two under these
// defaults.
QXL::QXLBackupOptions Incremental(int max_age = 0, int max_chain = 0) {
    QXL::QXLBackupOptions options;
    options.stuff.incrementalType = 1;
    options.stuff.maxChainAge = max_age;
    options.stuff.maxChainBackups = max_chain;
    return options;
}

TEST_F(BackupChainTest, TheChainSearchTakesOnlyAUsableFullBackupOfThisNode) {
    struct Row {
        const char* name;
        std::vector<Seed> seeds;
        QXL::QXLBackupOptions options;
        const char* base;            // "" for a full backup
        std::vector<const char*> chain;  // before the new backup
        // Text that must appear in the log; an empty string skips the check, it does not demand an
        // empty log.
        const char* logged;
    };
    // The length limit counts the backups already in the chain, the full one included: with a
    // maximum of 3, the listed chain of three forces a full backup, while a base without a list
    // counts as one and is continued. The age limit works the same way on the 2020 backup: 30
    // refuses it, 0 accepts it.
    const std::vector<Row> rows = {
        {.name = "no backups", .seeds = {}, .options = Incremental(), .base = "", .chain = {},
         .logged = "No current backups"},
        {.name = "another node's full backup",
         .seeds = {{.time = "20261201000000", .node = kOtherNode}},
         .options = Incremental(), .base = "", .chain = {}, .logged = "No current backups"},
        {.name = "an unfinished full backup",
         .seeds = {}, .options = Incremental(), .base = "", .chain = {}, .logged = "No current backups"},
        {.name = "too old", .seeds = {{.time = "20200101000000"}}, .options = Incremental(30),
         .base = "", .chain = {}, .logged = "Chain is too old, forcing new backup."},
        {.name = "age 0 is never tested", .seeds = {{.time = "20200101000000"}}, .options = Incremental(0),
         .base = "20200101000000", .chain = {"20200101000000"}, .logged = ""},
        {.name = "chain at its maximum",
         .seeds = {{.time = "20261201000000", .chain = {"20261201000000", "20261201000001", "20261201000002"}},
                   {.time = "20261201000001", .type = 1, .base = "20261201000000"},
                   {.time = "20261201000002", .type = 1, .base = "20261201000000"}},
         .options = Incremental(0, 3), .base = "", .chain = {}, .logged = "Incremental chain is too long"},
        {.name = "no chain list: the base alone", .seeds = {{.time = "20261201000000"}},
         .options = Incremental(0, 3), .base = "20261201000000", .chain = {"20261201000000"}, .logged = ""},
        {.name = "the newest full backup",
         .seeds = {{.time = "20261101000000"},
                   {.time = "20261201000000", .chain = {"20261201000000", "20261201000001"}},
                   {.time = "20261201000001", .type = 1, .base = "20261201000000"}},
         .options = Incremental(), .base = "20261201000000", .chain = {"20261201000000", "20261201000001"},
         .logged = ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        test::TempDir storage{"chain_row"};
        QXL::QXLDSConfiguration configuration;
        configuration.location.path = storage.Path();
        // Has to come before the seeding, so that the seeds go to this row's directory. The rows
        // reuse the same ids, and a full backup left from an earlier row would otherwise be a
        // candidate base here.
        QXL::QXLBackupStorageMLocal::setStorageConfig(configuration);
        for (const Seed& seed : row.seeds)
            SeedBackup(seed);
        // The row is recognised by its name, so the two strings must stay equal. Without this step
        // the row has no seeds and would only repeat the "no backups" case.
        if (std::string(row.name) == "an unfinished full backup") {
            ASSERT_EQ(storage_.createBackup(Id("20261201000000"), nullptr), 0);
            // Started but never filled, which is the state that must keep a full backup from
            // becoming a base.
            ASSERT_EQ(storage_.markTransferStarted(Id("20261201000000"), nullptr), 0);
        }
        // Drops what earlier rows and the seeding logged, so that the Logged checks below see only
        // this request.
        ClearLog();
        int init = 0, type = 0;
        std::string id;
        auto prototype = Prepare(row.options, init, type, id);
        ASSERT_EQ(init, 0) << QXL::getErrorMessage();
        ASSERT_FALSE(id.empty());
        // The incremental case expects the older ids in chain order with the new id last; for the
        // newest full backup that makes three entries, two stored ones and the new one. A full
        // backup is compared with its own id alone instead.
        std::vector<std::string> expected;
        for (const char* time : row.chain)
            expected.push_back(Id(time));
        expected.push_back(id);
        QXL::QXLMessageTree block = SerializerOf(id);
        // Starts at -1 because 0 is a valid type: a field that was never read must not pass for a
        // full backup.
        int stored_type = -1;
        std::string stored_base;
        EXPECT_EQ(block.getIterator().getValue(stored_type, 1007), 0);
        if (*row.base == '\0') {
            EXPECT_EQ(type, 0);
            EXPECT_EQ(stored_type, 0);
            // A non-zero code from getValue means the field is absent, which is what is wanted
            // here: the base id under 1498 belongs to incremental backups only.
            EXPECT_NE(block.getIterator().getValue(stored_base, 1498), 0) << "a full backup names no base";
            EXPECT_TRUE(Logged("Incremental backup is impossible, creating full"));
            EXPECT_EQ(prototype->chain(), std::vector<std::string>{id});
        } else {
            EXPECT_EQ(type, 1);
            EXPECT_EQ(stored_type, 1);
            EXPECT_EQ(block.getIterator().getValue(stored_base, 1498), 0);
            EXPECT_EQ(stored_base, Id(row.base));
            EXPECT_EQ(prototype->chain(), expected);
        }
        // Rows that build on a base leave this empty; the others name the specific reason, in
        // addition to the general message checked above.
        if (*row.logged != '\0') {
            EXPECT_TRUE(Logged(row.logged)) << row.logged;
        }
        // The answer carries the type and the id.
        auto answer = prototype->requestLocal().answer().getIterator();
        int answered_type = -1;
        std::string answered_id;
        EXPECT_EQ(answer.getValue(answered_type, 1007), 0);
        EXPECT_EQ(answer.getValue(answered_id, 1979), 0);
        EXPECT_EQ(answered_type, type);
        EXPECT_EQ(answered_id, id);
    }
}

// Equal creation times come from a storage that lists two records of one
// second; the later one listed is the base.
class EqualTimesStorage : public QXL::QXLBackupStorageMBaseLocal {
  public:
    // The base class fills the record first and the time is overwritten afterwards; the other way
    // round, the real time would replace the constant. The result code is passed on unchanged, so
    // failed reads still look failed.
    int getBackupInfo(const std::string& id, QXL::QXLBackup& out, const QXL::QXLDSLocation* custom) override {
        const int code = QXLBackupStorageMBaseLocal::getBackupInfo(id, out, custom);
        out.creationTime = 1796121000;
        return code;
    }
};

TEST_F(BackupChainTest, OfFullBackupsWithEqualTimesTheLaterListedIsTheBase) {
    SeedBackup({.time = "20261201000000"});
    SeedBackup({.time = "20261201000005"});
    // Must be installed before Prepare, since that call runs the search for the base. The ids
    // still differ by five seconds, but the records now report one time, so only the listing order
    // can decide.
    QXL::QXLLibFunctionality::setStorageOverride(std::make_shared<EqualTimesStorage>());
    int init = 0, type = 0;
    std::string id;
    auto prototype = Prepare(Incremental(), init, type, id);
    ASSERT_EQ(init, 0);
    EXPECT_EQ(prototype->baseId(), Id("20261201000005"));
    EXPECT_EQ(type, 1);
}

TEST_F(BackupChainTest, ARefusedRightEndsInitBeforeAnyStorageAccess) {
    SeedBackup({.time = "20261201000000"});
    QXL::denyRight(102);
    // Taken after the seeding, whose own storage accesses would otherwise be counted. Equal counts
    // before and after init show that the right is tested first.
    const auto before = QXL::QXLBackupStorageMBaseLocal::accessCount();
    QXL::intrusive_ptr<QXABackupDeserializerLocalPrototype> prototype(new QXABackupDeserializerLocalPrototype({}));
    EXPECT_EQ(prototype->init(nullptr, Params(Incremental())), 414);
    EXPECT_STREQ(QXL::getErrorMessage(), "You are not allowed to create backups on this server");
    EXPECT_EQ(QXL::QXLBackupStorageMBaseLocal::accessCount(), before);
    // Without a successful init, prepareBackup answers defined values.
    std::string id = "unchanged";
    // 7 is no backup type and "unchanged" is no id, so any write to the outputs by the refused
    // prepareBackup would show.
    int type = 7;
    EXPECT_EQ(prototype->prepareBackup(&id, &type), -1);
    EXPECT_EQ(id, "unchanged");
    EXPECT_EQ(type, 7);
}

TEST_F(BackupChainTest, InitRefusesOtherParametersAMissingStorageAndAnUnconfiguredLocation) {
    // One prototype serves all four init calls, so the last one also shows that a refused init
    // does not spoil the object for a later, valid request.
    QXL::intrusive_ptr<QXABackupDeserializerLocalPrototype> prototype(new QXABackupDeserializerLocalPrototype({}));
    EXPECT_EQ(prototype->init(nullptr, std::make_shared<QXL::QXLRestoreSerializerParams>()), -6);
    EXPECT_STREQ(QXL::getErrorMessage(), "Invalid parameters");

    QXL::QXLLibFunctionality::setStorageUnavailable(true);
    EXPECT_EQ(prototype->init(nullptr, Params({})), 402);
    EXPECT_STREQ(QXL::getErrorMessage(), "Can't initialize backup storage");
    // Has to be switched back before the next check: that one expects 402 as well and would pass
    // for the wrong reason while the storage is still unavailable.
    QXL::QXLLibFunctionality::setStorageUnavailable(false);

    QXL::QXLBackupOptions options;
    QXL::QXLDSLocation location;
    location.path = "/tmp";
    options.customStorage.set(location);
    EXPECT_EQ(prototype->init(nullptr, Params(options)), 402) << "a requester never picks a host path";

    // Options left out are the defaults.
    auto params = Params({});
    // Removes the options altogether, which differs from Params({}), where default options are
    // present. Only the absent ones are expected to be reported in the log.
    params->options.reset();
    EXPECT_EQ(prototype->init(nullptr, params), 0);
    EXPECT_TRUE(Logged("Backing up with default options"));
}

TEST_F(BackupChainTest, TwoBackupsOfOneContainerInOneSecondOverwriteNothing) {
    int init = 0, type = 0;
    std::string id;
    auto first = Prepare({}, init, type, id);
    ASSERT_EQ(init, 0);
    QXL::intrusive_ptr<QXABackupDeserializerLocalPrototype> second(new QXABackupDeserializerLocalPrototype({}));
    // Succeeds even in the same second, because the entry is created by prepareBackup and not by
    // init.
    ASSERT_EQ(second->init(nullptr, Params({})), 0);
    std::string other;
    int other_type = 0;
    // Unless the clock moved on between the two, the second create fails.
    const int result = second->prepareBackup(&other, &other_type);
    // Both outcomes are valid, since ids have a resolution of one second. In the same second the
    // second create must fail and leave the first folder in place; if the second has turned over,
    // the ids must differ.
    if (result != 0) {
        EXPECT_EQ(std::string(QXL::getErrorMessage()).rfind("Can't initialize new backup: ", 0), 0u);
        EXPECT_TRUE(FolderExists(id));
    } else {
        EXPECT_NE(other, id);
    }
}

// The obsolete search (run by init) and the clean-up.
struct ObsoleteRow {
    const char* name;
    QXL::QXLBackupOptions options;
    // Creation times, oldest first. The order matters, because the list is compared element by
    // element with obsoleteBackups().
    std::vector<const char*> obsolete;
};

// Builds options for the obsolete search. The type defaults to 0, a full backup, which itself
// takes one of the places to keep.
QXL::QXLBackupOptions Keep(int keep, bool replace_oldest = false, int type = 0) {
    QXL::QXLBackupOptions options;
    options.stuff.keepFullBackups = keep;
    options.stuff.incrementalType = type;
    options.replaceOldest = replace_oldest;
    return options;
}

TEST_F(BackupChainTest, ObsoleteFullBackupsAreTheOldestBeyondTheNumberToKeep) {
    // The backup about to be made counts as one of those kept. Three are stored, so keeping 2
    // leaves 3 + 1 - 2 = 2 to remove, keeping 3 leaves one and keeping 4 none. With keep 0 and the
    // replace flag, just the oldest goes; -1 removes nothing.
    const std::vector<ObsoleteRow> rows = {
        {.name = "keep 2", .options = Keep(2), .obsolete = {"20261101000000", "20261102000000"}},
        {.name = "keep 0, replace the oldest that is not the base", .options = Keep(0, true, 1),
         .obsolete = {"20261101000000"}},
        {.name = "keep -1", .options = Keep(-1), .obsolete = {}},
        {.name = "keep 3 of three", .options = Keep(3), .obsolete = {"20261101000000"}},
        {.name = "keep 4 of three", .options = Keep(4), .obsolete = {}},
    };
    for (const ObsoleteRow& row : rows) {
        SCOPED_TRACE(row.name);
        test::TempDir storage{"obsolete_row"};
        QXL::QXLDSConfiguration configuration;
        configuration.location.path = storage.Path();
        QXL::QXLBackupStorageMLocal::setStorageConfig(configuration);
        for (const char* time : {"20261101000000", "20261102000000", "20261103000000"})
            SeedBackup({.time = time});
        SeedBackup({.time = "20261103000001", .type = 1, .base = "20261103000000"});  // never a full one
        QXL::intrusive_ptr<QXABackupDeserializerLocalPrototype> prototype(new QXABackupDeserializerLocalPrototype({}));
        ASSERT_EQ(prototype->init(nullptr, Params(row.options)), 0);
        std::vector<std::string> expected;
        for (const char* time : row.obsolete)
            expected.push_back(Id(time));
        EXPECT_EQ(prototype->obsoleteBackups(), expected);
        // Works from the list init made, without a prepareBackup in between, so the stored backups
        // are removed although the new one does not exist yet.
        EXPECT_EQ(prototype->cleanupOldBackups(), 0);
        for (const std::string& id : expected)
            EXPECT_FALSE(FolderExists(id)) << id;
        // The newest full backup outlives the clean-up in each row; for the incremental row it is
        // also the base.
        EXPECT_TRUE(FolderExists(Id("20261103000000")));
    }
}

TEST_F(BackupChainTest, ARenewNamesAFullBackupOfThisEnvironmentThatIsNotTheBase) {
    SeedBackup({.time = "20261101000000"});
    SeedBackup({.time = "20261102000000", .chain = {"20261102000000", "20261102000001"}});
    SeedBackup({.time = "20261102000001", .type = 1, .base = "20261102000000"});
    SeedBackup({.time = "20261101000000", .env = kOtherEnv});
    struct Row {
        const char* name;
        std::string renew;
        int type;
        int flags;
        int result;
        const char* text;
    };
    // The base is the newest full backup, 20261102000000, and an incremental request may not
    // replace it, since the increment would lose the backup it builds on. Flag bit 0 turns the
    // environment mismatch from -6 into success but still leaves the message set. Only init is
    // called, so nothing is deleted and the rows can share one set of seeds.
    const Row rows[] = {
        {.name = "another environment", .renew = Id("20261101000000", kOtherEnv), .type = 0, .flags = 0,
         .result = -6, .text = "Attempt to renew backup of different Environment"},
        {.name = "another environment, flag bit 0", .renew = Id("20261101000000", kOtherEnv), .type = 0,
         .flags = 1, .result = 0, .text = "Attempt to renew backup of different Environment"},
        {.name = "an incremental backup", .renew = Id("20261102000001"), .type = 0, .flags = 0, .result = -6,
         .text = "Attempt to renew non-full backup"},
        {.name = "the base", .renew = Id("20261102000000"), .type = 1, .flags = 0, .result = 2508,
         .text = "A full backup cannot be replaced with an incremental one."},
        {.name = "unknown", .renew = Id("20261109000000"), .type = 0, .flags = 0, .result = -6,
         .text = "Unable to get information about backup"},
        {.name = "a full backup", .renew = Id("20261101000000"), .type = 1, .flags = 0, .result = 0, .text = ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ClearLog();
        QXL::QXLBackupOptions options;
        options.renewId = row.renew;
        options.stuff.incrementalType = row.type;
        options.flags = row.flags;
        QXL::intrusive_ptr<QXABackupDeserializerLocalPrototype> prototype(new QXABackupDeserializerLocalPrototype({}));
        EXPECT_EQ(prototype->init(nullptr, Params(options)), row.result);
        if (*row.text != '\0') {
            // rfind with position 0 tests for a prefix, so the message may go on after the row's
            // text.
            EXPECT_EQ(std::string(QXL::getErrorMessage()).rfind(row.text, 0), 0u) << QXL::getErrorMessage();
        } else {
            // An accepted renew makes the named backup the only obsolete one.
            EXPECT_EQ(prototype->obsoleteBackups(), std::vector<std::string>{row.renew});
        }
    }
    // The table already provoked this mismatch; clearing the log makes sure the line found below
    // comes from the request that follows.
    ClearLog();
    QXL::QXLBackupOptions options;
    options.renewId = Id("20261101000000", kOtherEnv);
    QXL::intrusive_ptr<QXABackupDeserializerLocalPrototype> prototype(new QXABackupDeserializerLocalPrototype({}));
    EXPECT_EQ(prototype->init(nullptr, Params(options)), -6);
    EXPECT_TRUE(Logged(std::string("EID=") + kOtherEnv + ", Requested EID=" + kEnv));
}

TEST_F(BackupChainTest, AFailedRemovalStopsTheCleanUpAndFailsItUnlessFlagBit0) {
    for (const int flags : {0, 1}) {
        SCOPED_TRACE(flags);
        test::TempDir storage{"cleanup_row"};
        QXL::QXLDSConfiguration configuration;
        configuration.location.path = storage.Path();
        QXL::QXLBackupStorageMLocal::setStorageConfig(configuration);
        for (const char* time : {"20261101000000", "20261102000000", "20261103000000"})
            SeedBackup({.time = time});
        // Keeping 1 with three stored and one to come makes all three obsolete, so there are
        // further removals left to skip after the first one fails.
        QXL::QXLBackupOptions options = Keep(1);
        options.flags = flags;
        QXL::intrusive_ptr<QXABackupDeserializerLocalPrototype> prototype(new QXABackupDeserializerLocalPrototype({}));
        ASSERT_EQ(prototype->init(nullptr, Params(options)), 0);
        ASSERT_EQ(prototype->obsoleteBackups().size(), 3u);
        // Injected after init, so that only the clean-up meets it. The message expected below
        // names the oldest backup, the first to be removed.
        QXL::QXLBackupStorageMBaseLocal::injectFailure(QXL::QXLStorageCall::Remove, 500);
        EXPECT_EQ(prototype->cleanupOldBackups(), flags == 0 ? -1 : 0);
        if (flags == 0) {
            EXPECT_EQ(std::string(QXL::getErrorMessage()), "Failed to remove old backup: " + Id("20261101000000"));
        }
        // All three folders must remain, including the two later ones: the clean-up ends at the
        // first failure in either mode and does not go on to the next backup.
        for (const char* time : {"20261101000000", "20261102000000", "20261103000000"}) {
            EXPECT_TRUE(FolderExists(Id(time))) << time;
        }
        bool reported = false;
        for (const auto& report : prototype->getContextLocal().progress())
            reported |= report.info.text.rfind("Failed to clean previous backups for new backup", 0) == 0;
        // With flag bit 0 the clean-up returns 0, so the progress entry is how the requester
        // learns of the failure; without the flag the return code tells it and no entry is made.
        EXPECT_EQ(reported, flags == 1);
    }
}

}  // namespace
}  // namespace server_test
