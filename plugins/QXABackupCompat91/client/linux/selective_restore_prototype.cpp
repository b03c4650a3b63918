// The selective restore's start and end: initRestore (parameters, settings,
// target, lock, container state, bind mount) and finish.
#include "plugins/QXABackupCompat91/client/linux/selective_restore_prototype.h"


#include "platform/agent/fs_utils.h"
#include "platform/agent/last_error.h"
#include "platform/container/manager/env_manager.h"
#include "platform/container/runner/exec.h"
#include "plugins/QXABackupCompat91/client/linux/container_blocks.h"
#include "plugins/QXABackupCompat91/errors/bridge_log.h"

namespace QXA::Jqr91 {
namespace {

constexpr int kSelectiveToolTimeoutMs = 80000;
constexpr int kSelectiveNoSettings = 402;
// The container root as the backup recorded it (private area, "/fs" from
// layout 4 on, "/root").
constexpr int kSelectiveBackupRoot = 1549;
constexpr std::size_t kSelectiveMaxRootBytes = 4096;

}  // namespace

QXASelectiveRestoreDeserializerLocalLinuxPrototype::QXASelectiveRestoreDeserializerLocalLinuxPrototype(
    QXL::QXLAccessProviderSP access)
    : QXARestoreDeserializerBaseLocalLinuxPrototype(access) {
    QXA_LOGGER(__PRETTY_FUNCTION__).put(4, "Calling [%s]", "QXASelectiveRestoreDeserializerLocalLinuxPrototype");
}

QXASelectiveRestoreDeserializerLocalLinuxPrototype::~QXASelectiveRestoreDeserializerLocalLinuxPrototype() {
    QXA_LOGGER(__PRETTY_FUNCTION__).put(4, "Calling [%s]", "~QXASelectiveRestoreDeserializerLocalLinuxPrototype");
    // The bind mount goes first; a container the tool mounted stays mounted
    // without finish, as the agent's own tools expect.
    m_bindMount.reset();
}

void QXASelectiveRestoreDeserializerLocalLinuxPrototype::setRequest(QXL::QXLRequestLocal* request) {
    // The restore base binds the agent's in-process base as well.
    QXARestoreDeserializerBaseLocalLinuxPrototype::setRequest(request);
}

void QXASelectiveRestoreDeserializerLocalLinuxPrototype::bindRequest() {
    // The operator binds the request through the haul base; the restore base
    // ends its own commands (finish) on the same one.
    QXARestoreDeserializerBaseLocalLinuxPrototype::setRequest(&requestLocal());
}

bool QXASelectiveRestoreDeserializerLocalLinuxPrototype::cancelled() {
    return requestLocal().getContextLocal().isCancelled();
}

int QXASelectiveRestoreDeserializerLocalLinuxPrototype::runCtl(const char* action, bool with_output,
                                                               std::string* output, std::string* error_output) {
    QXL::HWExec runner;
    QXL::ExecutionArgs args;
    args.push_back("/usr/sbin/qxctl", false);
    args.push_back("--skiplock", false);
    args.push_back(action, false);
    args.push_back(std::to_string(m_veid));
    const int status = with_output ? runner.execWithOutputError(args, 0, kSelectiveToolTimeoutMs)
                                   : runner.execWithError(args, 0, kSelectiveToolTimeoutMs);
    if (output != nullptr) {
        *output = runner.getOutput(QXL::GenExec::kStdout);
    }
    if (error_output != nullptr) {
        *error_output = runner.getOutput(QXL::GenExec::kStderr);
    }
    return status;
}

int QXASelectiveRestoreDeserializerLocalLinuxPrototype::initRestore(const QXL::QXLAnyData& data) {
    const auto log = QXA_LOGGER(__PRETTY_FUNCTION__);
    bindRequest();
    beginCommand("initRestore");
    log.put(4, "[%s] Initializing restore", __func__);
    requestLocal().getContextLocal().freportProgress("%s", "Initializing Selective Restore operation");
    m_ready = false;
    const int code = initSteps(data);
    if (code != 0) {
        log.put(4, "[%s] %s", __func__, QXL::getErrorMessage());
    } else {
        m_ready = true;
    }
    return endCommand(code);
}

int QXASelectiveRestoreDeserializerLocalLinuxPrototype::initSteps(const QXL::QXLAnyData& data) {
    const auto log = QXA_LOGGER(__PRETTY_FUNCTION__);
    m_params = std::dynamic_pointer_cast<QXL::QXLSelectiveRestoreDeserializerParams>(params());
    if (!m_params || m_params->paths.empty()) {
        QXL::setErrorMessage("Invalid restore parameters");
        return -1;
    }
    // Every path is checked before anything is locked or mounted.
    std::vector<std::string> paths;
    for (const std::string& requested : m_params->paths) {
        std::string path;
        if (!CanonicalContainerPath(requested, &path)) {
            QXL::setErrorMessage("Invalid restore parameters: an empty path");
            return -1;
        }
        paths.push_back(std::move(path));
    }
    m_paths = std::move(paths);
    if (!m_params->options) {
        log.put(4, "[%s] Using default options", __func__);
        m_params->options = std::make_shared<QXL::QXLSelectiveRestoreOptions>();
    }

    std::shared_ptr<ContainerPlatform::NodeSettings> settings;
    if (QXAEnvMLocal().getVtSettings(&settings) != 0 || !settings) {
        log.put(1, "[%s] envm.getVtSettings failed", __func__);
        QXL::setErrorMessage("Can't get Quarvane configuration");
        return kSelectiveNoSettings;
    }
    if (settings->template_dir.empty()) {
        log.put(1, "[%s] Invalid template directory", __func__);
        QXL::setErrorMessage("Can't determine template path.");
        return kSelectiveNoSettings;
    }
    m_templateDir = settings->template_dir;

    static_cast<void>(initSerializerData(data));  // always 0; bad values fail determineVEParams
    if (determineVEParams(m_params->backupId) != 0) {
        return -1;
    }
    std::string recorded;
    QXL::QXLTreeIterator cursor = m_serializerData.getIterator();
    // The container's backup writes the root as bytes; a text one is taken too.
    if (getBlockText(cursor, kSelectiveBackupRoot, recorded) != 0 || recorded.empty() ||
        recorded.size() > kSelectiveMaxRootBytes || recorded.find('\0') != std::string::npos) {
        QXL::setErrorMessage("Broken backup data");
        return -1;
    }
    // Only an archive path: canonised so that the lookups below stay in it.
    m_backupRoot = QXL::canonizePath("/" + recorded);

    if (lockEnv() != 0 || checkVEState() != 0) {
        return -1;
    }
    std::string root;
    if (m_config.getVERoot(root) != 0 || root.empty() || !QXL::fentryExists(root, 0)) {
        QXL::setErrorMessage("Can't find VE root");
        return -1;
    }
    m_bindMount = std::make_shared<BindMountHolder>();  // an earlier holder unmounts
    if (m_bindMount->mount(root) != 0) {
        return -1;
    }
    m_veRoot = root + "/";
    return 0;
}

int QXASelectiveRestoreDeserializerLocalLinuxPrototype::checkVEState() {
    const auto log = QXA_LOGGER(__PRETTY_FUNCTION__);
    log.put(4, "Calling [%s]", __func__);
    std::string output;
    std::string error;
    if (runCtl("status", true, &output, &error) != 0) {
        QXL::setErrorMessage("Unable determine VE state: %s", error.c_str());
        log.put(1, "[%s] Failed to get VE state: %s", __func__, error.c_str());
        return -1;
    }
    log.put(4, "[%s] VE state: %s", __func__, output.c_str());
    if (!StatusHasWord(output, "exist")) {
        QXL::setErrorMessage("VPS doesn't exist");
        return -1;
    }
    if (!StatusHasWord(output, "unmounted")) {
        return 0;  // mounted or running: left as it is
    }
    log.put(4, "[%s] VE is unmounted", __func__);
    // Set before the mount is tried: finish unmounts whatever the tool did.
    m_veMounted = true;
    if (runCtl("mount", false, nullptr, &error) != 0) {
        QXL::setErrorMessage("Unable to mount VE");
        log.put(1, "[%s] Failed to mount VE: %s", __func__, error.c_str());
        return -1;
    }
    return 0;
}

void QXASelectiveRestoreDeserializerLocalLinuxPrototype::restoreVEState() {
    const auto log = QXA_LOGGER(__PRETTY_FUNCTION__);
    log.put(4, "[%s] Restoring VE state", __func__);
    if (!m_veMounted) {
        return;
    }
    std::string error;
    if (runCtl("umount", false, nullptr, &error) != 0) {
        log.put(1, "[%s] Failed to umount VE: %s", __func__, error.c_str());
    }
}

int QXASelectiveRestoreDeserializerLocalLinuxPrototype::finish() {
    const auto log = QXA_LOGGER(__PRETTY_FUNCTION__);
    bindRequest();
    beginCommand("finish");
    log.put(4, "[%s] Finalizing restore", __func__);
    m_ready = false;
    m_bindMount.reset();
    m_veRoot.clear();
    restoreVEState();
    m_veMounted = false;
    const int code = QXARestoreDeserializerBaseLocalLinuxPrototype::finish();
    return endCommand(code);
}

}  // namespace QXA::Jqr91
