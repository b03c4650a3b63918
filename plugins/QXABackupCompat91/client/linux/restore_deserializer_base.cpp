/*
 * Turns a backup's node data and a restore request into a concrete target, then takes the locks
 * and the temporary folder for it. initSerializerData fills the backed-up values;
 * determineVEParams loads the node settings, picks the target through detectCustomVE or
 * detectBackedupVE, and settles the layout. The steps pass results on through members, so order
 * counts: lockEnv needs m_veid and m_eid, createTmpDir needs m_private, and getVEConfigPath needs
 * m_tmpDir for layouts from 4 up. Failing steps return a nonzero code; finish drops the container
 * lock.
 */
#include "plugins/QXABackupCompat91/client/linux/restore_deserializer_base.h"

#include <stdlib.h>

#include <cerrno>
#include <cstring>
#include <set>
#include <sstream>
#include <vector>

#include "platform/agent/fs_utils.h"
#include "platform/agent/last_error.h"
#include "platform/container/ctl/qxctl.h"
#include "platform/container/manager/env_manager.h"
#include "platform/container/platform_root.h"
#include "plugins/QXABackupCompat91/agent/QXLFunctionalityAgent/env_manager_agent.h"
#include "plugins/QXABackupCompat91/client/linux/container_blocks.h"
#include "plugins/QXABackupCompat91/errors/bridge_log.h"

namespace QXA::Jqr91 {
namespace {

constexpr int kNodeVeid = 1002;
constexpr int kNodeLayout = 1223;
constexpr int kNodeTemplatePath = 1226;
constexpr int kNodePrivate = 1550;
constexpr int kNoSettings = 402;

}  // namespace

// Gates both paths of the node data block and, again, the private area in createTmpDir.
// "/qx/private/101" passes; "/" is too short, and "/qx/../etc" differs from its canonical form. A
// NUL is refused because C calls would stop at it and use a shorter path than the one checked
// here.
bool IsSafeHostPath(const std::string& path) {
    // The canonical form has no "." or ".." component and no empty one.
    return path.size() > 1 && path[0] == '/' && path.find('\0') == std::string::npos &&
           QXL::canonizePath(path) == path;
}

// The base is built before the members, so it gets its copy of access before the move empties the
// parameter.
QXARestoreDeserializerBaseLocalLinuxPrototype::QXARestoreDeserializerBaseLocalLinuxPrototype(
    QXL::QXLAccessProviderSP access)
    : QXL::QXLHaulSerializerBaseLocalPrototype(access), m_access(std::move(access)) {
    QXA_LOGGER(__PRETTY_FUNCTION__).put(4, "Calling [%s]", __func__);
}

QXARestoreDeserializerBaseLocalLinuxPrototype::~QXARestoreDeserializerBaseLocalLinuxPrototype() = default;

// Values absent from the block leave their members at the defaults. A refused value is only noted
// in m_badData, and the refusal comes out later, when determineVEParams is called.
int QXARestoreDeserializerBaseLocalLinuxPrototype::initSerializerData(const QXL::QXLAnyData& block) {
    m_serializerData = block;
    QXL::QXLTreeIterator cursor = m_serializerData.getIterator();
    long long veid = 0;
    if (cursor.getValue(veid, kNodeVeid) == 0) {
        // Read as a long long so that the range is checked before the narrowing: 2147483648 is
        // refused here instead of wrapping into a negative int.
        if (veid > 0 && veid <= 0x7fffffff) {
            m_backedUpVeid = static_cast<int>(veid);
        } else {
            m_badData = "container number " + std::to_string(veid);
        }
    }
    std::string text;
    if (getBlockText(cursor, kNodePrivate, text) == 0) {
        if (IsSafeHostPath(text)) {
            m_backedUpPrivate = text;
        } else {
            // The text is cut to 256 bytes, so an oversized value from the block cannot swell the
            // error message and the log.
            m_badData = "private area '" + text.substr(0, 256) + "'";
        }
    }
    if (getBlockText(cursor, kNodeTemplatePath, text) == 0) {
        if (IsSafeHostPath(text)) {
            m_backedUpTemplatePath = text;
        } else {
            m_badData = "template area '" + text.substr(0, 256) + "'";
        }
    }
    int layout = 0;
    if (cursor.getValue(layout, kNodeLayout) == 0) {
        m_backedUpLayout = layout;
    }
    return 0;
}

int QXARestoreDeserializerBaseLocalLinuxPrototype::determineVEParams(
    const QXL::QXLRestoreDeserializerParams& params) {
    QXA_LOGGER(__PRETTY_FUNCTION__).put(4, "Calling [%s]", __func__);
    // Comes before any lookup: with a refused number or path, the conflict check and the choice of
    // private area would run on defaults instead of the backup's values.
    if (!m_badData.empty()) {
        QXL::setErrorMessage("The backup's data is not usable: %s", m_badData.c_str());
        QXA_LOGGER(__PRETTY_FUNCTION__).put(1, "[%s] %s", __func__, QXL::getErrorMessage());
        return -1;
    }
    // Must precede detectTarget, because resetPrivate takes the ve_private and ve_root patterns
    // from the settings loaded here.
    if (const int result = initQXConfig(); result != 0) {
        return result;
    }
    // Read before the target is detected, since assign consults it when another container holds
    // the number. A request without options counts as not forced.
    m_force = params.options && params.options->force;
    if (const int result = detectTarget(params); result != 0) {
        return result;
    }
    if (!m_private.empty()) {
        m_layout = qxctl_env_layout_version(m_private.c_str());
        QXA_LOGGER(__PRETTY_FUNCTION__).put(4, "[%s] Current private layout: %d", __func__, m_layout);
    }
    // No private area, or one whose layout reads below 1, leaves nothing to go by on disk, so the
    // backup's layout is used. With m_layout still at its initial -1 and a backed-up layout of 4,
    // the result is 4.
    if (m_layout < 1) {
        m_layout = m_backedUpLayout;
    }
    return 0;
}

int QXARestoreDeserializerBaseLocalLinuxPrototype::determineVEParams(const std::string& backup_id) {
    QXL::QXLRestoreDeserializerParams params;
    params.backupId = backup_id;
    return determineVEParams(params);
}

int QXARestoreDeserializerBaseLocalLinuxPrototype::initQXConfig() {
    QXA_LOGGER(__PRETTY_FUNCTION__).put(4, "Calling [%s]", __func__);
    QXAEnvMAgent manager(QXL::QXLEID::EID_INVALID, m_access);
    std::shared_ptr<QXAVtSettings> settings;
    if (manager.getVtSettings(settings) != 0) {
        QXA_LOGGER(__PRETTY_FUNCTION__).put(1, "[%s] envm.getVtSettings failed", __func__);
        QXL::setErrorMessage("Can't get Quarvane configuration");
        return kNoSettings;
    }
    m_vtSettings = settings;
    if (!settings->templateDir()) {
        QXA_LOGGER(__PRETTY_FUNCTION__).put(1, "[%s] Invalid template directory", __func__);
        QXL::setErrorMessage("Can't determine template path.");
        return kNoSettings;
    }
    m_templatePath = *settings->templateDir();
    return 0;
}

int QXARestoreDeserializerBaseLocalLinuxPrototype::detectTarget(const QXL::QXLRestoreDeserializerParams& params) {
    QXA_LOGGER(__PRETTY_FUNCTION__).put(3, "[%s] Determining VE parameters", __func__);
    // The container's EID is the part of the backup id before the first slash; without a slash,
    // find gives npos and the whole id is taken.
    const std::string text = params.backupId.substr(0, params.backupId.find('/'));
    QXL::QXLEID backed_up;
    if (!backed_up.fromString(text) || backed_up.isNull()) {
        QXL::setErrorMessage("Invalid backup id %s", params.backupId.c_str());
        QXA_LOGGER(__PRETTY_FUNCTION__).put(1, "[%s] %s", __func__, QXL::getErrorMessage());
        return -1;
    }
    // Naming the backed-up container itself as target is the same as naming none, so that case
    // also goes through the number conflict check in detectBackedupVE.
    if (!params.targetEid.isNull() && params.targetEid != backed_up) {
        return detectCustomVE(params.targetEid);
    }
    return detectBackedupVE(backed_up);
}

// An existing target keeps its own number and private area, whatever the backup says. An EID with
// no record gets a fresh number, and only then a private area, as resetPrivate writes m_veid into
// the configuration.
int QXARestoreDeserializerBaseLocalLinuxPrototype::detectCustomVE(const QXL::QXLEID& eid) {
    QXA_LOGGER(__PRETTY_FUNCTION__).put(4, "Calling [%s]", __func__);
    m_eid = eid;
    QXL::QXLEnvList records;
    QXAEnvMAgent manager(QXL::QXLEID::EID_INVALID, m_access);
    const int result = manager.getInfo({eid}, records, QXAEnvMAgent::kAllConfig);
    if (result != 0) {
        return result;  // an unanswered question is no "no such container"
    }
    if (records.empty()) {
        const int allocated = allocateVEID();
        if (allocated == 0) {
            resetPrivate();
        }
        return allocated;
    }
    assign(*records.front());
    return 0;
}

// Looks up two containers at once: the one with the backup's EID, and whichever holds the
// backed-up number now. Asking by EID alone would miss a different container sitting on that
// number.
int QXARestoreDeserializerBaseLocalLinuxPrototype::detectBackedupVE(const QXL::QXLEID& eid) {
    QXA_LOGGER(__PRETTY_FUNCTION__).put(4, "Calling [%s]", __func__);
    m_eid = eid;
    std::string holder_text;
    if (QXAEnvMLocal().findByVeid(static_cast<unsigned>(m_backedUpVeid), &holder_text) != 0) {
        return -1;
    }
    // A set, so when the holder is the backed-up container itself the two EIDs fold into one and a
    // single record is asked for.
    std::set<QXL::QXLEID> eids{m_eid};
    QXL::QXLEID holder;
    if (!holder_text.empty()) {
        std::string bare = holder_text;
        if (bare.size() >= 2 && bare.front() == '{' && bare.back() == '}') {
            bare = bare.substr(1, bare.size() - 2);
        }
        if (!holder.fromString(bare)) {
            QXL::setErrorMessage("Container %d has no valid EID", m_backedUpVeid);
            return -1;  // a container on the number that cannot be asked about
        }
        eids.insert(holder);
    }
    QXL::QXLEnvList records;
    QXAEnvMAgent manager(QXL::QXLEID::EID_INVALID, m_access);
    const int result = manager.getInfo(eids, records, QXAEnvMAgent::kAllConfig);
    if (result != 0) {
        return result;
    }
    if (!records.empty() && assign(records)) {
        return -1;
    }
    // Still 0 when no record was found and so nothing assigned or allocated a number: the
    // backed-up one is free to take.
    if (m_veid == 0) {
        m_veid = m_backedUpVeid;
    }
    return 0;
}

// Two records mean that the backed-up container exists under another number while a stranger holds
// the old one. If the backup says 101, the EID now runs as 105 and 101 belongs to another EID, the
// restore goes to 105. The order of the records does not matter, as the front one's EID decides
// which is taken.
bool QXARestoreDeserializerBaseLocalLinuxPrototype::assign(const QXL::QXLEnvList& records) {
    QXA_LOGGER(__PRETTY_FUNCTION__).put(4, "Found existing Environment");
    const bool same = records.front()->getEID() == m_eid;
    if (records.size() > 1) {
        assign(same ? *records.front() : *records.back());
        return false;
    }
    if (same) {
        assign(*records.front());
        return false;
    }
    // The only record is a stranger on the backed-up number. Even force does not replace that
    // container; it only permits moving the restore to a newly allocated number.
    if (!m_force) {
        QXL::setErrorMessage("Another environment with same VEID %d exists.", m_backedUpVeid);
        QXA_LOGGER(__PRETTY_FUNCTION__).put(4, "%s", QXL::getErrorMessage());
        return true;
    }
    if (allocateVEID() != 0) {
        return true;
    }
    // The new number alone does not avoid a clash: the backed-up path may still be on disk, so the
    // private area is then derived again for the new number.
    if (!m_backedUpPrivate.empty() && QXL::fentryExists(m_backedUpPrivate, 0)) {
        QXA_LOGGER(__PRETTY_FUNCTION__).put(4, "Stored private area already exists: %s", m_backedUpPrivate.c_str());
        resetPrivate();
    }
    return false;
}

// Replaces m_config whole, but m_veid and m_private change only if the record's configuration
// yields them.
void QXARestoreDeserializerBaseLocalLinuxPrototype::assign(const QXL::QXLEnv& record) {
    m_config = record.getVirtualConfig();
    unsigned veid = 0;
    if (m_config.getVeid(veid) == 0) {
        m_veid = static_cast<int>(veid);
    }
    std::string path;
    if (m_config.getVEPrivate(path) == 0) {
        m_private = path;
    }
    QXA_LOGGER(__PRETTY_FUNCTION__).put(4, "[%s] Restoring to new VEID %d, Private %s", __func__, m_veid,
                                        m_private.c_str());
}

void QXARestoreDeserializerBaseLocalLinuxPrototype::resetPrivate() {
    const std::string ve_private = m_vtSettings ? m_vtSettings->global("ve_private") : std::string();
    const std::string ve_root = m_vtSettings ? m_vtSettings->global("ve_root") : std::string();
    // Both patterns and the number go into the configuration before the private path is read back
    // from it. If that read fails, m_private becomes empty rather than keeping a path of an
    // earlier target.
    m_config.setVEPrivateVar(ve_private);
    m_config.setVERootVar(ve_root);
    m_config.setVeid(static_cast<unsigned>(m_veid));
    std::string path;
    m_private = m_config.getVEPrivate(path) == 0 ? path : std::string();
    QXA_LOGGER(__PRETTY_FUNCTION__).put(4, "Reset to new private %s", m_private.c_str());
}

int QXARestoreDeserializerBaseLocalLinuxPrototype::allocateVEID() {
    QXA_LOGGER(__PRETTY_FUNCTION__).put(4, "Calling [%s]", __func__);
    unsigned veid = 0;
    if (QXAEnvMLocal().allocateVeidFromMaster(&veid) != 0) {
        // Copied first, because setErrorMessage replaces the very text that is being quoted.
        const std::string why = QXL::getErrorMessage();
        QXL::setErrorMessage("Can't resolve veid conflict. Veid allocation failed: %s", why.c_str());
        QXA_LOGGER(__PRETTY_FUNCTION__).put(4, "%s", QXL::getErrorMessage());
        return -1;
    }
    m_veid = static_cast<int>(veid);
    if (m_request != nullptr) {
        m_request->getContextLocal().freportProgress("Allocated new veid %d", m_veid);
    }
    QXA_LOGGER(__PRETTY_FUNCTION__).put(4, "Allocated new veid %d", m_veid);
    return 0;
}

int QXARestoreDeserializerBaseLocalLinuxPrototype::lockEnv() {
    QXA_LOGGER(__PRETTY_FUNCTION__).put(4, "Calling [%s]", __func__);
    if (m_veid <= 0) {
        QXL::setErrorMessage("Cannot lock VE. VEId: %i", m_veid);
        QXA_LOGGER(__PRETTY_FUNCTION__).put(1, "[%s] %s", __func__, QXL::getErrorMessage());
        return -1;
    }
    QXAEnvMLocal manager;
    unsigned known = 0;
    if (manager.findByEid(m_eid.toString(), &known) != 0) {
        return -1;
    }
    if (known != 0 && known != static_cast<unsigned>(m_veid)) {
        // The agent has this EID on another number: a second restore into
        // the same new container, which would make two containers of one EID.
        QXL::setErrorMessage("Container %s is known as %u, not %d", m_eid.toString().c_str(), known, m_veid);
        QXA_LOGGER(__PRETTY_FUNCTION__).put(1, "[%s] %s", __func__, QXL::getErrorMessage());
        return -1;
    }
    // Only an EID the manager does not know yet is registered, under the configuration lock. That
    // lock is a member and outlives this call. A failed registration is just logged, and the
    // container lock below decides the result.
    if (known == 0) {
        if (m_configLock.lock(m_eid.toString()) != 0) {
            QXL::setErrorMessage("can't lock config");
            QXA_LOGGER(__PRETTY_FUNCTION__).put(1, "[%s] %s", __func__, QXL::getErrorMessage());
            return -1;
        }
        if (manager.addNewEnv(static_cast<unsigned>(m_veid), m_eid.toString()) != 0) {
            QXA_LOGGER(__PRETTY_FUNCTION__).put(3, "[%s] %s", __func__, QXL::getErrorMessage());
        }
    }
    m_envLock = std::make_shared<QXAEnvLock>(static_cast<unsigned>(m_veid), kRestoreLockKind);
    if (m_envLock->lock() != 0) {
        QXL::setErrorMessage("Cannot lock VE. VEId: %i", m_veid);
        QXA_LOGGER(__PRETTY_FUNCTION__).put(1, "[%s] %s", __func__, QXL::getErrorMessage());
        return -1;
    }
    return 0;
}

int QXARestoreDeserializerBaseLocalLinuxPrototype::createTmpDir() {
    QXA_LOGGER(__PRETTY_FUNCTION__).put(4, "Calling [%s]", __func__);
    if (!IsSafeHostPath(m_private)) {
        // A temporary folder beside "" or "/" would land in the working
        // folder or at the root of the host.
        QXL::setErrorMessage("Can't create temporary directory");
        QXA_LOGGER(__PRETTY_FUNCTION__).put(1, "[%s] %s (%d) %s", __func__, QXL::getErrorMessage(), EINVAL,
                                            m_private.c_str());
        return -1;
    }
    if (QXL::mkDeepDir(m_private, 0755, false) != 0) {
        // Not fatal here: mkdtemp below says whether the folder can hold one.
    }
    // mkdtemp rewrites the six X characters in place, so it needs a writable, NUL-terminated
    // buffer. For "/qx/private/105" the template is "/qx/private/105-tmpXXXXXX", a sibling of the
    // private area and not a folder inside it.
    std::vector<char> name(m_private.begin(), m_private.end());
    for (const char c : std::string("-tmpXXXXXX")) {
        name.push_back(c);
    }
    name.push_back('\0');
    if (::mkdtemp(name.data()) == nullptr) {
        // Saved at once, since the message and log calls that follow may change errno.
        const int failure = errno;
        QXL::setErrorMessage("Can't create temporary directory");
        QXA_LOGGER(__PRETTY_FUNCTION__).put(1, "[%s] %s (%d) %s", __func__, QXL::getErrorMessage(), failure,
                                            std::strerror(failure));
        return -1;
    }
    m_tmpDir = name.data();
    return 0;
}

// A failed removal is logged and still answers 0, so leftovers do not fail the restore. m_tmpDir
// is cleared only on success, which lets a later call try again.
int QXARestoreDeserializerBaseLocalLinuxPrototype::removeTmpDir() {
    QXA_LOGGER(__PRETTY_FUNCTION__).put(4, "Calling [%s]", __func__);
    if (m_tmpDir.empty()) {
        return 0;
    }
    if (const int failure = QXL::removeDirectory(m_tmpDir); failure != 0) {
        QXA_LOGGER(__PRETTY_FUNCTION__).put(4, "[%s] Failed to remove temporary directory %s, %s", __func__,
                                            m_tmpDir.c_str(), std::strerror(failure));
        return 0;
    }
    QXA_LOGGER(__PRETTY_FUNCTION__).put(4, "[%s] Successfully removed temporary directory %s", __func__,
                                        m_tmpDir.c_str());
    m_tmpDir.clear();
    return 0;
}

std::string QXARestoreDeserializerBaseLocalLinuxPrototype::getVEConfigPath(int veid, int layout) const {
    if (layout < 4) {
        return ContainerPlatform::HostPath("/etc/sysconfig/qx-scripts/" + std::to_string(veid) + ".conf");
    }
    // The archive's tree keeps the backed-up path, not the target's, and that path starts with a
    // slash, so plain joining works. With "/qx/private/105-tmpAb12Cd" and "/qx/private/101" the
    // file is "/qx/private/105-tmpAb12Cd/qx/private/101/ve.conf"; veid plays no part here.
    return m_tmpDir + m_backedUpPrivate + "/ve.conf";
}

int QXARestoreDeserializerBaseLocalLinuxPrototype::finish() {
    if (m_request != nullptr) {
        m_request->beginCommand("finish");
    }
    // Dropped before the command's end is reported, so this object no longer keeps the container
    // locked when the requester hears of it.
    m_envLock.reset();
    if (m_request != nullptr) {
        m_request->endCommand(QXL::QXLRequestErrorData(0, ""));
    }
    return 0;
}

// Splits at whitespace and compares whole words, case included. An empty word, or one containing a
// space, therefore never matches.
bool StatusHasWord(const std::string& line, const std::string& word) {
    std::istringstream words(line);
    for (std::string each; words >> each;) {
        if (each == word) {
            return true;
        }
    }
    return false;
}

}  // namespace QXA::Jqr91
