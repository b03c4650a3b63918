/*
 * Binds a snapshot library context to one container, scans the live tree and the given subtrees,
 * and undoes its own mount when the object goes. freeze chooses the binding by the container's
 * state: a running one by its number, any other by its root folder, after mounting it if it is
 * down. The steps share the context, the container number and running_, which tells the destructor
 * whether an unmount is owed. A failing step ends freeze at once and leaves the context and any
 * mount to the destructor.
 */
#include "plugins/QXABackupCompat91/client/linux/container_snapshot.h"

#include <cstring>
#include <string>

#include "platform/container/registry/registry.h"
#include "platform/container/runner/exec.h"
#include "plugins/QXABackupCompat91/errors/bridge_log.h"

namespace QXA::Jqr91 {

namespace {

constexpr char kCtlProgram[] = "/usr/sbin/qxctl";
constexpr int kProgramTimeoutMs = 80000;

}  // namespace

QXSnapshot::QXSnapshot() : context_(qxsnap_new_context()) {
    static constexpr char kSignature[] = "QXA::Jqr91::QXSnapshot::QXSnapshot()";
    QXA_LOGGER(kSignature).put(4, "Calling [%s]", kSignature);
}

QXSnapshot::~QXSnapshot() {
    static constexpr char kSignature[] = "QXA::Jqr91::QXSnapshot::~QXSnapshot()";
    QXA_LOGGER(kSignature).put(4, "Calling [%s]", kSignature);
    if (context_ != nullptr)
        qxsnap_drop_context(context_);
    if (!running_) {
        // A failed unmount (logged by mountVE) keeps its mark, so that a
        // later backup or the node's next start tries it again; the
        // backup's outcome stands.
        mark_.Release(mountVE("umount") != 0);
    }
}

// Serves the mount in freeze and the unmount in the destructor. It works on veid_, so freeze
// stores the number before the first call.
int QXSnapshot::mountVE(const char* action) {
    static constexpr char kSignature[] = "int QXA::Jqr91::QXSnapshot::mountVE(const char*)";
    QXL::ExecutionArgs args;
    args.push_back(kCtlProgram, false);
    args.push_back("--skiplock", false);
    args.push_back(action, false);
    args.push_back(std::to_string(veid_));
    QXL::HWExec runner;
    if (runner.execWithError(args, 0, kProgramTimeoutMs) == 0)
        return 0;
    const std::string error = runner.getOutput(QXL::GenExec::kStderr);
    QXA_LOGGER(kSignature).put(1, "[%s] Failed to %s VE: %s", kSignature, action, error.c_str());
    return -1;
}

int QXSnapshot::freeze(const QXL::QXLEnv& env, const QXL::QXLStringList& paths) {
    static constexpr char kSignature[] =
        "int QXA::Jqr91::QXSnapshot::freeze(QXL::QXLEnvSP, const std::list<std::string>&)";
    const auto log = QXA_LOGGER(kSignature);
    log.put(4, "Calling [%s]", kSignature);
    if (context_ == nullptr)
        return kNoContext;
    const QXA::QXAEnvConfig config = env.getVirtualConfig();
    unsigned veid = 0;
    // Number 0 and numbers above the platform's limit are refused before veid_ is set, so neither
    // the library nor the program is given one.
    if (config.getVeid(veid) != 0 || veid == 0 || veid > ContainerPlatform::kMaxVeid) {
        log.put(3, "[%s] Failed to bind to ve, code %d", kSignature, -1);
        return kStepFailed;
    }
    veid_ = veid;
    const int number = static_cast<int>(veid_);
    if (env.getStatus().isRunning()) {
        if (const int code = qxsnap_bind_ve(number, context_); code != 0) {
            log.put(3, "[%s] Failed to bind to ve, code %d", kSignature, code);
            return kStepFailed;
        }
    } else {
        // The status is asked again, since a container that is not running may be down or still
        // mounted. Only a down one is mounted here.
        bool down = env.getStatus().isDown();
        if (!down) {
            // Mounted: by someone else, or for the snapshot of a backup
            // whose node was killed, which nobody else would undo.
            std::string why;
            switch (ContainerPlatform::UndoStaleSnapshotMount(veid_, &why)) {
                case ContainerPlatform::StaleMount::kUnmounted:
                    log.put(3, "[%s] VE %u was left mounted by an interrupted backup: unmounted", kSignature,
                            veid_);
                    down = true;
                    break;
                // After a failed undo down stays false, so the container is bound through its root
                // as it stands, and this object owes no unmount for it.
                case ContainerPlatform::StaleMount::kFailed:
                    log.put(1, "[%s] Failed to undo a stale mount of VE %u: %s", kSignature, veid_,
                            why.c_str());
                    break;
                case ContainerPlatform::StaleMount::kNone:
                case ContainerPlatform::StaleMount::kDropped:
                    break;
            }
        }
        if (down) {
            // The mark comes before the mount. If the process dies between the two steps, a mark
            // without a mount is left, not a mount that nobody can recognise as a backup's.
            if (const int taken = mark_.Take(veid_); taken != 0) {
                log.put(1, "[%s] Failed to mark the mount of VE %u: %s", kSignature, veid_, std::strerror(taken));
                return kMountFailed;
            }
            if (mountVE("mount") != 0) {
                // running_ is still true at this point, so the destructor would skip its own
                // release of the mark.
                mark_.Release();
                return kMountFailed;
            }
            // Set as soon as the mount stands, so that a failure in any later step still leads to
            // the unmount in the destructor.
            running_ = false;
        }
        std::string root;
        if (config.getVERoot(root) != 0 || root.empty()) {
            log.put(3, "[%s] Failed to bind to qxfs, code %d", kSignature, -1);
            return kStepFailed;
        }
        if (const int code = qxsnap_bind_qxfs(number, root.c_str(), context_); code != 0) {
            log.put(3, "[%s] Failed to bind to qxfs, code %d", kSignature, code);
            return kStepFailed;
        }
    }
    if (const int code = qxsnap_scan_live(context_); code != 0) {
        log.put(3, "[%s] qxsnap_scan_live failed, code %d", kSignature, code);
        return kStepFailed;
    }
    for (const std::string& path : paths) {
        if (const int code = qxsnap_scan_subtree(context_, path.c_str()); code != 0) {
            log.put(3, "qxsnap_scan_subtree failed on '%s', code %d", path.c_str(), code);
            return kStepFailed;
        }
    }
    if (const int code = qxsnap_scan_finish(context_); code != 0) {
        log.put(3, "[%s] qxsnap_scan_finish failed, code %d", kSignature, code);
        return kStepFailed;
    }
    // Set only after the last step, so frozenVeid answers 0 for a freeze that stopped halfway,
    // even though veid_ is already filled.
    frozen_ = true;
    return 0;
}

}  // namespace QXA::Jqr91
