// The backup node's side of a restore: the chain served for a backup id, its
// errors, the right checked first, and commands that need a prepared restore.
#include <sys/stat.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "platform/agent/filer/file_transfer.h"
#include "plugins/QXABackupCompat91/channel/client_data_exchange.h"
#include "platform/agent/last_error.h"
#include "platform/agent/security.h"
#include "plugins/QXABackupCompat91/server/chain_list.h"
#include "plugins/QXABackupCompat91/server/restore_serializer.h"
#include "tests/plugins/QXABackupCompat91/server/server_fixture.h"

namespace server_test {
namespace {

using QXA::Jqr91::QXARestoreSerializerLocalPrototype;
using RestorePrototype = QXL::intrusive_ptr<QXARestoreSerializerLocalPrototype>;

// Each test seeds backups through the base class, makes a prototype for one backup id and drives
// it through prepareRestore, the serving calls and finish. The storage behind it is the scratch
// folder that ServerTest::SetUp made the default one, so the prototype and storage_ see the same
// records.
class RestoreSerializerTest : public ServerTest {
  protected:
    // Gives a prototype that has its parameters but is not prepared. init is expected to return 0
    // for any id used here, even one that names no backup, so a bad id shows only in
    // prepareRestore, which each test calls itself.
    RestorePrototype Made(const std::string& id) {
        RestorePrototype prototype(new QXARestoreSerializerLocalPrototype({}));
        auto params = std::make_shared<QXL::QXLRestoreSerializerParams>();
        params->backupId.set(id);
        EXPECT_EQ(prototype->init(nullptr, params), 0);
        return prototype;
    }
    // Turns times into full ids of kEnv, the form in which the chain is stored and returned.
    std::vector<std::string> Ids(std::initializer_list<const char*> times) {
        std::vector<std::string> ids;
        for (const char* time : times)
            ids.push_back(Id(time));
        return ids;
    }
    // F, I1, I2, I3, with I1 listed twice in F's list.
    void SeedChain() {
        // The chain list is kept in the full backup's record alone. I1 stands at positions 1 and
        // 3, so that cutting the list at its first and at its last place gives different results.
        SeedBackup({.time = "20261201000000",
                    .chain = {"20261201000000", "20261201000001", "20261201000002", "20261201000001",
                              "20261201000003"}});
        // The increments all name the full backup as base, not the increment before them, and
        // carry no list. Their order can therefore be learnt only from the list in F.
        for (const char* time : {"20261201000001", "20261201000002", "20261201000003"})
            SeedBackup({.time = time, .type = 1, .base = "20261201000000"});
    }
};

TEST_F(RestoreSerializerTest, TheChainRunsFromTheFullBackupToTheRestoredOneAtItsFirstPlace) {
    SeedChain();
    struct Row {
        const char* restored;
        std::vector<const char*> chain;
    };
    // The list is F, I1, I2, I1, I3. Restoring I2 takes the list up to position 2. Restoring I1
    // must stop at position 1 and give F, I1; stopping at the later place would give F, I1, I2, I1
    // and lay a newer increment under an older one. Restoring F needs F alone.
    const Row rows[] = {
        {.restored = "20261201000000", .chain = {"20261201000000"}},
        {.restored = "20261201000002", .chain = {"20261201000000", "20261201000001", "20261201000002"}},
        {.restored = "20261201000001", .chain = {"20261201000000", "20261201000001"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.restored);
        // The log grows through the whole test, so without this the folders opened for an earlier
        // row would be counted again in this one.
        ClearLog();
        RestorePrototype prototype = Made(Id(row.restored));
        ASSERT_EQ(prototype->prepareRestore(), 0) << QXL::getErrorMessage();
        std::vector<std::string> expected;
        for (const char* time : row.chain)
            expected.push_back(Id(time));
        EXPECT_EQ(std::vector<std::string>(prototype->chain().begin(), prototype->chain().end()), expected);
        // Those folders, in that order, and no other are served.
        auto [ours, theirs] = MemoryChannel::Pair();
        // Closing the peer first leaves nothing to serve: receive on our end returns -1 at once,
        // so the wait below can't hang. Starting must still succeed, because the folders are
        // opened and logged by then.
        theirs->close();
        ASSERT_EQ(prototype->restoreDravlinFile(ours), 0);
        std::vector<std::string> opened;
        for (const std::string& line : LogLines()) {
            const auto at = line.find("Opening directory ");
            // The searched text is 18 characters long with its closing space, so the rest of the
            // line is the bare path. Change both together.
            if (at != std::string::npos)
                opened.push_back(line.substr(at + 18));
        }
        std::vector<std::string> folders;
        for (const std::string& id : expected)
            folders.push_back(dir_ / id);
        // Comparing whole vectors checks order, number and paths at once: an extra folder, a
        // repeated one or a swapped pair fails.
        EXPECT_EQ(opened, folders);
        EXPECT_EQ(prototype->waitRestoreDravlinFinish(), 0);
        QXL::QXLAnyData block(1307);
        // The record can still be asked for after the transfer has ended, as long as finish has
        // not been called.
        EXPECT_EQ(prototype->getSerializerData(&block), 0);
        EXPECT_EQ(prototype->finish(), 0);
    }
}

std::string ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Every folder of the chain is served read-only: a restore peer can neither
// create, write, truncate nor rename anything in the storage.
TEST_F(RestoreSerializerTest, TheChainIsServedReadOnlyEarlierFoldersToo) {
    // The increment is the one restored, so the full backup's folder is the earlier one that must
    // be just as closed to writing.
    SeedBackup({.time = "20261201000000", .chain = {"20261201000000", "20261201000001"}});
    SeedBackup({.time = "20261201000001", .type = 1, .base = "20261201000000"});
    std::string full, increment;
    ASSERT_EQ(storage_.getBackupFolder(Id("20261201000000"), full, nullptr), 0);
    ASSERT_EQ(storage_.getBackupFolder(Id("20261201000001"), increment, nullptr), 0);
    // The two files have different names and lie in different folders, so opening both by bare
    // name below shows that each folder of the chain is reachable.
    std::ofstream(full + "/private.qva") << "stored full";
    std::ofstream(increment + "/private.qva.1") << "stored increment";

    RestorePrototype prototype = Made(Id("20261201000001"));
    ASSERT_EQ(prototype->prepareRestore(), 0);
    auto [ours, theirs] = MemoryChannel::Pair();
    // Serving starts before the client sends anything, since the client's calls wait for answers
    // from the other end of the pair.
    ASSERT_EQ(prototype->restoreDravlinFile(ours), 0);
    {
        // The inner scope ends the client's life before its channel is closed below.
        QXA::Jqr91::QXAClientDataExchange client(theirs);
        EXPECT_NE(client.create("new"), 0);
        for (const char* name : {"private.qva", "private.qva.1"}) {
            SCOPED_TRACE(name);
            QXA::Jqr91::QXAClientDataExchange file(theirs);
            ASSERT_EQ(file.open(name, false), 0);
            unsigned done = 0;
            // The return values of Write, Truncate and Rename are not looked at. What counts is
            // that no byte is reported as written here and that the stored files are unchanged at
            // the end.
            file.Write("x", 1, done);
            EXPECT_EQ(done, 0u);
            file.Truncate(0);
            char buffer[64] = {};
            file.Seek(0);
            file.Read(buffer, sizeof buffer, done);
            // rfind with position 0 is a prefix test. It fits both texts, "stored full" and
            // "stored increment", and fails if the write of "x" at the start or the truncation had
            // taken effect.
            EXPECT_EQ(std::string(buffer, done).rfind("stored", 0), 0u);
            file.close();
        }
        client.Rename(u"private.qva", u"moved");
    }
    // Closing wakes the serving side, which would otherwise stay blocked in receive on an empty
    // queue, and so lets the wait return.
    theirs->close();
    EXPECT_EQ(prototype->waitRestoreDravlinFinish(), 0);
    EXPECT_EQ(prototype->finish(), 0);
    // The files are read from disk only after the transfer has ended, so a late write would be
    // seen too.
    EXPECT_EQ(ReadAll(full + "/private.qva"), "stored full");
    EXPECT_EQ(ReadAll(increment + "/private.qva.1"), "stored increment");
    struct stat about {};
    // lstat does not follow links, so even a dangling link under one of these names would count as
    // created.
    EXPECT_NE(::lstat((increment + "/new").c_str(), &about), 0);
    EXPECT_NE(::lstat((full + "/moved").c_str(), &about), 0);
}

TEST_F(RestoreSerializerTest, ABrokenChainSaysWhy) {
    SeedBackup({.time = "20261201000000", .chain = {"20261201000000"}});
    SeedBackup({.time = "20261201000001", .type = 1, .base = "20261201000000"});  // not in the list
    SeedBackup({.time = "20261201000100"});  // its list has no item at all
    {
        QXL::QXLAnyData block(1307);
        auto cursor = block.getIterator();
        // A 1501 node with no children differs from having no 1501 at all, which is what
        // SeedBackup leaves when the chain is empty.
        cursor.addChild(1501);
        ASSERT_EQ(storage_.putSerializerData(Id("20261201000100"), block, nullptr), 0);
    }
    SeedBackup({.time = "20261201000101", .type = 1, .base = "20261201000100"});
    SeedBackup({.time = "20261201000200"});
    {
        QXL::QXLAnyData block(1307);
        block.getIterator().putValue(std::string("not a number"), 1007);  // reads as a full backup
        ASSERT_EQ(storage_.putSerializerData(Id("20261201000200"), block, nullptr), 0);
    }
    // A chain that reaches into another environment.
    SeedBackup({.time = "20261201000300", .env = kOtherEnv});
    SeedBackup({.time = "20261201000301", .type = 1, .base = "20261201000300", .env = kOtherEnv});
    {
        QXL::QXLAnyData block(1307);
        block.getIterator().putValue(1, 1007);
        block.getIterator().putValue(Id("20261201000300", kOtherEnv), 1498);
        // SeedBackup can only name a base in the backup's own environment, so the record is
        // replaced afterwards by one whose 1498 points into kOtherEnv. That base exists, so the
        // expected failure is not a plain "not found".
        SeedBackup({.time = "20261201000302", .type = 1, .base = "20261201000000"});
        ASSERT_EQ(storage_.putSerializerData(Id("20261201000302"), block, nullptr), 0);
    }
    SeedBackup({.time = "20261201000400",
                .chain = {"20261201000400", "20261201000401"}});
    SeedBackup({.time = "20261201000401", .type = 1, .base = "20261201000400"});
    {
        QXL::QXLAnyData block(1307);
        // Both ends of this list belong to kEnv and the restored backup is in it. Only the entry
        // in the middle is foreign, which shows that every entry up to the restored one matters,
        // not just the first and last.
        std::vector<std::string> chain = {Id("20261201000400"), Id("20261201000300", kOtherEnv), Id("20261201000401")};
        QXA::Jqr91::writeChainList(block.block(), chain);
        ASSERT_EQ(storage_.putSerializerData(Id("20261201000400"), block, nullptr), 0);
    }
    struct Row {
        std::string id;
        int result;
        const char* text;
    };
    // An id that was never seeded and one that climbs out of the storage get the same answer, so
    // the text does not tell them apart. The row with result 0 is the unreadable type, whose chain
    // is the backup alone.
    const Row rows[] = {
        {.id = Id("20261201000001"), .result = -1, .text = "Can't determine base backups"},
        {.id = Id("20261201000101"), .result = -1, .text = "Can't get base backup information"},
        {.id = Id("20261201000009"), .result = -1, .text = "Can't read serializer data. Backup wasn't found."},
        {.id = "../../etc", .result = -1, .text = "Can't read serializer data. Backup wasn't found."},
        {.id = Id("20261201000200"), .result = 0, .text = ""},
        {.id = Id("20261201000302"), .result = -1, .text = "Can't get base backup information"},
        {.id = Id("20261201000401"), .result = -1, .text = "Can't determine base backups"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.id);
        RestorePrototype prototype = Made(row.id);
        EXPECT_EQ(prototype->prepareRestore(), row.result);
        if (row.result != 0) {
            EXPECT_STREQ(QXL::getErrorMessage(), row.text);
        } else {
            EXPECT_EQ(std::vector<std::string>(prototype->chain().begin(), prototype->chain().end()),
                      std::vector<std::string>{row.id});
        }
        // finish is expected to return 0 after a failed prepareRestore as well.
        EXPECT_EQ(prototype->finish(), 0);
    }
}

TEST_F(RestoreSerializerTest, ARefusedRightComesBeforeAnyStorageAccessOrProgress) {
    SeedBackup({.time = "20261201000000"});
    // The right is a process-wide setting; TearDown grants it again for the next test.
    QXL::denyRight(102);
    RestorePrototype prototype = Made(Id("20261201000000"));
    // The count is taken after init, so only what prepareRestore itself does is measured. The
    // refusal comes back as 414, not as the -1 of the chain errors.
    const auto before = QXL::QXLBackupStorageMBaseLocal::accessCount();
    EXPECT_EQ(prototype->prepareRestore(), 414);
    EXPECT_EQ(QXL::QXLBackupStorageMBaseLocal::accessCount(), before);
    EXPECT_TRUE(prototype->getContextLocal().progress().empty());
}

TEST_F(RestoreSerializerTest, WithoutAPreparedRestoreEveryCommandFailsAndTouchesNothing) {
    SeedBackup({.time = "20261201000000"});
    // init has run but prepareRestore has not, which is the state all the calls below are made in.
    // Only finish succeeds in it, so a caller may end a restore that never began.
    RestorePrototype prototype = Made(Id("20261201000000"));
    auto [ours, theirs] = MemoryChannel::Pair();
    EXPECT_EQ(prototype->restoreDravlinFile(ours), -1);
    EXPECT_EQ(prototype->waitRestoreDravlinFinish(), -1);
    EXPECT_EQ(prototype->restoreFile(ours, "notes", true), -1);
    QXL::QXLAnyData block(1307);
    EXPECT_EQ(prototype->getSerializerData(&block), -1);
    EXPECT_EQ(prototype->getMetadata(&block), -1);
    EXPECT_EQ(prototype->finish(), 0);

    // Parameters of another kind are refused at prepareRestore.
    RestorePrototype other(new QXARestoreSerializerLocalPrototype({}));
    // init takes the foreign parameters without complaint; the kind is checked when the restore is
    // prepared.
    EXPECT_EQ(other->init(nullptr, std::make_shared<QXL::QXLBackupDeserializerParams>()), 0);
    EXPECT_EQ(other->prepareRestore(), -1);
    EXPECT_STREQ(QXL::getErrorMessage(), "Invalid serializer params");
}

TEST_F(RestoreSerializerTest, RestoreFileSendsOneFileOfTheRestoredBackupOnly) {
    SeedBackup({.time = "20261201000000"});
    std::string folder;
    ASSERT_EQ(storage_.getBackupFolder(Id("20261201000000"), folder, nullptr), 0);
    std::ofstream(folder + "/notes") << "kept notes";
    // The name "link" has no separator and does lie in the backup's folder, so a check of the name
    // alone would let it through. Only looking at what the entry is can refuse it.
    ASSERT_EQ(::symlink("/etc/passwd", (folder + "/link").c_str()), 0);
    RestorePrototype prototype = Made(Id("20261201000000"));
    ASSERT_EQ(prototype->prepareRestore(), 0);
    for (const std::string name : {"../x", "/etc/passwd", "", "a/b", "..", "link"}) {
        SCOPED_TRACE(name);
        auto [ours, theirs] = MemoryChannel::Pair();
        EXPECT_EQ(prototype->restoreFile(ours, name, true), -1);
        EXPECT_EQ(std::string(QXL::getErrorMessage()), "Can't open " + name + " for reading");
    }
    // A failing folder look-up is reported as -1, not as the injected 404. The same name is sent
    // with success further down and nothing clears the failure in between, so the test relies on
    // one Folder call using it up.
    QXL::QXLBackupStorageMBaseLocal::injectFailure(QXL::QXLStorageCall::Folder, 404);
    {
        auto [ours, theirs] = MemoryChannel::Pair();
        EXPECT_EQ(prototype->restoreFile(ours, "notes", true), -1);
    }

    test::TempDir target{"restore_target"};
    auto [ours, theirs] = MemoryChannel::Pair();
    QXL::QXLFileReceiver receiver;
    // The receiver listens before the file is sent and gets its own routine for the target folder,
    // so sender and receiver share nothing but the channel.
    ASSERT_EQ(receiver.init(theirs, QXL::QXLFilerLocal().createRoutine(target.Path(), "notes"), QXL::QXLFilerOptions(0)), 0);
    ASSERT_EQ(receiver.startReceiveData(), 0);
    ASSERT_EQ(prototype->restoreFile(ours, "notes", true), 0);
    EXPECT_EQ(prototype->waitRestoreFileFinish(), 0);
    EXPECT_EQ(receiver.waitFinish(), 0);
    // The closed flag is shared by both ends, so this shows that the channel was closed, not which
    // end did it.
    EXPECT_TRUE(ours->isClosed());
    std::string arrived;
    std::getline(std::ifstream(target / "notes"), arrived);
    EXPECT_EQ(arrived, "kept notes");
    EXPECT_EQ(prototype->finish(), 0);
}

}  // namespace
}  // namespace server_test
