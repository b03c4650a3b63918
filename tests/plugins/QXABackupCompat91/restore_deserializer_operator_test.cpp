// The operator "qxlin_restore_deserializer" in this process: its command
// table, its parameter record, the arguments it refuses before the
// prototype is reached, and one request's commands in the agent's order
// restoring a container over the platform stand-in (the archive stood in for
// by an engine that copies a prepared tree).
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/agent/binding/message_binding.h"
#include "platform/agent/error_tables.h"
#include "platform/agent/last_error.h"
#include "platform/container/locks/env_lock.h"
#include "platform/container/records/env_tags.h"
#include "platform/container/registry/registry.h"
#include "platform/container/runner/exec.h"
#include "plugins/QXABackupCompat91/client/linux/container_blocks.h"
#include "plugins/QXABackupCompat91/operators/restore_deserializer_operator.h"
#include "tests/support/fake_platform_root.h"
#include "tests/support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using QXA::Jqr91::QXARestoreDeserializerOperator;

// kEid is the container's own identity, used in the backup id and in the metadata. kOtherEid
// serves as an explicit restore target, so a reader that confused the two fields would be noticed.
constexpr char kEid[] = "0b6f1c8e-0000-4000-8000-000000000101";
constexpr char kOtherEid[] = "0b6f1c8e-0000-4000-8000-000000000202";

// Recreates the prepared tree beneath the destination, as the archive would.
class TreeEngine : public QXA::Jqr91::QXARestoreEngineLinux {
  public:
    explicit TreeEngine(std::string source) : source_(std::move(source)) {}
    int init() override { return 0; }
    // Only remembers the path; restore() copies to whatever was set last, so this has to be called
    // before it.
    void setDestination(const std::string& path) override { destination_ = path; }
    void setCompression(int) override {}
    // Fails on a null channel, so restorePrivate can only succeed here if the request carries one,
    // even though the channel is never read.
    int prepare(QXL::QXLChannelEndSP channel) override { return channel ? 0 : -1; }
    int restore(QXL::QXLRequestContextSP, const char*) override {
        // Copies the contents of source_ into the destination, not the folder itself. Without an
        // overwrite option fs::copy throws when a file is already there, so unpacking over an area
        // that holds the same files would not pass unnoticed.
        fs::copy(source_, destination_, fs::copy_options::recursive);
        return 0;
    }

  private:
    std::string source_;
    std::string destination_;
};

// A data channel nobody is at the other end of: the engine above does not
// use it, the operator only needs one to be named.
class IdleChannel : public QXL::QXLChannelEndPrototype {
  public:
    int send(std::unique_ptr<QXL::QXLMessage>) override { return -1; }
    // Clears the caller's message before failing, so that nothing left from an earlier receive can
    // be taken for new data.
    int receive(std::unique_ptr<QXL::QXLMessage>& message) override {
        message.reset();
        return -1;
    }
    void close() override { closed_ = true; }
    bool isClosed() const override { return closed_; }

  private:
    bool closed_ = false;
};

// One request with the context behind it. Members are initialised in the order of declaration, so
// context has to stay above request, which is built from it. Keeping the context here lets a test
// read the progress after the command has returned.
struct Call {
    std::shared_ptr<QXL::QXLRequestContextPrototype> context = std::make_shared<QXL::QXLRequestContextPrototype>();
    QXL::QXLRequestLocal request{context};

    // Looks for a progress entry whose text is exactly the given one; a longer message that merely
    // contains it does not count.
    bool Reported(const std::string& text) const {
        for (const auto& each : context->progress()) {
            if (each.info.text == text)
                return true;
        }
        return false;
    }
};

// Runs one command as a request of its own, the way the tests play the agent. Each call gets a new
// context and a new request, so whatever has to survive from initRestore to finalizeRestore must
// be held by op. A cancel is set before the command starts, and the caller keeps the Call to
// inspect result and progress.
std::unique_ptr<Call> Send(QXARestoreDeserializerOperator& op, const std::string& command,
                           const QXL::QXLMessageTree& params, const QXL::QXLMessageTree& message = {},
                           bool channel = false, bool cancelled = false) {
    auto call = std::make_unique<Call>();
    if (cancelled)
        call->context->cancel();
    call->request.params() = params;
    call->request.message() = message;
    if (channel)
        call->request.setPhysHandle(std::make_shared<IdleChannel>());
    call->request.beginCommand(command);
    op.call(command, call->request);
    return call;
}

// The agent's end of the request.
std::unique_ptr<Call> Finish(QXARestoreDeserializerOperator& op) {
    auto call = std::make_unique<Call>();
    op.endRequest(call->request);
    return call;
}

// A file that cannot be opened reads as an empty string, so comparing with the expected text also
// fails when the file is missing.
std::string Read(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Creates the parent folders first, since ofstream makes only the file and would otherwise fail
// silently.
void Write(const std::string& path, const std::string& text) {
    fs::create_directories(fs::path(path).parent_path());
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

TEST(RestoreDeserializerOperatorTest, ThreeCommandsAndTheEmptyEntry) {
    QXL::intrusive_ptr<QXL::QXLOperatorPrototype> op =
        QXL::findOperatorFactory("qxlin_restore_deserializer")->newOperator();
    // The comparison is of vectors, so the order of the names counts as well as the set.
    EXPECT_EQ(op->commands(), (std::vector<std::string>{"finalizeRestore", "initRestore", "restorePrivate"}));
    // An empty name, a plausible one that is not in the table and a plainly unknown one all have
    // to end in the same error code. The request has no context, so the refusal must work without
    // one.
    for (const char* command : {"", "restoreServiceFiles", "noSuchCommand"}) {
        SCOPED_TRACE(command);
        QXL::QXLRequestLocal request(nullptr);
        op->call(command, request);
        EXPECT_EQ(request.result().code, QXL::kErrorUnsupportedCommand);
    }
    // The request's end comes for every request, also one that never
    // reached a command.
    QXL::QXLRequestLocal finish(nullptr);
    op->endRequest(finish);
    EXPECT_TRUE(finish.ended());
    EXPECT_EQ(finish.result().code, 0);
}

TEST(RestoreDeserializerOperatorTest, TheParameterRecordRoundTripsAndAnIncompleteOneReadsAsZero) {
    QXARestoreDeserializerOperator op;
    auto full = std::make_shared<QXL::QXLRestoreDeserializerParams>();
    full->backupId = std::string(kEid) + "/2026-12-17T10:00:00";
    ASSERT_TRUE(full->targetEid.fromString(kOtherEid));
    full->options = std::make_shared<QXL::QXLRestoreOptions>();
    full->options->force = true;
    QXL::QXLMessageTree written;
    QXL::QXLTreeIterator out = written.getIterator();
    ASSERT_EQ(op.serializeParams(full, out), 0);

    struct Case {
        const char* name;
        QXL::QXLMessageTree message;
        std::string backupId;
        std::string target;  // "" when none
        int force;           // -1: no options
    };
    // These two messages are filled by hand instead of through serializeParams. The expected
    // values show which field each number carries: 9122 the backup id and 9151 the target.
    // Renumbering a field on both the writing and the reading side would still round-trip in the
    // first case, but fail here.
    QXL::QXLMessageTree target_only;
    target_only.getIterator().putValue(std::string(kOtherEid), 9151);
    QXL::QXLMessageTree bad_target;
    bad_target.getIterator().putValue(std::string("backup"), 9122);
    bad_target.getIterator().putValue(std::string("not an eid"), 9151);
    const Case cases[] = {
        {.name = "full", .message = written, .backupId = full->backupId, .target = kOtherEid, .force = 1},
        {.name = "empty", .message = {}, .backupId = "", .target = "", .force = -1},
        {.name = "no backup id", .message = target_only, .backupId = "", .target = kOtherEid, .force = -1},
        {.name = "target not an EID", .message = bad_target, .backupId = "backup", .target = "", .force = -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto read = op.newParams();
        QXL::QXLMessageTree message = c.message;
        QXL::QXLTreeIterator in = message.getIterator();
        // Success is expected for every case: a missing field, or a target that does not parse,
        // leaves its default and is not an error of the record.
        ASSERT_EQ(op.deserializeParams(in, read), 0);
        auto* typed = dynamic_cast<QXL::QXLRestoreDeserializerParams*>(read.get());
        ASSERT_NE(typed, nullptr);
        EXPECT_EQ(typed->backupId, c.backupId);
        EXPECT_EQ(typed->targetEid.isNull() ? std::string() : typed->targetEid.toString(), c.target);
        // Folds two questions into one number: 1 is options with force set, 0 would be options
        // without force, and -1 is no options at all.
        EXPECT_EQ(typed->options ? int(typed->options->force) : -1, c.force);
    }

    // A record of another operator's type must be refused in both directions, not reinterpreted.
    auto other = std::make_shared<QXL::QXLRestoreSerializerParams>();
    QXL::QXLTreeIterator cursor = written.getIterator();
    EXPECT_EQ(op.serializeParams(other, cursor), -1);
    EXPECT_EQ(op.deserializeParams(cursor, other), -1);
}

class RestoreDeserializerRequestTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // $VEID is written literally; the settings keep it as a variable for the container number,
        // while the platform's temporary path is filled in now.
        std::ofstream(ContainerPlatform::NodeSettingsPath(), std::ios::trunc)
            << "TEMPLATE=\"" << platform_.Path() << "/template\"\nVE_PRIVATE=\"" << platform_.Path()
            << "/private/$VEID\"\nVE_ROOT=\"" << platform_.Path() << "/root/$VEID\"\n";
        private101_ = platform_.AddContainer(101, ContainerPlatform::kStatusDown, 4);
        // The live area gets only old.txt and the archive only new.txt, so the tests can tell from
        // the two names whether the container was replaced or left alone.
        Write(private101_ + "/fs/root/old.txt", "before");
        Write(private101_ + "/ve.conf", "NAME=\"ct101\"\n");
        // The archive holds the private area under its full path, because TreeEngine copies the
        // archive's root into the destination. For an area /p/private/101 the file lies at
        // ARCHIVE/p/private/101/fs/root/new.txt.
        Write(archive_.Path() + private101_ + "/fs/root/new.txt", "restored");
        Write(archive_.Path() + private101_ + "/ve.conf",
              "NAME=\"ct101\"\nVE_PRIVATE=\"" + platform_.Path() + "/private/$VEID\"\nVE_ROOT=\"" +
                  platform_.Path() + "/root/$VEID\"\n");
        QXL::QXLRestoreDeserializerParams params;
        params.backupId = std::string(kEid) + "/2026-12-17T10:00:00";
        QXL::QXLTreeIterator cursor = params_.getIterator();
        ASSERT_EQ(QXL::QXLRestoreDeserializerParams::Writer().write(cursor, params), 0);
        // The factory captures this and reads archive_ when an engine is made, so it must not be
        // called after the fixture is gone.
        op_.setEngineFactory([this] { return std::make_shared<TreeEngine>(archive_.Path()); });
    }

    // Loads the record anew at each call, so it shows the state at that moment. It uses EXPECT
    // because ASSERT cannot be used in a function that returns a value.
    int Status(unsigned veid) const {
        ContainerPlatform::ContainerRecord record;
        std::string error;
        EXPECT_EQ(ContainerPlatform::LoadContainer(veid, &record, &error), 0) << error;
        return record.status;
    }
    // Looks at the direct children of the private folder for a name containing "-tmp", such as the
    // folder an unpacking leaves beside the live area until the restore is finished or undone.
    bool TemporaryFolderLeft() const {
        for (const auto& entry : fs::directory_iterator(platform_ / "private")) {
            if (entry.path().filename().string().find("-tmp") != std::string::npos)
                return true;
        }
        return false;
    }

    // initRestore's message: the node data block under 1307 and the
    // metadata under "metadata", each only when asked for.
    QXL::QXLMessageTree Blocks(bool data, bool metadata, int backend = 0) const {
        QXL::QXLMessageTree message;
        QXL::QXLTreeIterator cursor = message.getIterator();
        if (data) {
            // Both blocks are built with 1307; what keeps them apart in the message is the last
            // argument of putObj, 0 here and "metadata" below.
            QXL::QXLAnyData block(1307);
            QXL::QXLTreeIterator fill = block.getIterator();
            fill.putValue(101LL, 1002);
            fill.putValue(4, 1223);
            fill.putValue(backend, 1771);
            // Private area and configuration path are those of the existing container 101, which
            // makes this a restore over a live container and not the creation of a new one.
            fill.putValue(private101_, 1550);
            fill.putValue(std::string("/template"), 1226);
            fill.putValue(private101_ + "/ve.conf", 1185);
            EXPECT_EQ(QXL::putObj(cursor, block, 0), 0);
        }
        if (metadata) {
            QXL::QXLAnyData block(1307);
            QXL::QXLTreeIterator fill = block.getIterator();
            QXL::QXLEnv env;
            QXL::QXLEID eid;
            EXPECT_TRUE(eid.fromString(kEid));
            env.setEID(eid);
            env.setVirtualConfig(QXA::QXAEnvConfig::fromValues(101, {{"NAME", "ct101"}, {"VE_PRIVATE", private101_}}));
            EXPECT_EQ(QXL::putObj(fill, env, QXA::envtags::kEnvItem), 0);
            EXPECT_EQ(QXA::Jqr91::writeIncludeList(fill, {}), 0);
            EXPECT_EQ(QXL::putObj(cursor, block, "metadata"), 0);
        }
        return message;
    }
    bool Locked() const {
        // A null serializer passes through dynamic_cast as null, so this is simply false before
        // initRestore and after the request's end.
        auto* whole = dynamic_cast<QXA::Jqr91::QXARestoreDeserializerLocalLinuxPrototype*>(op_.getSerializer());
        return whole != nullptr && whole->envLocked();
    }

    // Members are destroyed in reverse order: op_ goes before archive_ and platform_, so an
    // operator that still has work to undo finds the platform and the archive in place.
    test::FakePlatformRoot platform_{QX_PLATFORM_FAKE_PATH};
    test::TempDir archive_{"qx_operator_archive"};
    std::string private101_;
    QXARestoreDeserializerOperator op_;
    QXL::QXLMessageTree params_;
};

TEST_F(RestoreDeserializerRequestTest, MissingArgumentsReachNoPrototype) {
    struct Case {
        const char* name;
        bool data;
        bool metadata;
    };
    for (const Case& c : {Case{"neither", false, false}, Case{"no metadata", true, false},
                          Case{"no data block", false, true}}) {
        SCOPED_TRACE(c.name);
        const auto call = Send(op_, "initRestore", params_, Blocks(c.data, c.metadata));
        EXPECT_EQ(call->request.result().code, QXL::kErrorParamRequired);
        EXPECT_EQ(call->request.result().text, "param required");
        // The missing progress text shows that the refusal comes before the restore starts, and
        // the lock check below that the container was not touched.
        EXPECT_FALSE(call->Reported("Initializing restore operation"));
        EXPECT_FALSE(Locked());
    }
    // No data channel: the command is not answered and nothing unpacks.
    const auto unchannelled = Send(op_, "restorePrivate", params_);
    EXPECT_FALSE(unchannelled->request.ended());
    EXPECT_FALSE(unchannelled->Reported("Restoring private area"));
    // Covers all the calls above: none of the refused commands may have run a platform tool.
    EXPECT_TRUE(platform_.LogLines().empty());
}

TEST_F(RestoreDeserializerRequestTest, TheAgentsOrderRestoresTheContainerAndItsEndLetsItGo) {
    const auto init = Send(op_, "initRestore", params_, Blocks(true, true));
    ASSERT_EQ(init->request.result().code, 0) << QXL::getErrorMessage();
    EXPECT_TRUE(init->Reported("Initializing restore operation"));
    EXPECT_TRUE(Locked());
    // The only step that needs the channel; the other two are sent without one.
    const auto unpack = Send(op_, "restorePrivate", params_, {}, true);
    ASSERT_EQ(unpack->request.result().code, 0) << QXL::getErrorMessage();
    const auto finalize = Send(op_, "finalizeRestore", params_);
    ASSERT_EQ(finalize->request.result().code, 0) << QXL::getErrorMessage();
    EXPECT_EQ(Read(private101_ + "/fs/root/new.txt"), "restored");
    // The restored tree replaces the old area and is not merged into it, so a file absent from the
    // archive has to disappear.
    EXPECT_FALSE(fs::exists(private101_ + "/fs/root/old.txt"));
    const auto finish = Finish(op_);
    EXPECT_TRUE(finish->request.ended());
    EXPECT_EQ(finish->request.result().code, 0);
    EXPECT_EQ(op_.getSerializer(), nullptr);
    // Takes the container's lock from outside the operator, which shows that the end of the
    // request gave it up.
    QXA::QXAEnvLock probe(101, 16);
    EXPECT_EQ(probe.lock(), 0) << QXL::getErrorMessage();
}

// A cancel that comes after the unpacking ended still stops the restore:
// finalizeRestore refuses, and the end of the request leaves the container
// as it was.
TEST_F(RestoreDeserializerRequestTest, ARequestCancelledAfterTheUnpackingIsNotFinalized) {
    const auto init = Send(op_, "initRestore", params_, Blocks(true, true));
    ASSERT_EQ(init->request.result().code, 0) << QXL::getErrorMessage();
    const auto unpack = Send(op_, "restorePrivate", params_, {}, true);
    ASSERT_EQ(unpack->request.result().code, 0) << QXL::getErrorMessage();
    // Only this request's context is cancelled; the two before it ran to their end, so the refusal
    // must come from finalizeRestore itself.
    const auto finalize = Send(op_, "finalizeRestore", params_, {}, false, true);
    EXPECT_EQ(finalize->request.result().code, QXL::kErrorCancelled);
    EXPECT_STREQ(QXL::getErrorMessage(), "The request was cancelled");
    const auto finish = Finish(op_);
    // The end reports 0 although the command before it failed: undoing the restore succeeded, and
    // the earlier error belongs to its own request.
    EXPECT_EQ(finish->request.result().code, 0);
    EXPECT_EQ(Read(private101_ + "/fs/root/old.txt"), "before");
    EXPECT_FALSE(fs::exists(private101_ + "/fs/root/new.txt"));
    EXPECT_FALSE(TemporaryFolderLeft());
    QXA::QXAEnvLock probe(101, 16);
    EXPECT_EQ(probe.lock(), 0) << QXL::getErrorMessage();
}

TEST_F(RestoreDeserializerRequestTest, TheEndAfterARefusedInitRestoreLetsTheContainerGo) {
    // Back-end 1 is refused after every check: the container is locked then.
    const auto init = Send(op_, "initRestore", params_, Blocks(true, true, 1));
    EXPECT_EQ(init->request.result().code, -1);
    // A failed initRestore does not unlock by itself. The operator keeps the prototype and its
    // lock until endRequest, which is why the agent has to send the end after a refusal too.
    EXPECT_TRUE(Locked());
    const auto finish = Finish(op_);
    EXPECT_TRUE(finish->request.ended());
    EXPECT_EQ(finish->request.result().code, 0);
    EXPECT_EQ(op_.getSerializer(), nullptr);
    QXA::QXAEnvLock probe(101, 16);
    EXPECT_EQ(probe.lock(), 0) << QXL::getErrorMessage();
    EXPECT_EQ(Read(private101_ + "/fs/root/old.txt"), "before");
}

TEST_F(RestoreDeserializerRequestTest, AnOperatorReleasedBeforeTheRequestsEndFinishesItsPrototype) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "a mounted container of the stand-in is a real bind mount, which needs root";
    QXL::HWExec runner;
    QXL::ExecutionArgs mount;
    for (const char* word : {"/usr/sbin/qxctl", "mount", "101"})
        mount.push_back(word, false);
    ASSERT_EQ(runner.execWithError(mount, 0, 10000), 0) << runner.getOutput(QXL::GenExec::kStderr);
    {
        // The haul control goes after the unpacking: no finalizeRestore, no
        // finish.
        QXARestoreDeserializerOperator op;
        op.setEngineFactory([this] { return std::make_shared<TreeEngine>(archive_.Path()); });
        const auto init = Send(op, "initRestore", params_, Blocks(true, true));
        ASSERT_EQ(init->request.result().code, 0) << QXL::getErrorMessage();
        // The container was mounted just above, so initRestore must have unmounted it, and whoever
        // abandons the restore has to mount it again.
        EXPECT_EQ(Status(101), ContainerPlatform::kStatusDown);
        const auto unpack = Send(op, "restorePrivate", params_, {}, true);
        ASSERT_EQ(unpack->request.result().code, 0) << QXL::getErrorMessage();
        // The unpacked files wait in a temporary folder; without finalizeRestore they never take
        // the place of the live area.
        EXPECT_TRUE(TemporaryFolderLeft());
    }
    // The destructor alone has to do what endRequest would: mount the container again, release the
    // lock and remove the temporary folder, with the old files untouched.
    EXPECT_EQ(Status(101), ContainerPlatform::kStatusMounted);
    QXA::QXAEnvLock probe(101, 16);
    EXPECT_EQ(probe.lock(), 0) << QXL::getErrorMessage();
    EXPECT_EQ(Read(private101_ + "/fs/root/old.txt"), "before");
    EXPECT_FALSE(TemporaryFolderLeft());
}

}  // namespace
