/*
 * Prepares and fills the temporary folder of a whole-container restore, up to the point where
 * nothing of the target's own files has been replaced yet. initRestore runs the checks in a fixed
 * order, cheapest first: block values, target number and name, lock, container state, templates.
 * Its results stay in members such as m_private, m_veidStr, m_tmpConfigPath and m_engine, which
 * restorePrivate and the finalizing methods read, so initRestore must succeed first. Failures
 * travel as a non-zero code plus the last-error text. The destructor repeats the undo steps for a
 * request that ended early.
 */
#include "plugins/QXABackupCompat91/client/linux/restore_deserializer_prototype.h"

#include <limits.h>
#include <stdlib.h>

#include <vector>

#include "platform/agent/fs_utils.h"
#include "platform/agent/last_error.h"
#include "platform/container/ctl/name_reservations.h"
#include "platform/container/ctl/qxctl.h"
#include "platform/container/manager/package_manager.h"
#include "platform/container/runner/exec.h"
#include "plugins/QXABackupCompat91/client/linux/backup_engine_linux_dravlin.h"
#include "plugins/QXABackupCompat91/client/linux/container_blocks.h"
#include "plugins/QXABackupCompat91/errors/bridge_log.h"

namespace QXA::Jqr91 {
namespace {

constexpr int kWholeToolTimeoutMs = 80000;
constexpr int kUnknownBackend = -6;
constexpr int kWholeBackendNotServed = 1;  // the back-end these operators do not serve
constexpr std::size_t kMaxRenames = 1000;

// An empty wanted version matches whatever version is installed: {"centos", ""} accepts centos 6
// and centos 7, while {"centos", "7"} accepts only version "7". Versions are compared as plain
// text, so "7" and "7.0" differ.
bool FindOSTemplate(const QXL::QXLPackage& package, const QXATemplate& wanted) {
    return package.name == wanted.name && (wanted.version.empty() || package.version == wanted.version);
}

bool FindAppTemplate(const QXL::QXLPackage& package, const QXATemplate& wanted, const QXATemplate& os) {
    return package.os_template == os.name && FindOSTemplate(package, wanted);
}

}  // namespace

// The UUID later becomes a folder name below "/vc/", so the allowed set leaves out "/" and ".":
// "../x" is refused at its first character, and "4f2a-09" passes. Position and number of the
// dashes are not checked, so this is a rule about path safety and not about UUID form.
bool IsSafeUuid(const std::string& uuid) {
    if (uuid.empty() || uuid.size() > 64) {
        return false;
    }
    for (const char c : uuid) {
        const bool hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
        if (!hex && c != '-') {
            return false;
        }
    }
    return true;
}

QXARestoreDeserializerLocalLinuxPrototype::QXARestoreDeserializerLocalLinuxPrototype(
    QXL::QXLAccessProviderSP access)
    : QXARestoreDeserializerBaseLocalLinuxPrototype(std::move(access)) {
    QXA_LOGGER(__PRETTY_FUNCTION__).put(4, "Calling [%s]", "QXARestoreDeserializerLocalLinuxPrototype");
}

QXARestoreDeserializerLocalLinuxPrototype::~QXARestoreDeserializerLocalLinuxPrototype() {
    QXA_LOGGER(__PRETTY_FUNCTION__).put(4, "Calling [%s]", "~QXARestoreDeserializerLocalLinuxPrototype");
    // A request that never reached finish still keeps its former private area.
    rollBack();
    releaseName();
    // After a rollBack that could not put the former private area or template cache back, the
    // temporary folder holds the remaining copy, so it is removed only when neither flag is still
    // set.
    if (m_succeeded || (!m_setAside && !m_cacheSetAside)) {
        static_cast<void>(removeTmpDir());  // always 0: a failure is logged
    }
}

// Clearing the name makes a second call do nothing, which matters because checkConflicts, finish
// and the destructor all call this. The release passes m_veid as well, the same pair the
// reservation was made with.
void QXARestoreDeserializerLocalLinuxPrototype::releaseName() {
    if (!m_reservedName.empty()) {
        ContainerPlatform::ReleaseContainerName(m_reservedName, static_cast<unsigned>(m_veid));
        m_reservedName.clear();
    }
}

int QXARestoreDeserializerLocalLinuxPrototype::runCtl(const char* action, std::string* error_output) {
    QXL::HWExec runner;
    QXL::ExecutionArgs args;
    args.push_back("/usr/sbin/qxctl", false);
    // Passed because this object already holds the container's lock while it runs the tool.
    args.push_back("--skiplock", false);
    args.push_back(action, true);
    args.push_back(m_veidStr);
    const int status = runner.execWithError(args, 0, kWholeToolTimeoutMs);
    // Callers that pass a null pointer get only the status; the others get the tool's error
    // stream, which is filled in on success too.
    if (error_output != nullptr) {
        *error_output = runner.getOutput(QXL::GenExec::kStderr);
    }
    return status;
}

// Collects the optional paths and the quota dump from the backup's blocks. An absent block is no
// error and leaves its member as it was; a present but unusable one ends the restore here, while
// the target is still untouched. Values quoted in error texts are cut to 256 characters, since
// they come from the backup and may be very long.
int QXARestoreDeserializerLocalLinuxPrototype::checkStoredValues(const QXL::QXLAnyData& data) {
    QXL::QXLAnyData copy = data;
    QXL::QXLTreeIterator cursor = copy.getIterator();
    std::string text;
    if (getBlockText(cursor, blocktags::kConfigPath, text) == 0) {
        if (!IsSafeHostPath(text) || text.size() > kMaxBlockPathBytes) {
            QXL::setErrorMessage("The backup's data is not usable: configuration path '%s'",
                                 text.substr(0, 256).c_str());
            return -1;
        }
        // Without this block the member stays empty, and initRestore then turns it into the bare
        // temporary folder. fixupConfig finds a folder where it needs a regular file and refuses,
        // unless the restore is forced.
        m_tmpConfigPath = text;  // joined to the temporary folder once it exists
    }
    if (getBlockText(cursor, blocktags::kDumpFile, text) == 0) {
        if (!IsSafeHostPath(text) || text.size() > kMaxBlockPathBytes) {
            QXL::setErrorMessage("The backup's data is not usable: dump file '%s'", text.substr(0, 256).c_str());
            return -1;
        }
        m_dumpFile = text;
    }
    if (getBlockText(cursor, blocktags::kQuota, text) == 0) {
        if (text.size() > kMaxQuotaBytes) {
            QXL::setErrorMessage("The backup's data is not usable: quota dump of %zu bytes", text.size());
            return -1;
        }
        m_quotaDump = text;
        // Kept apart from the text itself so that an empty dump that was present still differs
        // from a missing one, which finalizeRestore only logs.
        m_hasQuotaDump = true;
    }
    std::string uuid;
    // No UUID at all is accepted, because disposeFiles then simply leaves out the template cache.
    if (m_backedUpConfig.getUUID(uuid) == 0 && !uuid.empty() && !IsSafeUuid(uuid)) {
        QXL::setErrorMessage("The backup's data is not usable: container UUID '%s'", uuid.substr(0, 256).c_str());
        return -1;
    }
    return 0;
}

// Used when determineVEParams left m_private empty. The stored path is compared with what this
// node's own pattern yields, so the backup can pick between two known places but cannot name a new
// one. With a pattern of /srv/private/$VEID, target 105 and backed-up number 101, only
// /srv/private/105 and /srv/private/101 are accepted. An empty pattern accepts nothing.
int QXARestoreDeserializerLocalLinuxPrototype::takeBackedUpPrivate() {
    std::string stored;
    if (m_backedUpConfig.getVEPrivate(stored) != 0 || !IsSafeHostPath(stored)) {
        QXL::setErrorMessage("The backup's data is not usable: private area '%s'", stored.substr(0, 256).c_str());
        return -1;
    }
    // Only a private area this node would give the container: one of
    // "ve_private" for the target's or the backed-up number.
    const std::string pattern = m_vtSettings ? m_vtSettings->global("ve_private") : std::string();
    for (const int number : {m_veid, m_backedUpVeid}) {
        QXAEnvConfig probe(1);
        probe.setVEPrivateVar(pattern);
        probe.setVeid(static_cast<unsigned>(number));
        std::string expected;
        if (!pattern.empty() && probe.getVEPrivate(expected) == 0 && expected == stored) {
            m_private = stored;
            return 0;
        }
    }
    QXL::setErrorMessage("The backup's private area %s is not one of this node's private areas",
                         stored.substr(0, 256).c_str());
    return -1;
}

// Both sides go through realpath, so a symbolic link unpacked from the archive cannot lead a later
// move out of the temporary folder. A path that does not exist gives false, as does an unset
// temporary folder.
bool QXARestoreDeserializerLocalLinuxPrototype::beneathTmp(const std::string& path) const {
    char tmp[PATH_MAX];
    char resolved[PATH_MAX];
    if (m_tmpDir.empty() || ::realpath(m_tmpDir.c_str(), tmp) == nullptr ||
        ::realpath(path.c_str(), resolved) == nullptr) {
        return false;
    }
    // The closing slash keeps a sibling with the same beginning out: with /p/tmp1 as the folder,
    // /p/tmp12/x does not match "/p/tmp1/". It also means the folder itself does not count as
    // beneath itself.
    const std::string base = std::string(tmp) + "/";
    return std::string(resolved).compare(0, base.size(), base) == 0;
}

int QXARestoreDeserializerLocalLinuxPrototype::initRestore(const QXL::QXLAnyData& data,
                                                           const QXL::QXLAnyData& metadata) {
    const auto log = QXA_LOGGER(__PRETTY_FUNCTION__);
    if (m_request != nullptr) {
        m_request->beginCommand("initRestore");
        m_request->getContextLocal().freportProgress("%s", "Initializing restore operation");
    }
    log.put(4, "[%s] Initializing restore", __func__);
    // The work sits in a lambda so that each refusal can return at once and still pass the single
    // exit below, which logs the error and ends the request's command.
    const int result = [&]() -> int {
        if (!m_params) {
            QXL::setErrorMessage("Invalid deserializer params");
            return -1;
        }
        m_backupId = m_params->backupId;
        QXL::QXLAnyData meta = metadata;
        QXL::QXLTreeIterator cursor = meta.getIterator();
        QXL::QXLEnvList records;
        // Only the first record of the list is used. Unreadable metadata is not fatal here:
        // m_backedUpConfig stays at its default, and the steps that need a value from it decide
        // for themselves.
        if (QXL::QXLEnvListReader(blocktags::kEnvList).read(cursor, records) == 0 && !records.empty()) {
            m_backedUpConfig = records.front()->getVirtualConfig();
        } else {
            log.put(1, "Invalid metadata encountered for backup %s", m_backupId.c_str());
        }
        if (!m_params->options) {
            log.put(4, "[%s] Restoring with default options", __func__);
        } else {
            m_force = m_params->options->force;
            log.put(4, "[%s] Force = %d", __func__, m_force ? 1 : 0);
        }
        static_cast<void>(initSerializerData(data));  // always 0; bad values fail determineVEParams
        QXL::QXLAnyData block = data;
        // The iterator walks the local copy in block, which has to outlive it; the compression
        // value is read through it near the end.
        QXL::QXLTreeIterator values = block.getIterator();
        int backend = -1;
        if (values.getValue(backend, blocktags::kBackend) != 0 || backend < 0) {
            QXL::setErrorMessage("Backup was created using unknown backend");
            return kUnknownBackend;
        }
        m_backend = backend;
        // A backup with an include list holding at least one item covers only part of the
        // container, so it cannot rebuild the whole. An empty list counts as a full backup. Each
        // successful enter is paired with a leave.
        if (cursor.enterChild(blocktags::kIncludeList) == 0) {
            const bool partial = cursor.enterFirstItem(blocktags::kIncludeItem) == 0;
            if (partial) {
                cursor.leave();
            }
            cursor.leave();
            if (partial) {
                QXL::setErrorMessage(
                    "The entire VE cannot be restored because system files were excluded from this backup "
                    "during its creation.");
                return -1;
            }
        }
        if (checkStoredValues(data) != 0) {
            return -1;
        }
        // When m_badData is set, this check stands back and determineVEParams reports the failure
        // instead.
        if (m_backedUpPrivate.empty() && m_badData.empty()) {
            QXL::setErrorMessage("The backup's data is not usable: no private area");
            return -1;
        }
        if (determineVEParams(*m_params) != 0) {
            return -1;
        }
        // A private area already chosen by determineVEParams wins; the path stored in the metadata
        // is only the fallback.
        if (m_private.empty() && takeBackedUpPrivate() != 0) {
            return -1;
        }
        // Renaming is allowed when the caller named a target or forced the restore. Otherwise a
        // name already in use by another container ends the request.
        if (checkConflicts(!m_params->targetEid.isNull() || m_force) != 0) {
            return -1;
        }
        m_veidStr = std::to_string(m_veid);
        // The order matters and stops at the first failure. The lock comes before the container is
        // stopped, so no other operation can start it again in between. m_veidStr must be set
        // before this, because checkVEState puts it on the tool's command line.
        if (lockEnv() != 0 || checkVEState() != 0 || createTmpDir() != 0 || checkVETemplates() != 0) {
            return -1;
        }
        log.put(4, "[%s] Restoring using backend %d", __func__, m_backend);
        if (m_backend == kWholeBackendNotServed) {
            return -1;
        }
        m_engine = engineFactory_ ? engineFactory_() : std::make_shared<QXARestoreEngineLinuxDravlin>();
        if (!m_engine || m_engine->init() != 0) {
            QXL::setErrorMessage("Backend initialization failed");
            return -1;
        }
        // Both parts are absolute paths, so plain joining works: /p/tmp1 and /etc/x.conf give
        // /p/tmp1/etc/x.conf. It has to wait until createTmpDir has set the folder.
        m_tmpConfigPath = m_tmpDir + m_tmpConfigPath;
        int compression = 0;
        // A backup without this value is read with compression 0.
        if (values.getValue(compression, blocktags::kCompression) != 0) {
            compression = 0;
        }
        m_engine->setCompression(compression);
        return 0;
    }();
    if (result != 0) {
        log.put(4, "[%s] Failed: (%d) %s", __func__, result, QXL::getErrorMessage());
    }
    if (m_request != nullptr) {
        m_request->endCommand(QXL::QXLRequestErrorData(result, ""));
    }
    return result;
}

// Settles the container's name and refuses a backup whose layout is newer than the target's, such
// as layout 4 onto layout 3. The opposite case, 3 onto 4, passes here and is handled by
// convertLayout after the restore.
int QXARestoreDeserializerLocalLinuxPrototype::checkConflicts(bool renaming_allowed) {
    const auto log = QXA_LOGGER(__PRETTY_FUNCTION__);
    log.put(4, "[%s] Checking conflicts", __func__);
    std::string name;
    if (m_backedUpConfig.getName(name) == 0 && !name.empty()) {
        // A reservation from an earlier call is given up first, so that at most one name is held
        // at a time.
        releaseName();
        std::size_t stem = 0;
        for (std::size_t round = 1;; ++round) {
            // Looked up and reserved in one step: another restore running
            // now cannot choose the same name before this one writes it.
            const int holder = ContainerPlatform::ReserveContainerName(name, static_cast<unsigned>(m_veid));
            if (holder < 0) {
                m_reservedName = name;
                break;
            }
            if (!renaming_allowed || round > kMaxRenames) {
                QXL::setErrorMessage("Another Environment with name %s and veid %d already exists", name.c_str(),
                                     holder);
                log.put(1, "[%s] %s", __func__, QXL::getErrorMessage());
                return -1;
            }
            // Only the first clash adds the postfix; later ones replace the number behind it. If
            // "web" is taken, the tries are "web_Restored", "web_Restored2", "web_Restored3" and
            // so on. stem marks where the number starts, so digits do not pile up as in
            // "web_Restored23".
            if (round == 1) {
                name += m_restoredPostfix;
                stem = name.size();
            } else {
                name = name.substr(0, stem) + std::to_string(round);
            }
        }
        // fixupConfig later writes this name into the restored configuration as NAME.
        m_config.setName(name);
        log.put(4, "[%s] Setting environment name %s", __func__, name.c_str());
    }
    if (m_layout < m_backedUpLayout) {
        QXL::setErrorMessage("VE exists with uncompatable VE layout. Convert VE %d to new layout and try again",
                             m_veid);
        log.put(1, "[%s] %s existing layout %d, backed layout %d", __func__, name.c_str(), m_layout,
                m_backedUpLayout);
        return -1;
    }
    return 0;
}

// Reads the container's state from the tool's status line, remembers it in m_veState for
// restoreVEState, and brings the container down so that its private area can be moved.
int QXARestoreDeserializerLocalLinuxPrototype::checkVEState() {
    const auto log = QXA_LOGGER(__PRETTY_FUNCTION__);
    QXL::HWExec runner;
    QXL::ExecutionArgs status;
    status.push_back("/usr/sbin/qxctl", false);
    status.push_back("--skiplock", false);
    status.push_back("status", false);
    status.push_back(m_veidStr);
    if (runner.execWithOutputError(status, 0, kWholeToolTimeoutMs) != 0) {
        QXL::setErrorMessage("Unable determine VE state: %s", runner.getOutput(QXL::GenExec::kStderr).c_str());
        log.put(4, "[%s] %s", __func__, QXL::getErrorMessage());
        return -1;
    }
    const std::string line = runner.getOutput(QXL::GenExec::kStdout);
    log.put(4, "[%s] qxctl status returned '%s'", __func__, line.c_str());
    const char* action = nullptr;
    // The words are tested from most to least active. A line without "down" means running and
    // calls for "stop"; one with "down" but without "unmounted" means mounted and calls for
    // "umount"; one with both needs no action and leaves m_veState at kStateDown.
    if (!StatusHasWord(line, "down")) {
        m_veState = kStateRunning;
        log.put(4, "[%s] VE is running", __func__);
        action = "stop";
    } else if (!StatusHasWord(line, "unmounted")) {
        m_veState = kStateMounted;
        log.put(4, "[%s] VE is mounted", __func__);
        action = "umount";
    }
    if (action == nullptr) {
        return 0;
    }
    std::string error;
    if (runCtl(action, &error) != 0) {
        // The former state stays: finish has nothing to bring back.
        m_veState = kStateDown;
        QXL::setErrorMessage("Failed to umount VE: %s", error.c_str());
        log.put(1, "[%s] %s", __func__, QXL::getErrorMessage());
        return -1;
    }
    return 0;
}

int QXARestoreDeserializerLocalLinuxPrototype::checkVETemplates() {
    const auto log = QXA_LOGGER(__PRETTY_FUNCTION__);
    log.put(4, "[%s] Checking templates conflicts", __func__);
    QXATemplate os;
    // A backup that names no OS template has nothing to compare, so the check passes with only a
    // log entry.
    if (m_backedUpConfig.getOSTemplate(os) != 0 || os.name.empty()) {
        log.put(1, "[%s] Could not find ostemplate info in config", __func__);
        return 0;
    }
    QXL::QXLPackageList installed;
    if (QXAPkgMLocal().list(QXL::QXLEID::EID_INVALID, {}, installed, QXL::QXLPackageManagerListOptions{}) != 0) {
        QXL::setErrorMessage("Unable to get list of installed templates.");
        log.put(1, "[%s] %s", __func__, QXL::getErrorMessage());
        return -1;
    }
    const auto any = [&installed](const std::function<bool(const QXL::QXLPackage&)>& match) {
        for (const auto& package : installed) {
            if (package && match(*package)) {
                return true;
            }
        }
        return false;
    };
    if (!any([&os](const QXL::QXLPackage& p) { return FindOSTemplate(p, os); })) {
        QXL::setErrorMessage("Template %s is not installed.", os.toString().c_str());
        log.put(1, "[%s] %s", __func__, QXL::getErrorMessage());
        return -1;
    }
    std::vector<QXATemplate> apps;
    if (m_backedUpConfig.getAppTemplates(apps) != 0 || apps.empty()) {
        return 0;
    }
    log.put(4, "[%s] Checking application templates", __func__);
    for (const QXATemplate& app : apps) {
        if (!any([&](const QXL::QXLPackage& p) { return FindAppTemplate(p, app, os); }) &&
            !any([&](const QXL::QXLPackage& p) { return FindOSTemplate(p, app); })) {
            QXL::setErrorMessage("Application template %s is not installed.", app.toString().c_str());
            log.put(1, "[%s] %s", __func__, QXL::getErrorMessage());
            return -1;
        }
    }
    return 0;
}

// Unpacks the archive from the channel into the temporary folder; the container's own private area
// is not touched. An engine failure of whatever code is reported as -1.
int QXARestoreDeserializerLocalLinuxPrototype::restorePrivate(QXL::QXLChannelEndSP channel) {
    const auto log = QXA_LOGGER(__PRETTY_FUNCTION__);
    if (m_request != nullptr) {
        m_request->beginCommand("restorePrivate");
        m_request->getContextLocal().freportProgress("%s", "Restoring private area");
    }
    log.put(4, "[%s] Unpacking private", __func__);
    int result = 0;
    if (!m_engine) {
        result = -1;
    } else {
        m_quota = std::make_shared<QuotaHandler>(m_veid, m_backedUpLayout);
        // Started before the engine writes its first file. The handler stays in m_quota because
        // finalizeRestore loads the saved quota state through it and finish turns it off.
        static_cast<void>(m_quota->startQuota(m_tmpDir, m_backedUpPrivate));  // always 0
        m_engine->setDestination(m_tmpDir);
        int engine = m_engine->prepare(std::move(channel));
        if (engine == 0) {
            engine = m_engine->restore(m_request != nullptr ? m_request->context() : QXL::QXLRequestContextSP(),
                                       "Restoring private area");
        }
        if (engine != 0) {
            log.put(4, "[%s] Restore failed", __func__);
            result = -1;
        }
    }
    if (m_request != nullptr) {
        m_request->endCommand(QXL::QXLRequestErrorData(result, ""));
    }
    return result;
}

// This restore has no separate step for service files: the channel is ignored, and the command is
// still begun and ended so that the request sees a complete answer.
int QXARestoreDeserializerLocalLinuxPrototype::restoreServiceFiles(QXL::QXLChannelEndSP) {
    if (m_request != nullptr) {
        m_request->beginCommand("restoreServiceFiles");
        m_request->endCommand(QXL::QXLRequestErrorData(424, ""));
    }
    return 424;
}

}  // namespace QXA::Jqr91
