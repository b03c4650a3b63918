// The plug-in's entry inside this process: start-up and shut-down, the
// snapshot folder, the event sink, the registration on the haul-control kit
// and in the operator registry, the operators' answers, and shut-down with a
// transfer still running.
#include <sys/socket.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <thread>

#include <pthread.h>

#include "da_api/da_startup.h"
#include "platform/agent/backup_control.h"
#include "platform/agent/error_tables.h"
#include "platform/agent/logger.h"
#include "platform/agent/operator_factory.h"
#include "platform/agent/request_local.h"
#include "platform/agent/socket_channel.h"
#include "platform/agent/storage_config.h"
#include "plugins/QXABackupCompat91/agent/QXLFunctionalityAgent/haul_kit.h"
#include "plugins/QXABackupCompat91/agent/QXLFunctionalityAgent/request_modificator.h"
#include "plugins/QXABackupCompat91/channel/transfer_registry.h"
#include "plugins/QXABackupCompat91/entry/event_sink.h"
#include "plugins/QXABackupCompat91/entry/plugin_entry.h"
#include "plugins/QXABackupCompat91/operators/backup_node_operators.h"
#include "plugins/QXABackupCompat91/operators/operator_factories.h"
#include "tests/support/temp_dir.h"

namespace {

using QXA::Jqr91::finiQXLPlugIn;
using QXA::Jqr91::initQXLPlugIn;

// The agent's log lines while it exists, at the given debug level.
class LogLines {
  public:
    // Keeps the earlier debug level for the destructor to put back, and installs a sink that
    // writes into this object through its captured pointer. Two of these must not overlap: the
    // destructor installs an empty sink, so an outer object would stop receiving lines once an
    // inner one ended.
    explicit LogLines(int level) : level_(QXL::debug_level.load()) {
        QXL::debug_level = level;
        QXL::setLogSink([this](int, const std::string& line) {
            std::lock_guard<std::mutex> hold(lock_);
            lines_.push_back(line);
        });
    }
    // The sink goes first, because it would otherwise write to lines_ through a pointer to an
    // object being destroyed.
    ~LogLines() {
        QXL::setLogSink({});
        QXL::debug_level = level_;
    }
    // Lines that end with the text.
    int Count(const std::string& text) const {
        std::lock_guard<std::mutex> hold(lock_);
        // Compares the tail of each line, so a caller need not know what the logger puts in front
        // of the message. The size test has to come first: for a line shorter than the text the
        // unsigned subtraction would wrap round to a huge position.
        return static_cast<int>(std::count_if(lines_.begin(), lines_.end(), [&](const std::string& line) {
            return line.size() >= text.size() && line.compare(line.size() - text.size(), text.size(), text) == 0;
        }));
    }
    // Hands out a copy made under the lock, so a test can walk through it while other threads
    // still log.
    std::vector<std::string> Lines() const {
        std::lock_guard<std::mutex> hold(lock_);
        return lines_;
    }

  private:
    int level_;
    mutable std::mutex lock_;
    std::vector<std::string> lines_;
};

QXL::QXLHaulControlFactory& Kit() {
    return QXL::QXLFunctionality<QXL::QXLHaulControlFactory>::kit();
}

// The five registrations: 2 under "", 3 under the container node's name.
int Registered() {
    const std::string client = QXA::Jqr91::clientFactoryName();
    // Each comparison counts as 0 or 1, so 5 means a complete registration and 0 a complete
    // removal, while a value between them shows one that stopped halfway.
    return (Kit().getBackupDeserializerMultiplexer().findLocalFactory("") != nullptr) +
           (Kit().getRestoreSerializerMultiplexer().findLocalFactory("") != nullptr) +
           (Kit().getBackupSerializerMultiplexer().findLocalFactory(client) != nullptr) +
           (Kit().getRestoreDeserializerMultiplexer().findLocalFactory(client) != nullptr) +
           (Kit().getSelectiveRestoreDeserializerMultiplexer().findLocalFactory(client) != nullptr);
}

TEST(PluginEntryTest, TwoStartUpsAndTwoShutDownsStartAndCleanTheEngineOnce) {
    LogLines log(4);
    EXPECT_EQ(finiQXLPlugIn(), 0);  // before any start-up
    // A shut-down with nothing to end still logs its call and answers 0.
    EXPECT_EQ(log.Count(": Calling"), 1);
    EXPECT_FALSE(DaIsStarted());

    EXPECT_EQ(initQXLPlugIn(), 0);
    EXPECT_TRUE(DaIsStarted());
    EXPECT_EQ(DaGetStartupFlags(), 0x1010u);
    EXPECT_EQ(Registered(), 5);
    EXPECT_EQ(QXL::backupManagersStarted(), 2);
    // The repeated start-up succeeds without repeating anything: both initialization messages stay
    // at one, and so do the registrations at five.
    EXPECT_EQ(initQXLPlugIn(), 0);
    EXPECT_EQ(log.Count("Initialized DAAPI"), 1);
    EXPECT_EQ(log.Count("Initializing Quarvane backup library"), 1);
    EXPECT_EQ(Registered(), 5);

    // Start-ups are not counted against shut-downs. This single call undoes both of the start-ups
    // above, engine, registrations and backup managers together.
    EXPECT_EQ(finiQXLPlugIn(), 0);
    EXPECT_FALSE(DaIsStarted());
    EXPECT_EQ(Registered(), 0);
    EXPECT_EQ(QXL::backupManagersStarted(), 0);
    EXPECT_EQ(finiQXLPlugIn(), 0);
    EXPECT_EQ(log.Count("Finalizing Quarvane backup library"), 1);
    // The first shut-down, two start-ups and two more shut-downs make 1 + 2 + 2 = 5 calls, each
    // logged even where it had nothing to do.
    EXPECT_EQ(log.Count(": Calling"), 5);

    // Started again after a complete shut-down.
    EXPECT_EQ(initQXLPlugIn(), 0);
    EXPECT_EQ(Registered(), 5);
    // The log object still holds the line of the first run, so the second real start of the engine
    // brings the count to 2.
    EXPECT_EQ(log.Count("Initialized DAAPI"), 2);
    EXPECT_EQ(finiQXLPlugIn(), 0);
}

TEST(PluginEntryTest, SnapshotFolderTable) {
    test::TempDir storage;
    // A row names what matters to it; the defaults stand for readable local storage and a variable
    // that was not set beforehand.
    struct Case {
        const char* name;
        std::optional<std::string> preset;  // the variable before; nullopt: unset
        int kind = QXL::DSLT_LOCAL;
        std::string path;
        bool unreadable = false;
        std::string expected;
        bool already_set = false;
    };
    // An empty value and an unset variable are separate rows on purpose: a variable set to ""
    // counts as set and must be kept, while an unset one is filled from the storage configuration
    // or with /qx/tmp.
    const Case cases[] = {
        {.name = "set to the empty string", .preset = "", .path = storage.Path(), .expected = "",
         .already_set = true},
        {.name = "set", .preset = "/elsewhere", .path = storage.Path(), .expected = "/elsewhere",
         .already_set = true},
        {.name = "SMB storage", .preset = std::nullopt, .kind = QXL::DSLT_SMB, .path = storage.Path(),
         .expected = "/qx/tmp"},
        {.name = "a storage kind neither local nor SMB", .preset = std::nullopt, .kind = 2,
         .path = storage.Path(), .expected = "/qx/tmp"},
        {.name = "unreadable configuration", .preset = std::nullopt, .path = storage.Path(),
         .unreadable = true, .expected = "/qx/tmp"},
        {.name = "missing local path", .preset = std::nullopt, .path = storage / "missing",
         .expected = "/qx/tmp"},
        {.name = "local path that is a file", .preset = std::nullopt, .path = "/proc/self/status",
         .expected = "/qx/tmp"},
        {.name = "existing local path", .preset = std::nullopt, .path = storage.Path(),
         .expected = storage.Path()},
    };
    // The storage configuration is static and outlives this test, so it is kept here and put back
    // after the loop for the tests that follow.
    QXL::QXLDSConfiguration saved;
    ASSERT_EQ(QXL::QXLBackupStorageMLocal().getStorageConfig(&saved), 0);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LogLines log(4);
        // Both branches are needed because the previous row leaves a value behind: setenv
        // overwrites it (last argument 1) and unsetenv removes it.
        if (c.preset)
            ::setenv("DRAVLIN_SNAPSHOT_TMP_DIR", c.preset->c_str(), 1);
        else
            ::unsetenv("DRAVLIN_SNAPSHOT_TMP_DIR");
        QXL::QXLDSConfiguration configuration;
        configuration.location.type = c.kind;
        configuration.location.path = c.path;
        QXL::QXLBackupStorageMLocal::setStorageConfig(configuration);
        // Written for each row, not just the unreadable one, since the flag would otherwise stay
        // on for the rows after it.
        QXL::QXLBackupStorageMLocal::setStorageConfigUnreadable(c.unreadable);

        QXA::Jqr91::setSnapshotTmpDir();

        const char* value = std::getenv("DRAVLIN_SNAPSHOT_TMP_DIR");
        // Must stop the test on null, as the next line compares the pointer's text with a
        // std::string and would read through it.
        ASSERT_NE(value, nullptr);
        EXPECT_EQ(value, c.expected);
        // Exactly one of the two messages may appear. For the SMB row "already set" is counted 0
        // times and "Set dravlin temporary directory to /qx/tmp" once; for a preset variable it is
        // the other way round.
        EXPECT_EQ(log.Count("DRAVLIN_SNAPSHOT_TMP_DIR already set"), c.already_set ? 1 : 0);
        EXPECT_EQ(log.Count("Set dravlin temporary directory to " + c.expected), c.already_set ? 0 : 1);
    }
    QXL::QXLBackupStorageMLocal::setStorageConfigUnreadable(false);
    QXL::QXLBackupStorageMLocal::setStorageConfig(saved);
    ::unsetenv("DRAVLIN_SNAPSHOT_TMP_DIR");
}

TEST(PluginEntryTest, EventSinkLogsFromDebugLevelFourWithTheTextAsUtf8) {
    const Common::EventSinkW sink = QXA::Jqr91::dravlinEventSink();
    {
        LogLines log(3);
        // One level below the limit even an error event leaves no line: the agent's debug level
        // decides, not the severity of the event.
        sink(Common::EventError, 7, 42, u"quiet", nullptr, 0);
        EXPECT_TRUE(log.Lines().empty());
    }
    {
        LogLines log(4);
        // A null text is allowed and drops the second line, so just the module and error numbers
        // are logged.
        sink(Common::EventDebug, 7, 42, nullptr, nullptr, 0);
        ASSERT_EQ(log.Lines().size(), 1u);
        EXPECT_EQ(log.Count("Dravlin reports: module 7, error 42"), 1);
    }
    {
        LogLines log(4);
        // The error code is printed in decimal: 0x4000d is 4 * 65536 + 13 = 262157.
        sink(Common::EventWarning, 3, 0x4000d, u"Zürich – \U0001F600", nullptr, 0);
        ASSERT_EQ(log.Lines().size(), 2u);
        EXPECT_EQ(log.Count("Dravlin reports: module 3, error 262157"), 1);
        // The last character lies outside the 16-bit range and arrives as a surrogate pair, which
        // must be joined before encoding to give the four bytes F0 9F 98 80. The dash becomes
        // three bytes and the u with two dots becomes two.
        EXPECT_EQ(log.Count("Dravlin says: Z\xC3\xBCrich \xE2\x80\x93 \xF0\x9F\x98\x80"), 1);
    }
}

// Every operator is registered and answers its own commands (none says
// "not built" any more); each has its own tests of what it answers.
TEST(PluginEntryTest, TheFiveOperatorsAreRegisteredAndNoneAnswersNotBuilt) {
    const std::vector<std::string> names = QXL::operatorFactoryNames();
    EXPECT_NE(std::find(names.begin(), names.end(), "qxlin_backup_serializer"), names.end());
    // These four are also created and called below; the backup serializer above is looked up by
    // name alone.
    for (const char* name : {"backup_deserializer", "restore_serializer", "qxlin_restore_deserializer",
                             "qxlin_selective_restore_deserializer"}) {
        SCOPED_TRACE(name);
        EXPECT_NE(std::find(names.begin(), names.end(), name), names.end());
        QXL::intrusive_ptr<QXL::QXLOpFactory> factory = QXL::findOperatorFactory(name);
        ASSERT_TRUE(factory);
        QXL::intrusive_ptr<QXL::QXLOperatorPrototype> op = factory->newOperator();
        ASSERT_TRUE(op);
        EXPECT_EQ(op->getID(), name);
        EXPECT_STREQ(op->getNamespace(), "");
        QXL::intrusive_ptr<QXL::QXLAccesserPrototype> accesser = factory->newAccesser(op);
        // The cast is unchecked, so it relies on newAccesser handing out a pool accesser for these
        // factories.
        auto* pool = static_cast<QXL::QXLAccesserPoolPrototype*>(accesser.get());
        EXPECT_EQ(pool->getOperator().get(), op.get());
        // Folds the three pool settings into one comparison: 10, 20 and 4 give 1000 + 200 + 4 =
        // 1204.
        EXPECT_EQ(pool->least() * 100 + pool->most() * 10 + pool->step(), 10 * 100 + 20 * 10 + 4);

        // Has to stop the test when the list is empty, because front() below needs at least one
        // command.
        ASSERT_FALSE(op->commands().empty());
        QXL::QXLRequestLocal known(nullptr);
        known.beginCommand(op->commands().front());
        op->call(op->commands().front(), known);
        // The command runs with no context and no parameters, so it may well fail; the one answer
        // ruled out is "not built".
        EXPECT_NE(known.result().code, QXL::kErrorNotBuilt);
        QXL::QXLRequestLocal unknown(nullptr);
        unknown.beginCommand("noSuchCommand");
        op->call("noSuchCommand", unknown);
        EXPECT_EQ(unknown.result().code, QXL::kErrorUnsupportedCommand);
        // No beginCommand here: an empty name reaching the operator directly must be answered like
        // an unknown one.
        QXL::QXLRequestLocal empty(nullptr);
        op->call("", empty);
        EXPECT_EQ(empty.result().code, QXL::kErrorUnsupportedCommand);
    }
    // A second factory under a taken name is refused and the first stays.
    QXL::intrusive_ptr<QXL::QXLOpFactory> first = QXL::findOperatorFactory("backup_deserializer");
    {
        QXL::intrusive_ptr<QXL::QXLOpFactory> second =
            QXL::newOperatorFactory<QXA::Jqr91::QXABackupDeserializerOperator, 10, 20, 4, true>(
                "backup_deserializer", "", 0);
        EXPECT_EQ(QXL::findOperatorFactory("backup_deserializer").get(), first.get());
    }
    // Checked again after the second pointer has gone out of scope, because letting go of the
    // refused factory must not take the first one's entry out of the registry.
    EXPECT_EQ(QXL::findOperatorFactory("backup_deserializer").get(), first.get());
}

// A transfer thread as the backup node's receiver runs one: it waits for the
// peer until its channel is closed, then leaves the registry.
TEST(PluginEntryTest, ShutDownClosesLiveTransfersAndWaitsForThemBeforeTheEngineGoes) {
    ASSERT_EQ(initQXLPlugIn(), 0);
    int sockets[2];
    // The peer end stays open and silent for the whole test. That keeps receive() waiting until
    // shut-down closes the channel; a peer closed early would end the transfer by itself and prove
    // nothing.
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sockets), 0);
    auto channel = std::make_shared<QXL::QXLSocketChannelEnd>(sockets[0]);
    QXL::QXLSocketChannelEnd peer(sockets[1]);
    auto& registry = QXA::Jqr91::TransferRegistry::Process();
    std::uint64_t ticket = 0;
    // Entered before the thread starts, so shut-down cannot overlook it, and the ticket is already
    // filled in when the thread needs it for Leave.
    ASSERT_TRUE(registry.Enter(channel, ticket));
    std::atomic<bool> engine_up_at_end{false};
    std::thread transfer([&] {
        std::unique_ptr<QXL::QXLMessage> message;
        while (channel->receive(message) == 0) {
        }
        // Must be read and stored before Leave. Once the transfer has left, shut-down may go on to
        // stop the engine and return, and this variable lives on the test's stack.
        engine_up_at_end = DaIsStarted();
        registry.Leave(ticket);
    });
    transfer.detach();  // as waitFinish leaves it

    EXPECT_EQ(finiQXLPlugIn(), 0);
    EXPECT_EQ(registry.Live(), 0);
    EXPECT_TRUE(engine_up_at_end) << "the engine was cleaned up under a running transfer";
    EXPECT_FALSE(DaIsStarted());
    // New transfers are refused until the next start-up.
    std::uint64_t refused = 0;
    EXPECT_FALSE(registry.Enter(channel, refused));
    ASSERT_EQ(initQXLPlugIn(), 0);
    ASSERT_TRUE(registry.Enter(channel, refused));
    // No thread stands behind this ticket, so it has to be given back here; the shut-down below
    // would otherwise wait for a transfer that nobody ends.
    registry.Leave(refused);
    EXPECT_EQ(finiQXLPlugIn(), 0);
}

// A thread handed to the registry still runs for a moment after it has left
// (its return); shut-down must wait for that too, or an unload would pull
// the code from under it.
struct LingeringTransfer {
    // Shared between the test and its thread. It lives on the test's stack, which is sound only as
    // long as Shutdown joins the thread before the test returns.
    QXL::QXLChannelEndSP channel;
    std::uint64_t ticket = 0;
    std::atomic<bool> wholly_ended{false};
};

void* LingeringTransferMain(void* argument) {
    auto* transfer = static_cast<LingeringTransfer*>(argument);
    std::unique_ptr<QXL::QXLMessage> message;
    while (transfer->channel->receive(message) == 0) {
    }
    QXA::Jqr91::TransferRegistry::Process().Leave(transfer->ticket);
    // The pause comes after Leave, so the registry already looks empty while the thread runs on. A
    // shut-down that waited just for the entries to go would return about 300 ms too early and
    // find wholly_ended still false.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    transfer->wholly_ended = true;
    return nullptr;
}

TEST(TransferRegistryTest, ShutDownJoinsHandedOverThreadsAfterTheyLeft) {
    auto& registry = QXA::Jqr91::TransferRegistry::Process();
    // A plug-in shut-down earlier in the same process leaves the registry closed, and Enter below
    // would then be refused.
    registry.Reopen();
    int sockets[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sockets), 0);
    QXL::QXLSocketChannelEnd peer(sockets[1]);
    LingeringTransfer transfer;
    transfer.channel = std::make_shared<QXL::QXLSocketChannelEnd>(sockets[0]);
    // The ticket must be in the struct before pthread_create, because the thread reads it from
    // there without further synchronization.
    ASSERT_TRUE(registry.Enter(transfer.channel, transfer.ticket));
    // A raw pthread handle, since that is what Adopt takes. After the hand-over the registry joins
    // it, so the test must neither join nor detach it.
    pthread_t thread;
    ASSERT_EQ(pthread_create(&thread, nullptr, &LingeringTransferMain, &transfer), 0);
    // As waitFinish does: the starter goes on without waiting.
    registry.Adopt(thread, transfer.ticket);

    // The 30 seconds leave ample room for the 300 ms the thread lingers.
    EXPECT_TRUE(registry.Shutdown(std::chrono::seconds(30)));
    EXPECT_TRUE(transfer.wholly_ended) << "shut-down returned while the thread still ran";
    registry.Reopen();
}

}  // namespace

namespace {

// The class passes itself as the template argument and returns itself from getThis, which lets the
// setters below be chained.
class RemoteClient : public QXL::QXLRequestModificatorImpl<RemoteClient> {
  public:
    RemoteClient* getThis() override { return this; }
};
class InProcessPrototype : public QXL::QXLRequestModificatorLocal<InProcessPrototype> {
  public:
    InProcessPrototype* getThis() override { return this; }
};

TEST(RequestModificatorTest, InProcessPrototypesIgnoreWhatOnlyRemoteCallsUse) {
    InProcessPrototype local;
    auto handler = std::make_shared<int>(1);
    // Ignored setters must still return the object, or the chain would break at session(). Of the
    // five calls only timeout and priority leave a trace in the context.
    EXPECT_EQ(local.session("s1")->timeout(30, true)->remote("node-2", true)->exclusive()->priority(5),
              &local);
    EXPECT_EQ(local.getContext().session, "");
    EXPECT_EQ(local.getContext().remote_target, "");
    EXPECT_FALSE(local.getContext().exclusive);
    EXPECT_EQ(local.getContext().timeout, 30);
    EXPECT_TRUE(local.getContext().timeout_set);
    EXPECT_EQ(local.getContext().priority, 5);
    // The handler is just a non-null pointer here. Each of the two calls sets both the mode and
    // the name, so sync() afterwards replaces what async() left.
    local.async(handler, "");
    EXPECT_FALSE(local.getContext().synchronous);
    EXPECT_EQ(local.getContext().call_name, "");
    local.sync(handler, "named");
    EXPECT_TRUE(local.getContext().synchronous);
    EXPECT_EQ(local.getContext().call_name, "named");
    EXPECT_EQ(local.beginTransaction(), 0);

    RemoteClient remote;
    // The same setters on the remote kind are all kept, which shows that the in-process class is
    // what drops them.
    remote.session("s1")->remote("node-2", true)->exclusive()->store()->log(true)->progress(true);
    EXPECT_EQ(remote.getContext().session, "s1");
    EXPECT_EQ(remote.getContext().remote_target, "node-2");
    EXPECT_TRUE(remote.getContext().remote && remote.getContext().exclusive && remote.getContext().store &&
                remote.getContext().log && remote.getContext().progress);
}

}  // namespace
