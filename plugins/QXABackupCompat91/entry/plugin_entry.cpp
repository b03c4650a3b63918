// The plug-in's start-up and shut-down, and the haul-control kit it carries.
#include "plugins/QXABackupCompat91/entry/plugin_entry.h"

#include <chrono>
#include <memory>

#include "common/event_log.h"
#include "da_api/da_startup.h"
#include "platform/agent/backup_control.h"
#include "platform/agent/logger.h"
#include "plugins/QXABackupCompat91/agent/QXLFunctionalityAgent/haul_kit.h"
#include "plugins/QXABackupCompat91/channel/transfer_registry.h"
#include "plugins/QXABackupCompat91/entry/event_sink.h"
#include "plugins/QXABackupCompat91/entry/local_prototypes.h"
#include "processor/gc/gc.h"
#include "resizer/kit/archive_seams.h"

namespace QXL {

template <>
QXLHaulControlFactory& QXLFunctionality<QXLHaulControlFactory>::kit() {
    static QXLHaulControlFactory m_kit;
    return m_kit;
}

}  // namespace QXL

namespace QXA::Jqr91 {

namespace {

// Set after a complete start-up, cleared after a complete shut-down. The
// agent calls the entry points on one thread, so a plain byte does.
bool started = false;

const std::string kServerFactoryName = "";
constexpr char kClientSystem[] = "linux";

constexpr unsigned kStartupFlags = DA_STARTUP_EV_DISK | DA_STARTUP_EV_SHOW;
constexpr unsigned long kCollectorTimeoutMs = 10000;
// How long shut-down waits for transfer threads once their channels are
// closed; a closed channel ends a thread's loop at once, so this is only a
// guard against a thread stuck elsewhere.
constexpr std::chrono::seconds kTransferWait{30};

// Built with the library's static objects, so the kit exists before any
// request can reach it.
const bool kit_built = (QXL::QXLFunctionality<QXL::QXLHaulControlFactory>::kit(), true);

QXL::QXLHaulControlFactory& Kit() {
    return QXL::QXLFunctionality<QXL::QXLHaulControlFactory>::kit();
}

QXL::Logger EntryLog(int line, const char* function) {
    return QXL::Log2("QXABackupCompat91", __FILE__, line, function, "");
}

template <class Prototype, class Multiplexer>
void RegisterPrototype(Multiplexer& multiplexer, const std::string& name) {
    using Handle = typename Multiplexer::LocalFactorySP::element_type;
    using HandleType = decltype(std::declval<Handle&>().createNew({}));
    // A taken name keeps the factory registered first; the result is not needed.
    if (multiplexer.registerLocalFactory(
            std::make_shared<QXL::QXLFunctionalFactoryLocalImpl<HandleType, Prototype>>(), name) != 0)
        EntryLog(__LINE__, __func__).put(4, "A prototype is registered already under [%s]", name.c_str());
}

void initServer() {
    QXL::initQXLBackupManagerLocal();
    RegisterPrototype<QXABackupDeserializerLocalPrototype>(Kit().getBackupDeserializerMultiplexer(),
                                                           kServerFactoryName);
    RegisterPrototype<QXARestoreSerializerLocalPrototype>(Kit().getRestoreSerializerMultiplexer(),
                                                          kServerFactoryName);
}

void finiServer() {
    Kit().getBackupDeserializerMultiplexer().unregisterLocalFactory(kServerFactoryName);
    Kit().getRestoreSerializerMultiplexer().unregisterLocalFactory(kServerFactoryName);
    QXL::finiQXLBackupManagerLocal();
}

void initClient() {
    EntryLog(__LINE__, __func__).put(4, "Initializing Quarvane backup library");
    setSnapshotTmpDir();
    const std::string name = clientFactoryName();
    RegisterPrototype<QXABackupSerializerLocalLinuxPrototype>(Kit().getBackupSerializerMultiplexer(),
                                                              name);
    RegisterPrototype<QXARestoreDeserializerLocalLinuxPrototype>(
        Kit().getRestoreDeserializerMultiplexer(), name);
    RegisterPrototype<QXASelectiveRestoreDeserializerLocalLinuxPrototype>(
        Kit().getSelectiveRestoreDeserializerMultiplexer(), name);
}

void finiClient() {
    EntryLog(__LINE__, __func__).put(4, "Finalizing Quarvane backup library");
    const std::string name = clientFactoryName();
    Kit().getBackupSerializerMultiplexer().unregisterLocalFactory(name);
    Kit().getRestoreDeserializerMultiplexer().unregisterLocalFactory(name);
    Kit().getSelectiveRestoreDeserializerMultiplexer().unregisterLocalFactory(name);
}

}  // namespace

std::string clientFactoryName() {
    return QXL::BackupControl::Name(QXA::QXAEnv::type, kClientSystem, 0).string();
}

extern "C" int initQXLPlugIn() {
    EntryLog(__LINE__, __func__).put(4, "Calling");
    if (started)
        return 0;
    (void)kit_built;
    // Transfers refused by an earlier shut-down are taken again.
    TransferRegistry::Process().Reopen();
    Processor::GC::Run(Processor::GC::CollectOnRequest, kCollectorTimeoutMs);
    DaEnableResizer();
    DaStartup(kStartupFlags);
    // Requests open partition-image archives (the lister, an image restore)
    // through the operations' seams, which the image layer fills.
    resizer::kit::RegisterImageArchiveSeams();
    Common::AddEventFuncW(dravlinEventSink());
    Common::SetTraceLevel(Common::EventDebug);
    initServer();
    QXL::initQXABackupManagerLocal();
    initClient();
    started = true;
    EntryLog(__LINE__, __func__).put(3, "Initialized DAAPI");
    return 0;
}

extern "C" int finiQXLPlugIn() {
    EntryLog(__LINE__, __func__).put(4, "Calling");
    if (!started)
        return 0;
    // Transfer threads run this library's code and use the engine: none may
    // be left when the engine is cleaned up and the library unloaded.
    if (!TransferRegistry::Process().Shutdown(kTransferWait)) {
        EntryLog(__LINE__, __func__)
            .put(1, "%d transfers did not end within %d s", TransferRegistry::Process().Live(),
                 static_cast<int>(kTransferWait.count()));
    }
    DaCleanup();
    resizer::kit::UnregisterImageArchiveSeams();
    finiClient();
    QXL::finiQXABackupManagerLocal();
    finiServer();
    started = false;
    return 0;
}

}  // namespace QXA::Jqr91
