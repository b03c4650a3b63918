// The backup node's operators in this process: one operator serves one
// request's commands in order, reading each argument by its tag.
#include <fstream>
#include <string>

#include "platform/agent/filer/file_transfer.h"
#include "platform/agent/last_error.h"
#include "platform/agent/records/record_tags.h"
#include "plugins/QXABackupCompat91/operators/backup_node_operators.h"
#include "plugins/QXABackupCompat91/server/chain_fields.h"
#include "plugins/QXABackupCompat91/server/file_command_args.h"
#include "tests/plugins/QXABackupCompat91/server/server_fixture.h"

namespace server_test {
namespace {

// Calls an operator directly, without a node process or socket. params_ stands for the request's
// parameters and goes with each command, while the message and the channel belong to one command.
// The tests keep one operator over several calls, since a prepare command has to come before those
// that work on the backup.
class BackupNodeOperatorCallTest : public ServerTest {
  protected:
    // One command of the request on the operator; its outcome.
    QXL::QXLRequestErrorData Call(QXL::QXLOperatorPrototype& op, const std::string& command,
                                  QXL::QXLMessageTree message = {}, QXL::QXLChannelEndSP channel = {}) {
        // Each command gets a new request object; what lasts from one command to the next is in
        // the operator, context_ and params_. params_ is assigned rather than moved, so the next
        // call can send it again.
        QXL::QXLRequestLocal request(context_);
        request.params() = params_;
        request.message() = std::move(message);
        request.setPhysHandle(std::move(channel));
        op.call(command, request);
        // The answer replaces that of the command before, so a test must read it, and finish with
        // iterators over it, before its next Call.
        answer_ = request.answer();
        return request.result();
    }
    void SetUp() override {
        ServerTest::SetUp();
        // Backup requests name their container by this record. The restore tests replace the whole
        // tree with one that names a backup instead.
        auto cursor = params_.getIterator();
        cursor.putValue(std::string(kEnv), QXL::recordtags::kParamsEnvEidText);
    }

    QXL::QXLRequestContextSP context_ = std::make_shared<QXL::QXLRequestContextPrototype>();
    QXL::QXLMessageTree params_;
    QXL::QXLMessageTree answer_;
};

TEST_F(BackupNodeOperatorCallTest, EachCommandReadsItsArgumentsByTagAndMissingOnesAsTheyShould) {
    QXL::intrusive_ptr<QXA::Jqr91::QXABackupDeserializerOperator> op(new QXA::Jqr91::QXABackupDeserializerOperator());
    ASSERT_EQ(Call(*op, "prepareBackup").code, 0) << QXL::getErrorMessage();
    std::string id;
    // The id given by prepareBackup is what the checks below use to look the backup up in
    // storage_.
    ASSERT_EQ(answer_.getIterator().getValue(id, 1979), 0);

    // Serializer data without its block: 400, and nothing is stored.
    const auto before = QXL::QXLBackupStorageMBaseLocal::accessCount();
    const QXL::QXLRequestErrorData missing = Call(*op, "putSerializerData");
    EXPECT_EQ(missing.code, 400);
    EXPECT_EQ(missing.text, "param required");
    // The equal count shows that the command was refused before it reached the storage, not undone
    // afterwards.
    EXPECT_EQ(QXL::QXLBackupStorageMBaseLocal::accessCount(), before);

    // Metadata without its information: the block and an empty record.
    QXL::QXLMessageTree metadata;
    {
        auto cursor = metadata.getIterator();
        cursor.addChild(1307);
        cursor.putValue(std::string("meta"), 2001);
    }
    ASSERT_EQ(Call(*op, "putMetadata", metadata).code, 0) << QXL::getErrorMessage();
    QXL::QXLAnyData stored(1307);
    ASSERT_EQ(storage_.getMetadata(id, stored, nullptr), 0);
    std::string meta;
    EXPECT_EQ(stored.getIterator().getValue(meta, 2001), 0);
    QXL::QXLBackup record;
    ASSERT_EQ(storage_.getBackupInfo(id, record, nullptr), 0);
    // Information left out of the message is no error: the record compares equal to a
    // default-constructed one.
    EXPECT_EQ(record.info, QXL::QXLInfo());

    // A plain file without the close flag leaves the channel open; its name
    // travels base64-encoded under 1156.
    test::TempDir source{"operator_source"};
    std::ofstream(source / "notes") << "plain";
    // The operator receives on ours while the sender below writes to theirs.
    auto [ours, theirs] = MemoryChannel::Pair();
    QXL::QXLMessageTree file;
    file.getIterator().putValueBase64(std::string("notes"), 1156);
    // storeFile has to return before the file's data arrives: the sender is only created after
    // this call, on the same thread. The outcome of the transfer itself is asked for with
    // waitStoreFileFinish.
    ASSERT_EQ(Call(*op, "storeFile", file, ours).code, 0) << QXL::getErrorMessage();
    QXL::QXLFileSender sender;
    ASSERT_EQ(sender.init(theirs, QXL::QXLFilerLocal().createRoutine(source.Path(), "notes")), 0);
    ASSERT_EQ(sender.startSendData(), 0);
    EXPECT_EQ(sender.waitFinish(), 0);
    EXPECT_EQ(Call(*op, "waitStoreFileFinish").code, 0);
    EXPECT_FALSE(ours->isClosed());
    // Without a channel nothing is received.
    EXPECT_EQ(Call(*op, "storeFile", file).code, -1);
}

TEST_F(BackupNodeOperatorCallTest, TheRestoreSideServesABackupsBlocksInOneRequest) {
    SeedBackup({.time = "20261201000000"});
    QXL::QXLAnyData metadata(1307);
    metadata.getIterator().putValue(std::string("meta"), 2001);
    ASSERT_EQ(storage_.putMetadata(Id("20261201000000"), metadata, nullptr), 0);
    // A fresh tree drops the container id put in by SetUp, leaving the backup's id as the only
    // parameter.
    params_ = QXL::QXLMessageTree();
    params_.getIterator().putValue(Id("20261201000000"), QXL::recordtags::kParamsBackupId);

    QXL::intrusive_ptr<QXA::Jqr91::QXARestoreSerializerOperator> op(new QXA::Jqr91::QXARestoreSerializerOperator());
    ASSERT_EQ(Call(*op, "prepareRestore").code, 0) << QXL::getErrorMessage();
    ASSERT_EQ(Call(*op, "getSerializerData").code, 0);
    auto answer = answer_.getIterator();
    // Starting at -1 shows that the 0 expected below was read from the answer and is not a
    // leftover initial value.
    int type = -1;
    ASSERT_EQ(answer.enterChild(1307), 0);
    EXPECT_EQ(answer.getValue(type, 1007), 0);
    EXPECT_EQ(type, 0);
    ASSERT_EQ(Call(*op, "getMetadata").code, 0);
    std::string meta;
    // A new iterator is needed, since getMetadata has replaced the tree that the earlier one
    // walked.
    auto metadata_answer = answer_.getIterator();
    ASSERT_EQ(metadata_answer.enterChild(1307), 0);
    EXPECT_EQ(metadata_answer.getValue(meta, 2001), 0);
    EXPECT_EQ(meta, "meta");
    // Command names are matched as spelt. The first spelling is answered with 0, even though no
    // file restore was started in this test; the second, one letter longer, ends with 3304.
    // Changing the name on one side only would turn the answer into that code.
    EXPECT_EQ(Call(*op, "waitRetoreDravlinFinish").code, 0);
    EXPECT_EQ(Call(*op, "waitRestoreDravlinFinish").code, 3304);
}

// The record goes from params_ into sent, from sent into a message and from there into received,
// so a tag written by one direction and not read by the other shows up as a difference.
TEST_F(BackupNodeOperatorCallTest, EachParameterRecordRoundTripsAndAnotherTypeIsRefused) {
    QXA::Jqr91::QXABackupDeserializerOperator backup;
    auto sent = backup.newParams();
    auto cursor = params_.getIterator();
    ASSERT_EQ(backup.deserializeParams(cursor, sent), 0);
    QXL::QXLMessageTree message;
    auto out = message.getIterator();
    ASSERT_EQ(backup.serializeParams(sent, out), 0);
    auto received = backup.newParams();
    auto in = message.getIterator();
    ASSERT_EQ(backup.deserializeParams(in, received), 0);
    // The casts are to references, so a record of another type throws and fails the test instead
    // of giving a null pointer.
    EXPECT_EQ(dynamic_cast<QXL::QXLBackupDeserializerParams&>(*received).envEid,
              dynamic_cast<QXL::QXLBackupDeserializerParams&>(*sent).envEid);

    QXA::Jqr91::QXARestoreSerializerOperator restore;
    auto restore_params = restore.newParams();
    // This record is filled by hand, because params_ holds a container id and no backup id.
    dynamic_cast<QXL::QXLRestoreSerializerParams&>(*restore_params).backupId.set("20261201000000");
    QXL::QXLMessageTree restore_message;
    auto restore_out = restore_message.getIterator();
    ASSERT_EQ(restore.serializeParams(restore_params, restore_out), 0);
    auto restore_received = restore.newParams();
    auto restore_in = restore_message.getIterator();
    ASSERT_EQ(restore.deserializeParams(restore_in, restore_received), 0);
    EXPECT_EQ(dynamic_cast<QXL::QXLRestoreSerializerParams&>(*restore_received).backupId.get(), "20261201000000");

    // Each operator takes only its own record.
    auto again = params_.getIterator();
    // The input is the same tree that was read with success above, so the refusal comes from the
    // type of the record. The next two lines do the same for writing: a backup record given to the
    // restore operator, and no record.
    EXPECT_EQ(backup.deserializeParams(again, restore_params), -1);
    EXPECT_EQ(restore.serializeParams(sent, out), -1);
    EXPECT_EQ(backup.serializeParams(nullptr, out), -1);
}

TEST_F(BackupNodeOperatorCallTest, EveryChannelCommandWithoutAChannelEndsWithTheSameAnswer) {
    // Call is used without a channel argument, so the request gets an empty handle. The storage
    // count is taken once around the whole list, so one command that touched the storage would
    // fail the check.
    auto expectRefused = [this](QXL::QXLOperatorPrototype& op, std::initializer_list<const char*> commands) {
        const auto before = QXL::QXLBackupStorageMBaseLocal::accessCount();
        for (const char* command : commands) {
            const QXL::QXLRequestErrorData result = Call(op, command);
            EXPECT_EQ(result.code, -1) << command;
            EXPECT_EQ(result.text, "the request names no data channel") << command;
        }
        EXPECT_EQ(QXL::QXLBackupStorageMBaseLocal::accessCount(), before);
    };
    SeedBackup({.time = "20261201000000"});
    QXL::intrusive_ptr<QXA::Jqr91::QXABackupDeserializerOperator> backup(
        new QXA::Jqr91::QXABackupDeserializerOperator());
    // Preparing first leaves the absent channel as the reason for the refusals, rather than a
    // backup that was never opened.
    ASSERT_EQ(Call(*backup, "prepareBackup").code, 0) << QXL::getErrorMessage();
    expectRefused(*backup, {"storeDravlinFile", "storeFile"});

    params_ = QXL::QXLMessageTree();
    params_.getIterator().putValue(Id("20261201000000"), QXL::recordtags::kParamsBackupId);
    QXL::intrusive_ptr<QXA::Jqr91::QXARestoreSerializerOperator> restore(
        new QXA::Jqr91::QXARestoreSerializerOperator());
    // The restore commands must give the same code and text as the backup ones, so this operator
    // is prepared as well before it goes through the same check.
    ASSERT_EQ(Call(*restore, "prepareRestore").code, 0) << QXL::getErrorMessage();
    expectRefused(*restore, {"restoreDravlinFile", "restoreFile"});
}

TEST(FileCommandArgsTest, AMissingValueIsItsDefault) {
    struct Case {
        const char* what;
        const char* name;     // null: not in the message
        int close_on_finish;  // -1: not in the message
        std::string expected_name;
        bool expected_close;
    };
    // In "flag only" the null name keeps the name tag out and 1 is sent as true, so the reader
    // gives an empty name and a set flag. In "name only" the -1 keeps the flag's tag out, and it
    // reads as false.
    const Case cases[] = {
        {.what = "both", .name = "data/notes", .close_on_finish = 1, .expected_name = "data/notes", .expected_close = true},
        {.what = "name only", .name = "notes", .close_on_finish = -1, .expected_name = "notes", .expected_close = false},
        {.what = "flag only", .name = nullptr, .close_on_finish = 1, .expected_name = "", .expected_close = true},
        {.what = "neither", .name = nullptr, .close_on_finish = -1, .expected_name = "", .expected_close = false},
    };
    for (const Case& c : cases) {
        // Each case has its own message, so a tag put in by one case can't hide that it is absent
        // in the next.
        QXL::QXLMessageTree message;
        auto cursor = message.getIterator();
        if (c.name != nullptr)
            cursor.putValueBase64(std::string(c.name), QXA::Jqr91::chain::kTagFileName);
        if (c.close_on_finish >= 0)
            cursor.putValue(c.close_on_finish != 0, QXA::Jqr91::chain::kTagCloseOnFinish);
        const auto args = QXA::Jqr91::chain::readFileCommandArgs(message);
        EXPECT_EQ(args.name, c.expected_name) << c.what;
        EXPECT_EQ(args.close_on_finish, c.expected_close) << c.what;
    }
    // A name sent as text rather than as bytes reads as none.
    QXL::QXLMessageTree bad;
    // putValue stores the string without encoding it, and % is not in the base64 alphabet. The
    // reader gives the same empty name as for an absent tag, so a caller can't tell the two apart.
    bad.getIterator().putValue(std::string("%%%"), QXA::Jqr91::chain::kTagFileName);
    EXPECT_EQ(QXA::Jqr91::chain::readFileCommandArgs(bad).name, "");
}

}  // namespace
}  // namespace server_test
