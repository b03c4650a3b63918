#include "plugins/QXABackupCompat91/client/linux/private_area_backup.h"

#include <memory>
#include <string>
#include <utility>

#include "platform/agent/error_tables.h"
#include "platform/agent/last_error.h"
#include "plugins/QXABackupCompat91/client/linux/container_snapshot.h"
#include "plugins/QXABackupCompat91/errors/bridge_log.h"

namespace QXA::Jqr91 {

namespace {

constexpr char kNotChecked[] = "The backup parameters were not checked";
constexpr char kBackingUp[] = "Backing up private area";

// The command's brackets and progress on the request being served, or
// nothing when the step is driven without one.
class Command {
  public:
    Command(QXL::QXLRequestLocal* request, const char* name)
        : request_(request),
          context_(request != nullptr ? request->context()
                                      : std::make_shared<QXL::QXLRequestContextPrototype>()) {
        if (request_ != nullptr)
            request_->beginCommand(name);
    }
    const QXL::QXLRequestContextSP& context() const { return context_; }
    void progress(const std::string& text) const { context_->freportProgress("%s", text.c_str()); }
    // Ends the command with result and an empty text (the agent's own text
    // for a cancel, so the haul control can tell it from a failure); answers
    // result.
    int end(int result) const {
        const char* text = result == QXL::kErrorCancelled ? QXL::QXLLibErrors.at(result) : "";
        if (request_ != nullptr)
            request_->endCommand(QXL::QXLRequestErrorData(result, text));
        return result;
    }

  private:
    QXL::QXLRequestLocal* request_;
    QXL::QXLRequestContextSP context_;
};

}  // namespace

const char* backupTypeText(int type) {
    switch (type) {
        case 0:
            return "full";
        case 1:
            return "incremental";
        case 2:
            return "differential";
        default:
            return "unknown";
    }
}

int setBackupType(QXL::QXLRequestLocal* request, QXABackupEngineLinux* engine, int type) {
    static constexpr char kSignature[] =
        "int QXA::Jqr91::QXABackupSerializerLocalLinuxPrototype::setBackupType(int)";
    const auto log = QXA_LOGGER(kSignature);
    log.put(4, "Calling [%s]", kSignature);
    const Command command(request, "setBackupType");
    log.put(4, "[%s] type = %d", kSignature, type);
    command.progress(std::string("Adjusting backup type (") + backupTypeText(type) + ")");
    // The agent sends this only after a successful parameter check; another
    // order must fail the request, not the process.
    if (engine == nullptr) {
        QXL::setErrorMessage("%s", kNotChecked);
        return command.end(-1);
    }
    engine->setIncremental(type);
    return command.end(0);
}

int backupPrivate(QXL::QXLRequestLocal* request, QXAPrivateAreaMembers members,
                  QXL::QXLChannelEndSP channel) {
    static constexpr char kSignature[] =
        "int QXA::Jqr91::QXABackupSerializerLocalLinuxPrototype::backupPrivate(QXL::QXLChannelEndSP)";
    const auto log = QXA_LOGGER(kSignature);
    log.put(4, "Calling [%s]", kSignature);
    const Command command(request, "backupPrivate");
    log.put(4, "[%s] Backing up private area", kSignature);
    command.progress("Preparing for backup operation");
    if (members.engine == nullptr || members.env == nullptr) {
        QXL::setErrorMessage("%s", kNotChecked);
        return command.end(-1);
    }
    // Held for the command: dropped early only when the engine works without
    // a snapshot, since then there is nothing frozen to keep.
    std::unique_ptr<QXSnapshot> snapshot;
    int result = 0;
    if (members.backend == 0 && members.snapshotPaths.isSpecified()) {
        snapshot = std::make_unique<QXSnapshot>();
        result = snapshot->freeze(*members.env, members.snapshotPaths.get());
    }
    if (result != 0) {
        result = kBackupWithoutSnapshot;
        members.snapshotPaths.specify(false);
    }
    // Only this backup's snapshot requests name the frozen container.
    members.engine->setSnapshotContainer(snapshot != nullptr ? snapshot->frozenVeid() : 0);
    const bool snapshotAllowed = members.snapshotPaths.isSpecified();
    const int prepared = members.engine->prepare(std::move(channel), snapshotAllowed);
    if (prepared != 0 && prepared != kBackupWithoutSnapshot)
        return command.end(prepared);
    if (prepared == kBackupWithoutSnapshot)
        result = kBackupWithoutSnapshot;

    if (result == kBackupWithoutSnapshot) {
        log.put(4, "[%s] Prepare completed without snapshot", kSignature);
        snapshot.reset();
        command.progress("Snapshots are not created, continuing backup...");
    } else if (snapshotAllowed) {
        // The engine reads its snapshot from here on, so a change of the live
        // private area cannot reach the archive.
        log.put(4, "[%s] Prepare successfull, snapshot done, releasing VE", kSignature);
        members.envLock.reset();
    } else {
        // No snapshot was asked for: the engine reads the live tree, so the
        // container stays locked until the request finishes.
        log.put(4, "[%s] Prepare completed, no snapshot requested, VE stays locked", kSignature);
    }
    command.progress(kBackingUp);
    const int backedUp = members.engine->backup(command.context(), kBackingUp);
    snapshot.reset();
    return command.end(backedUp);
}

}  // namespace QXA::Jqr91
