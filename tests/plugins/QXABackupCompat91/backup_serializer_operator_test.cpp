// The operator "qxlin_backup_serializer" in this process: its command table,
// its parameter record, and one request's commands in the agent's order
// reaching the node backup prototype (over the platform stand-in, with an
// engine adapter that records what it was asked).
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "platform/agent/error_tables.h"
#include "platform/agent/last_error.h"
#include "platform/agent/records/backup_options.h"
#include "platform/agent/request_local.h"
#include "platform/container/registry/registry.h"
#include "plugins/QXABackupCompat91/operators/backup_serializer_operator.h"
#include "tests/support/fake_platform_root.h"

namespace {

using QXA::Jqr91::QXABackupSerializerOperator;

// Records the backup type and counts the prepare calls; the remaining methods just report success.
// The test can so tell whether a command got through to the engine.
class TypeEngine : public QXA::Jqr91::QXABackupEngineLinux {
  public:
    int init() override { return 0; }
    int setSource(const QXL::QXLBackupFileList&, const QXL::QXLBackupFileList&) override { return 0; }
    void setCompression(int) override {}
    void setIncremental(int type) override { incrementType = type; }
    int prepare(QXL::QXLChannelEndSP, bool) override {
        ++prepares;
        return 0;
    }
    int backup(QXL::QXLRequestContextSP, const char*) override { return 0; }

    // -1 is not a type the tests send, so it still being there proves that setIncremental was not
    // called.
    int incrementType = -1;
    int prepares = 0;
};

constexpr char kEid[] = "0b6f1c8e-0000-4000-8000-000000000101";

// One command of a request: the message's values are given as (tag, value).
struct Call {
    // Declared before request because members are initialised in this order and request is built
    // from context.
    std::shared_ptr<QXL::QXLRequestContextPrototype> context =
        std::make_shared<QXL::QXLRequestContextPrototype>();
    QXL::QXLRequestLocal request{context};
};

// Plays the agent's part for one command: parameter record first, then the message's values, then
// beginCommand, then the call. The Call is returned on the heap, so the request stays at one
// address and its answer can be read afterwards.
std::unique_ptr<Call> Send(QXABackupSerializerOperator& op, const std::string& command,
                           const QXL::QXLMessageTree& params, std::vector<std::pair<int, int>> values = {}) {
    auto call = std::make_unique<Call>();
    call->request.params() = params;
    for (const auto& [tag, value] : values)
        EXPECT_EQ(call->request.message().getIterator().putValue(value, tag), 0);
    call->request.beginCommand(command);
    op.call(command, call->request);
    return call;
}

// "finish" and "backupServiceFiles" are methods of the prototype but not commands of the operator,
// so they must be refused like the empty name, with a result code and without a crash.
TEST(BackupSerializerOperatorTest, SixCommandsAndTheEmptyEntry) {
    QXL::intrusive_ptr<QXL::QXLOperatorPrototype> op =
        QXL::findOperatorFactory("qxlin_backup_serializer")->newOperator();
    EXPECT_EQ(op->commands(), (std::vector<std::string>{"backupPrivate", "checkParameters", "getBackend",
                                                        "getMetadata", "getQXBackupData", "setBackupType"}));
    for (const char* command : {"", "finish", "backupServiceFiles"}) {
        SCOPED_TRACE(command);
        QXL::QXLRequestLocal request(nullptr);
        op->call(command, request);
        EXPECT_EQ(request.result().code, QXL::kErrorUnsupportedCommand);
    }
}

// The record goes through a message and back, and has to arrive in the type that newParams
// creates.
TEST(BackupSerializerOperatorTest, TheParameterRecordRoundTripsAndOtherRecordsAreRefused) {
    QXABackupSerializerOperator op;
    QXL::QXLBackupSerializerParams sent;
    ASSERT_TRUE(sent.eid.fromString(kEid));
    sent.options = std::make_shared<QXL::QXLBackupOptions>();
    sent.options->includes = {"/etc", "/home"};
    QXL::QXLMessageTree message;
    ASSERT_EQ(op.serializeParams(sent, message), 0);
    auto received = op.newParams();
    ASSERT_EQ(op.deserializeParams(message, *received), 0);
    auto* typed = dynamic_cast<QXL::QXLBackupSerializerParams*>(received.get());
    ASSERT_NE(typed, nullptr);
    EXPECT_EQ(typed->eid.toString(), sent.eid.toString());
    ASSERT_NE(typed->options, nullptr);
    EXPECT_EQ(typed->options->includes, sent.options->includes);

    // A record of the restore type is refused with -1 in both directions, so the operator checks
    // the actual type before it reads or fills the fields.
    QXL::QXLRestoreSerializerParams other;
    EXPECT_EQ(op.serializeParams(other, message), -1);
    EXPECT_EQ(op.deserializeParams(message, other), -1);
}

class BackupSerializerRequestTest : public ::testing::Test {
  protected:
    // The settings, the container and its root must be in place before the first command, since
    // the check looks them up. The parameter record is serialised once and sent again with every
    // command of the request.
    void SetUp() override {
        std::filesystem::create_directories(platform_ / "templates");
        std::ofstream(platform_ / "etc/sysconfig/qx") << "TEMPLATE=\"" << (platform_ / "templates") << "\"\n";
        const std::string area = platform_.AddContainer(101, ContainerPlatform::kStatusRunning, 4);
        std::filesystem::create_directories(area + "/fs/root");
        QXL::QXLBackupSerializerParams params;
        ASSERT_TRUE(params.eid.fromString(kEid));
        ASSERT_EQ(op_.serializeParams(params, params_), 0);
        // The request's prototype, with the recording engine in place.
        auto serializer = op_.createSerializer();
        // Returns the same adapter however often it is called, so what one command records is
        // still there when a later one is examined.
        serializer->setEngineFactory([this] { return engine_; });
        // Set before the first command, so the commands reach this prototype with its recording
        // engine.
        op_.setSerializer(serializer);
    }

    test::FakePlatformRoot platform_{QX_PLATFORM_FAKE_PATH};
    QXABackupSerializerOperator op_;
    QXL::QXLMessageTree params_;
    std::shared_ptr<TypeEngine> engine_ = std::make_shared<TypeEngine>();
};

// The commands share one operator and so one prototype: what checkParameters sets up is what
// setBackupType, getQXBackupData and getMetadata then work on. The order of the calls matters.
TEST_F(BackupSerializerRequestTest, CommandsReachThePrototypeAndAMissingTypeTouchesNothing) {
    const auto backend = Send(op_, "getBackend", params_);  // before the check: the configured one
    EXPECT_EQ(backend->request.result().code, 0);
    int answered = -1;
    EXPECT_EQ(backend->request.answer().getIterator().getValue(answered, 1307), 0);
    EXPECT_EQ(answered, 0);

    const auto checked = Send(op_, "checkParameters", params_);
    ASSERT_EQ(checked->request.result().code, 0) << QXL::getErrorMessage();
    ASSERT_NE(op_.getSerializer(), nullptr);

    // Without the type value the command must end with an error of its own, and the engine must
    // keep its -1 rather than receive a default.
    const auto missing = Send(op_, "setBackupType", params_);
    EXPECT_EQ(missing->request.result().code, QXL::kErrorParamRequired);
    EXPECT_EQ(missing->request.result().text, "param required");
    EXPECT_EQ(engine_->incrementType, -1);
    // The same command with the type 1 under tag 1007; now the value has to reach the engine.
    const auto typed = Send(op_, "setBackupType", params_, {{1007, 1}});
    EXPECT_EQ(typed->request.result().code, 0);
    EXPECT_EQ(engine_->incrementType, 1);

    // No data channel: nothing is asked of the prototype or the engine.
    const auto unchannelled = Send(op_, "backupPrivate", params_);
    // The command returns without ending the request, so ended stays false, and the count of
    // prepare calls stays at zero.
    EXPECT_FALSE(unchannelled->request.ended());
    EXPECT_EQ(engine_->prepares, 0);

    const auto data = Send(op_, "getQXBackupData", params_);
    EXPECT_EQ(data->request.result().code, 0);
    QXL::QXLTreeIterator block = data->request.answer().getIterator();
    // The answer is a block under 1307, so the iterator has to step into it before the container
    // number can be read.
    ASSERT_EQ(block.enterChild(1307), 0);
    unsigned veid = 0;
    EXPECT_EQ(block.getValue(veid, 1002), 0);
    EXPECT_EQ(veid, 101u);

    const auto metadata = Send(op_, "getMetadata", params_);
    EXPECT_EQ(metadata->request.result().code, 0);
    QXL::QXLTreeIterator answer = metadata->request.answer().getIterator();
    EXPECT_EQ(answer.enterChild(1134), 0);
    // enterChild moved the iterator inside the first block. The second one lies beside it, so the
    // search starts again from the top of the answer.
    answer = metadata->request.answer().getIterator();
    EXPECT_EQ(answer.enterChild(1307), 0);
}

// Without a readable parameter record the request's check fails on its own
// terms; the process goes on.
TEST_F(BackupSerializerRequestTest, ARequestWithoutParametersFailsItsCheck) {
    // An empty message tree holds no parameter record. The command is still carried out and ends
    // with -1 and a message, as a failed check does.
    const auto checked = Send(op_, "checkParameters", QXL::QXLMessageTree());
    EXPECT_EQ(checked->request.result().code, -1);
    EXPECT_STREQ(QXL::getErrorMessage(), "Invalid parameters");
    const auto typed = Send(op_, "setBackupType", QXL::QXLMessageTree(), {{1007, 1}});
    EXPECT_EQ(typed->request.result().code, 0);  // the adapter exists; it takes the type
}

}  // namespace
