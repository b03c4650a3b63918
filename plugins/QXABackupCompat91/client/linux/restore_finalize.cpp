// The whole restore's third command and its end: the unpacked files made
// the target container, and what finish brings back.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>

#include "platform/agent/error_tables.h"
#include "platform/agent/fs_utils.h"
#include "platform/agent/last_error.h"
#include "platform/container/ctl/qxctl.h"
#include "platform/container/manager/env_manager.h"
#include "platform/container/platform_root.h"
#include "platform/container/registry/config_parser.h"
#include "platform/container/runner/exec.h"
#include "platform/container/templates/qxtt.h"
#include "plugins/QXABackupCompat91/client/linux/container_blocks.h"
#include "plugins/QXABackupCompat91/client/linux/restore_deserializer_prototype.h"
#include "plugins/QXABackupCompat91/errors/bridge_log.h"

namespace QXA::Jqr91 {
namespace {

constexpr int kFinalizeToolTimeoutMs = 80000;
constexpr char kNodeScriptsFolder[] = "/etc/sysconfig/qx-scripts/";
constexpr int kTemplateRepairFailed = 416;
constexpr int kConfigWriteFailed = 407;
constexpr int kConfigRenameFailed = 415;
constexpr int kConfigReadFailed = 406;
constexpr int kRegisterFailed = -11;
constexpr int kQuotaLoadFailed = -11;
constexpr const char* kStartupScriptSuffixes[] = {".mount", ".umount", ".start", ".stop"};
// A node file that a layout-3 restore replaces is kept under its name and
// this suffix until the restore succeeds or is undone.
constexpr char kUndoSuffix[] = ".restore-undo";
// Where the node's former template cache of the UUID waits in the temporary
// folder until the restore succeeds.
constexpr char kCacheUndo[] = "tmp.cache-undo";
// Where "mv" is looked for: never the caller's PATH.
constexpr const char* kMoveSearchPath[] = {"/usr/bin/mv", "/bin/mv"};

// lstat does not follow links, so a symbolic link to a regular file is refused. The same holds for
// IsRealFolder below.
bool IsRegularFile(const std::string& path) {
    struct stat status;
    return ::lstat(path.c_str(), &status) == 0 && S_ISREG(status.st_mode);
}

bool IsRealFolder(const std::string& path) {
    struct stat status;
    return ::lstat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode);
}

// A symbolic link counts as existing even when its target is gone, because it would still occupy
// the name a move needs.
bool Exists(const std::string& path) {
    struct stat status;
    return ::lstat(path.c_str(), &status) == 0;
}

// A file that cannot be opened yields an empty string, not an error.
std::string ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// A configuration file's text from its keys: values quoted and escaped, with
// "$VEID" left a reference, as the file held it.
std::string ConfigText(const std::map<std::string, std::string>& values) {
    std::string text;
    for (const auto& [key, value] : values) {
        std::string quoted = QuoteConfigValue(value);
        // Quoting puts a backslash before the dollar sign, which would turn the reference into
        // plain text. Removing that one character turns \$VEID back into $VEID, and the search
        // goes on from the same position. Other escaped characters stay as they are.
        for (std::size_t at = 0; (at = quoted.find("\\$VEID", at)) != std::string::npos;) {
            quoted.erase(at, 1);
        }
        text += key + "=" + quoted + "\n";
    }
    return text;
}

}  // namespace

// Takes the first executable candidate and runs it without a prompt. mv is used because it also
// works between file systems, where a plain rename fails. Callers test for non-zero only; the
// last-error text is set on each failure.
int QXARestoreDeserializerLocalLinuxPrototype::callMove(const std::string& from, const std::string& to) {
    const char* mv = nullptr;
    for (const char* candidate : kMoveSearchPath) {
        if (::access(candidate, X_OK) == 0) {
            mv = candidate;
            break;
        }
    }
    if (mv == nullptr) {
        QXL::setErrorMessage("No mv program found");
        return -1;
    }
    QXL::HWExec runner;
    QXL::ExecutionArgs args;
    args.push_back(mv, false);
    args.push_back("-f", false);
    // Never into an existing folder: a move that does not land exactly at
    // "to" would hide the tree it moves inside another one.
    args.push_back("-T", false);
    args.push_back(from);
    args.push_back(to);
    const int status = runner.execWithError(args, 0, kFinalizeToolTimeoutMs);
    if (status != 0) {
        QXL::setErrorMessage("Cannot move %s to %s: %s", from.c_str(), to.c_str(),
                             runner.getOutput(QXL::GenExec::kStderr).c_str());
    }
    return status;
}

// Runs the steps in an order each one depends on. Template repair needs the tree and the
// configuration still in the temporary folder, fixupConfig reloads m_backedUpConfig, which
// disposeFiles and the quota step read, and registration needs the private area in its final
// place. The outcome is kept in m_succeeded, which makes rollBack either drop the undo copies or
// use them.
int QXARestoreDeserializerLocalLinuxPrototype::finalizeRestore() {
    const auto log = QXA_LOGGER(__PRETTY_FUNCTION__);
    if (m_request != nullptr) {
        m_request->beginCommand("finalizeRestore");
        m_request->getContextLocal().freportProgress("%s", "Finalizing restore");
    }
    log.put(4, "[%s] Finalizing restore", __func__);
    const int code = [&]() -> int {
        if (m_tmpDir.empty() || !m_engine) {
            QXL::setErrorMessage("Nothing was restored to finalize");
            return -1;
        }
        // A request cancelled after its unpacking ended (the cancel came
        // late) must not replace the container: finish then undoes it all.
        if (m_request != nullptr && m_request->getContextLocal().isCancelled()) {
            QXL::setErrorMessage("The request was cancelled");
            return QXL::kErrorCancelled;
        }
        // The specific codes of these four steps are folded into -1 here; only the cancel code and
        // the quota code leave this method unchanged.
        if (repairVETemplates() != 0 || fixupConfig() != 0 || disposeFiles() != 0 || applyConfig() != 0) {
            return -1;
        }
        if (m_quota) {
            // Missing quota data is only logged, since the container is complete without it. Data
            // that is present but cannot be loaded fails the restore and leads to the undo in
            // finish.
            if (!m_hasQuotaDump) {
                log.put(1, "[%s] Inconsistent backup metadata: failed to get quota state.", __func__);
            } else if (m_quota->loadQuota(m_backedUpConfig, m_quotaDump) != 0) {
                log.put(1, "[%s] loadQuota failed", __func__);
                return kQuotaLoadFailed;
            }
        }
        // convertLayout returns true for failure, the reverse of what a bool result may suggest.
        if (convertLayout()) {
            return -1;
        }
        // Only a cache that disposeFiles actually replaced needs a new scan.
        if (m_cacheMoved) {
            static_cast<void>(rescanVECache());  // always 0: a failure is logged
        }
        return 0;
    }();
    // Set on each way out of the lambda, so an early refusal also leaves it false and finish will
    // undo.
    m_succeeded = code == 0;
    if (m_request != nullptr) {
        m_request->endCommand(QXL::QXLRequestErrorData(code, ""));
    }
    return code;
}

// Applies only to templates whose name starts with a dot: ".centos-7" is repaired, "centos-7"
// returns 0 at once. The repair works on the unpacked tree, so a failure here leaves the node's
// container as it was.
int QXARestoreDeserializerLocalLinuxPrototype::repairVETemplates() {
    const auto log = QXA_LOGGER(__PRETTY_FUNCTION__);
    QXATemplate os;
    if (m_backedUpConfig.getOSTemplate(os) != 0 || os.name.empty() || os.name[0] != '.') {
        return 0;
    }
    log.put(4, "[%s] Repairing EZ templates", __func__);
    // mkstemp replaces the six X characters in place, so log_name holds the real file name
    // afterwards. The descriptor is closed at once because the template library is given the name,
    // not the descriptor.
    std::string log_name = m_tmpDir + "/.qxtt-log-XXXXXX";
    const int fd = ::mkstemp(log_name.data());
    if (fd >= 0) {
        ::close(fd);
        if (qxtt_init_logger(log_name.c_str(), 0) != 0) {
            log.put(3, "[%s] no template log %s", __func__, log_name.c_str());
        }
    } else {
        // An empty name means there is no log file, which the steps below test before reading or
        // removing it. The repair itself still runs.
        log_name.clear();
    }
    qxtt_options options;
    qxtt_set_default_options(&options);
    options.repair = 1;
    const std::string restored = m_tmpDir + m_backedUpPrivate;
    const int code = qxtt_repair(restored.c_str(), m_tmpConfigPath.c_str(), &options);
    int result = 0;
    if (code != 0) {
        const std::string text = log_name.empty() ? std::string() : ReadAll(log_name);
        QXL::setErrorMessage(
            "Failed to check template consistency, code %d. See qxpkg(8) manpage for more information.\n%s", code,
            text.c_str());
        log.put(1, "[%s] %s", __func__, QXL::getErrorMessage());
        // A forced restore goes on with templates that could not be repaired; the error has been
        // logged by then.
        result = m_force ? 0 : kTemplateRepairFailed;
    }
    if (!log_name.empty()) {
        static_cast<void>(::unlink(log_name.c_str()));  // inside the temporary folder anyway
    }
    return result;
}

// Builds the target's configuration from the restored file plus the values chosen for this node,
// puts it in place, and reads it back into m_backedUpConfig so that later steps work with what is
// really on disk.
int QXARestoreDeserializerLocalLinuxPrototype::fixupConfig() {
    const auto log = QXA_LOGGER(__PRETTY_FUNCTION__);
    const std::string target = getVEConfigPath(m_veid, m_backedUpLayout);
    // The file must be a regular one inside the temporary folder, so a link unpacked from the
    // archive cannot make this read some other file of the node. With force the configuration step
    // is left out altogether and m_backedUpConfig keeps the values from the metadata.
    if (!IsRegularFile(m_tmpConfigPath) || !beneathTmp(m_tmpConfigPath)) {
        if (m_force) {
            log.put(1, "[%s] Forcing restore of backup %s without config changing", __func__, m_backupId.c_str());
            return 0;
        }
        QXL::setErrorMessage("Invalid environment configuration in backup");
        return -1;
    }
    QXAEnvConfigBashParser parser;  // "$VEID" stays a reference
    if (parser.parseFile(m_tmpConfigPath) != 0) {
        QXL::setErrorMessage("Unable to save config file");
        log.put(1, "[%s] Failed to copy config from %s to %s: %s", __func__, m_tmpConfigPath.c_str(),
                target.c_str(), parser.error().c_str());
        return kConfigWriteFailed;
    }
    std::map<std::string, std::string> values = parser.values();
    std::string text;
    // The three overrides replace what the backup held only where m_config has a value. The Var
    // forms are taken so that a $VEID inside a path is written as a reference and not as a fixed
    // number.
    if (m_config.getName(text) == 0) {
        values["NAME"] = text;
    }
    if (m_config.getVEPrivateVar(text) == 0) {
        log.put(4, "[%s] Resetting private area to %s", __func__, text.c_str());
        values["VE_PRIVATE"] = text;
    }
    if (m_config.getVERootVar(text) == 0) {
        log.put(4, "[%s] Resetting VE Root to %s", __func__, text.c_str());
        values["VE_ROOT"] = text;
    }
    // The empty check keeps a second run from taking the already restored file for the former one
    // and overwriting the real copy.
    if (m_backedUpLayout < 4 && m_configBackup.empty()) {
        // The node's own file is replaced at once: keep it beside itself so
        // that a restore that does not succeed can put it back.
        m_configExisted = Exists(target);
        // Set even when there was no former file. A non-empty m_configBackup with m_configExisted
        // false tells rollBack that the new configuration has to be deleted instead of exchanged.
        // For 105.conf the copy is 105.conf.restore-undo.
        m_configBackup = target + kUndoSuffix;
        if (m_configExisted && QXL::renameFile(target, m_configBackup) != 0) {
            m_configBackup.clear();
            QXL::setErrorMessage("Unable to save config file");
            log.put(1, "[%s] Failed to copy config from %s to %s", __func__, target.c_str(), m_configBackup.c_str());
            return kConfigWriteFailed;
        }
    }
    // The text is written to a neighbour file first and takes the target's name only once it has
    // been flushed, so a full disk cannot leave half a configuration under the real name.
    const std::string temporary = target + ".restore-new";
    {
        // The inner block closes the stream before the rename below.
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        out << ConfigText(values);
        if (!out.flush()) {
            static_cast<void>(::unlink(temporary.c_str()));
            QXL::setErrorMessage("Unable to save config file");
            log.put(1, "[%s] Failed write config from %s to %s", __func__, m_tmpConfigPath.c_str(), target.c_str());
            return kConfigWriteFailed;
        }
    }
    if (QXL::renameFile(temporary, target) != 0) {
        static_cast<void>(::unlink(temporary.c_str()));
        log.put(1, "[%s] Failed rename config from %s to %s", __func__, temporary.c_str(), target.c_str());
        return kConfigRenameFailed;
    }
    // This parser is given the container number, unlike the first one, so the values loaded into
    // m_backedUpConfig have the reference filled in.
    QXAEnvConfigBashParser reader(m_veidStr);
    if (reader.parseFile(target) != 0) {
        QXL::setErrorMessage("Unable to read config");
        log.put(1, "[%s] Failed read config from %s", __func__, target.c_str());
        return kConfigReadFailed;
    }
    m_backedUpConfig = QXAEnvConfig::fromValues(static_cast<unsigned>(m_veid), reader.values());
    return 0;
}

// Moves the unpacked parts to their places on the node: start-up scripts, private area, memory
// dump and template cache. What is replaced is first kept under another name and noted in a
// member, so rollBack knows exactly what to bring back.
int QXARestoreDeserializerLocalLinuxPrototype::disposeFiles() {
    const auto log = QXA_LOGGER(__PRETTY_FUNCTION__);
    if (m_backedUpLayout <= 3) {
        for (const char* suffix : kStartupScriptSuffixes) {
            const std::string from = m_tmpDir + ContainerPlatform::HostPath(kNodeScriptsFolder +
                                                                            std::to_string(m_backedUpVeid) + suffix);
            // Most containers have only some of these scripts, or none, so a missing one is
            // skipped. One that resolves outside the temporary folder is skipped as well.
            if (!Exists(from) || !beneathTmp(from)) {
                continue;
            }
            const std::string to = getVEConfigPath(m_veid, 3);
            // The script's name is the configuration's path with its five-character ending
            // exchanged. For backed-up number 101 and target 105, the restored 101.mount ends up
            // as 105.mount beside 105.conf.
            const std::string script = to.substr(0, to.size() - 5) + suffix;  // ".conf" off
            log.put(4, "[%s] Moving startup script from %s to %s", __func__, from.c_str(), script.c_str());
            if (moveStartupScript(from, script) != 0) {
                log.put(1, "[%s] %s", __func__, QXL::getErrorMessage());
                return -1;
            }
        }
    }
    const std::string restored = m_tmpDir + m_backedUpPrivate;
    // Checked before the former private area is moved, so a backup without a usable tree leaves
    // the container where it is.
    if (!IsRealFolder(restored) || !beneathTmp(restored)) {
        QXL::setErrorMessage("The restored private area %s is missing or leaves the temporary folder",
                             restored.c_str());
        log.put(1, "[%s] %s", __func__, QXL::getErrorMessage());
        return -1;
    }
    const std::string undo = m_tmpDir + "/tmp.undo";
    if (Exists(m_private)) {
        log.put(4, "[%s] Backing up existing private area from %s to %s", __func__, m_private.c_str(),
                undo.c_str());
        if (callMove(m_private, undo) != 0) {
            // Moving the restored tree now would put it inside the old one.
            log.put(1, "[%s] %s", __func__, QXL::getErrorMessage());
            return -1;
        }
        // Set only after the move succeeded. From here until rollBack the former private area
        // exists only in tmp.undo, and the temporary folder must not be removed while this is
        // true.
        m_setAside = true;
    }
    log.put(4, "[%s] Moving new private area from %s to %s", __func__, restored.c_str(), m_private.c_str());
    if (const int moved = callMove(restored, m_private); moved != 0) {
        log.put(1, "[%s] %s", __func__, QXL::getErrorMessage());
        return -1;
    }
    // A failure to record the identifier is logged and does not stop the restore.
    if (QXAEnvMLocal().updateEnvEID(m_eid.toString(), m_private) != 0) {
        log.put(4, "[%s] Cannot set EID %s for VE %d", __func__, m_eid.toString().c_str(), m_veid);
    }
    // A dump file in the backup belongs to a suspended container. It goes into the node's own dump
    // folder under its last path part alone: /var/x/Dump.101 becomes Dump.101 there. Unlike the
    // cache below, a dump that cannot be placed fails the restore.
    if (!m_dumpFile.empty()) {
        log.put(4, "[%s] VE seems to be suspended", __func__);
        const std::string dumpdir = m_vtSettings ? m_vtSettings->global("dumpdir") : std::string();
        const std::string dump = m_tmpDir + m_dumpFile;
        if (dumpdir.empty() || !IsRealFolder(dumpdir) || !IsRegularFile(dump) || !beneathTmp(dump) ||
            callMove(dump, dumpdir + "/" + dump.substr(dump.rfind('/') + 1)) != 0) {
            QXL::setErrorMessage("Unable to restore suspended VE dump file");
            log.put(1, "[%s] Faield to move dump from %s to %s", __func__, dump.c_str(), dumpdir.c_str());
            return -1;
        }
    }
    std::string uuid;
    if (m_backedUpConfig.getUUID(uuid) != 0 || uuid.empty()) {
        return 0;
    }
    log.put(4, "[%s] Restoring VE cache", __func__);
    if (!IsSafeUuid(uuid) || m_backedUpTemplatePath.empty()) {
        return 0;  // checked in initRestore; a configuration read back may differ
    }
    const std::string cache = m_tmpDir + m_backedUpTemplatePath + "/vc/" + uuid;
    // A backup without a cache for this UUID is complete, so the method ends with success and
    // m_cacheMoved stays false.
    if (!IsRealFolder(cache) || !beneathTmp(cache)) {
        return 0;
    }
    const std::string node_vc = m_templatePath + "/vc/";
    if (!Exists(node_vc) && QXL::mkDeepDir(node_vc, 0755, false) != 0) {
        log.put(3, "[%s] cannot make %s", __func__, node_vc.c_str());  // the move below says the rest
    }
    const std::string node_cache = node_vc + uuid;
    // The node's former cache is kept aside with the former private area
    // (not removed): a restore that does not succeed puts both back.
    const std::string kept = m_tmpDir + "/" + kCacheUndo;
    if (Exists(node_cache)) {
        if (callMove(node_cache, kept) != 0) {
            QXL::setErrorMessage("Unable to remove old per-VE template area");
            log.put(1, "[%s] Faield to remove existing VE cache %s", __func__, node_cache.c_str());
            return -1;
        }
        m_cacheSetAside = true;
    }
    m_nodeCache = node_cache;
    // Both members are set before the move, so that rollBack also clears away a partly moved cache
    // and brings the former one back when the move fails.
    m_cacheMoved = true;
    log.put(4, "[%s] Moving VE cache from %s to %s", __func__, cache.c_str(), node_cache.c_str());
    return callMove(cache, node_cache);
}

int QXARestoreDeserializerLocalLinuxPrototype::moveStartupScript(const std::string& from,
                                                                 const std::string& script) {
    // The node's own script is replaced at once, as the configuration is:
    // keep the former one beside itself so that a restore that does not
    // succeed can put it back.
    ScriptUndo undo{script, Exists(script)};
    const std::string kept = script + kUndoSuffix;
    if (undo.existed && QXL::renameFile(script, kept) != 0) {
        QXL::setErrorMessage("Unable to keep the startup script %s", script.c_str());
        return -1;
    }
    // When the restored script cannot be moved, the former one gets its name back and the restore
    // goes on without the new script.
    if (callMove(from, script) != 0) {
        QXA_LOGGER(__PRETTY_FUNCTION__).put(3, "[%s] %s", __func__, QXL::getErrorMessage());  // passed over
        if (undo.existed && QXL::renameFile(kept, script) != 0) {
            QXA_LOGGER(__PRETTY_FUNCTION__).put(1, "[%s] The former script stays as %s", __func__, kept.c_str());
        }
        return 0;
    }
    // Recorded only after the new script is in place. An entry for a script that was not replaced
    // would make rollBack rename or delete the wrong file.
    m_scriptUndo.push_back(std::move(undo));
    return 0;
}

// Makes the node's tools aware of the restored container. Layouts from 4 up are registered by
// their private area, which disposeFiles must have moved already; older ones skip that step. With
// force, a failed registration or name setting does not stop the restore.
int QXARestoreDeserializerLocalLinuxPrototype::applyConfig() {
    const auto log = QXA_LOGGER(__PRETTY_FUNCTION__);
    if (m_backedUpLayout >= 4 && qxctl_env_register(m_private.c_str(), m_veid, 1) == -1 && !m_force) {
        QXL::setErrorMessage("Failed to register VE");
        log.put(1, "[%s] Failed register VE %d with private %s", __func__, m_veid, m_private.c_str());
        return kRegisterFailed;
    }
    QXL::HWExec runner;
    QXL::ExecutionArgs args;
    for (const char* word : {"/usr/sbin/qxctl", "--skiplock", "set"}) {
        args.push_back(word, false);
    }
    args.push_back(m_veidStr);
    // Makes the tool apply just the name from the configuration that fixupConfig wrote, and save
    // it.
    for (const char* word : {"--applyconfig_map", "name", "--save"}) {
        args.push_back(word, false);
    }
    if (runner.execWithError(args, 0, kFinalizeToolTimeoutMs) != 0) {
        QXL::setErrorMessage("Unable to set VE name: %s", runner.getOutput(QXL::GenExec::kStderr).c_str());
        log.put(1, "[%s] %s", __func__, QXL::getErrorMessage());
        return m_force ? 0 : -1;
    }
    return 0;
}

// Returns true when the conversion was needed and failed. A backup of layout 3 with m_layout 4 is
// converted with "--velayout 4"; equal layouts return false without running the tool. The tool
// addresses the container by number, so this comes after the registration step.
bool QXARestoreDeserializerLocalLinuxPrototype::convertLayout() {
    if (m_backedUpLayout >= m_layout) {
        return false;
    }
    QXL::QXLProcessExecData data;
    data.args = {"/usr/sbin/qxctl", "--skiplock", "convert", m_veidStr, "--velayout", std::to_string(m_layout)};
    QXL::QXLProcessExecResult result;
    if (QXL::QXLProcessMAgent().execute(data, &result) != 0) {
        QXA_LOGGER(__PRETTY_FUNCTION__)
            .put(1, "layout convertion failed (%d): %s", result.exit_code, result.error.c_str());
        return true;
    }
    return false;
}

int QXARestoreDeserializerLocalLinuxPrototype::rescanVECache() {
    QXL::HWExec runner;
    QXL::ExecutionArgs args;
    for (const char* word : {"/usr/sbin/qxcache", "--skiplock", "--cachearea"}) {
        args.push_back(word, false);
    }
    args.push_back(m_veidStr);
    if (runner.execWithError(args, 0, kFinalizeToolTimeoutMs) != 0) {
        QXA_LOGGER(__PRETTY_FUNCTION__)
            .put(1, "[%s] Failed to update VE private area cache: %s", __func__,
                 runner.getOutput(QXL::GenExec::kStderr).c_str());
    }
    return 0;
}

// Either confirms or reverses the restore, depending on m_succeeded. Each undone step clears its
// own mark, so the second call from the destructor finds nothing to do after a clean finish. A
// step that fails is logged and the others still run, so that as much as possible comes back.
void QXARestoreDeserializerLocalLinuxPrototype::rollBack() {
    const auto log = QXA_LOGGER(__PRETTY_FUNCTION__);
    if (m_succeeded) {
        // The restore stands: no way back needed.
        if (!m_configBackup.empty()) {
            static_cast<void>(::unlink(m_configBackup.c_str()));
            m_configBackup.clear();
        }
        for (const ScriptUndo& undo : m_scriptUndo) {
            if (undo.existed) {
                static_cast<void>(::unlink((undo.script + kUndoSuffix).c_str()));
            }
        }
        m_scriptUndo.clear();
        return;
    }
    if (m_setAside) {
        const std::string undo = m_tmpDir + "/tmp.undo";
        const std::string failed = m_tmpDir + "/tmp.failed";
        // The restored tree has to leave the name first, because callMove does not move into an
        // existing folder. It goes to tmp.failed, where it disappears together with the temporary
        // folder.
        if (Exists(m_private) && callMove(m_private, failed) != 0) {
            log.put(1, "[%s] %s", __func__, QXL::getErrorMessage());
        }
        if (callMove(undo, m_private) != 0) {
            // The former private area stays in the temporary folder, which
            // is then kept: tell where it is.
            log.put(1, "[%s] The former private area stays in %s: %s", __func__, undo.c_str(),
                    QXL::getErrorMessage());
        } else {
            // Cleared only when the former area is back in place, which is what allows the
            // temporary folder to be removed.
            m_setAside = false;
        }
    }
    if (m_cacheMoved) {
        // The restored cache goes, the former one (if any) comes back.
        if (Exists(m_nodeCache) && QXL::removeDirectory(m_nodeCache) != 0) {
            log.put(1, "[%s] Cannot remove the restored template cache %s", __func__, m_nodeCache.c_str());
        } else if (m_cacheSetAside && callMove(m_tmpDir + "/" + kCacheUndo, m_nodeCache) != 0) {
            log.put(1, "[%s] The former template cache stays in %s/%s: %s", __func__, m_tmpDir.c_str(), kCacheUndo,
                    QXL::getErrorMessage());
        } else {
            m_cacheSetAside = false;
        }
        // Cleared even after a failure, so the node's cache is handled once. m_cacheSetAside then
        // stays true and keeps the temporary folder with the former copy.
        m_cacheMoved = false;
    }
    if (!m_configBackup.empty()) {
        const std::string target = getVEConfigPath(m_veid, m_backedUpLayout);
        // Without a former file, the state before the restore was no file at all, so the restored
        // configuration is deleted.
        const int back = m_configExisted ? QXL::renameFile(m_configBackup, target) : ::unlink(target.c_str());
        if (back != 0) {
            log.put(1, "[%s] Cannot put the configuration %s back", __func__, target.c_str());
        }
        m_configBackup.clear();
    }
    // Undone in the reverse of the order in which the scripts were replaced.
    for (auto undo = m_scriptUndo.rbegin(); undo != m_scriptUndo.rend(); ++undo) {
        const int back = undo->existed ? QXL::renameFile(undo->script + kUndoSuffix, undo->script)
                                       : ::unlink(undo->script.c_str());
        if (back != 0) {
            log.put(1, "[%s] Cannot put the startup script %s back", __func__, undo->script.c_str());
        }
    }
    m_scriptUndo.clear();
}

// The order is fixed. The quota over the temporary folder ends before anything is moved out of it
// or removed, rollBack needs that folder for its copies, and the container is started only after
// its private area is settled. The base's finish comes last, so the lock still covers all of this.
int QXARestoreDeserializerLocalLinuxPrototype::finish() {
    QXA_LOGGER(__PRETTY_FUNCTION__).put(4, "[%s] Finalizing restore", __func__);
    m_quota.reset();  // turns a still-marked quota off
    rollBack();
    releaseName();  // the registry holds it now, or the restore gave it up
    if (m_succeeded || (!m_setAside && !m_cacheSetAside)) {
        // Kept only while it still holds the former private area or
        // template cache that could not be put back.
        static_cast<void>(removeTmpDir());  // always 0: a failure is logged
    }
    if (restoreVEState() != 0) {
        // Reported as progress and logged; the command's code is the base's.
    }
    return QXARestoreDeserializerBaseLocalLinuxPrototype::finish();
}

// Starts or mounts the container again if checkVEState had to bring it down. After a success this
// brings up the restored container, after an undo the former one.
int QXARestoreDeserializerLocalLinuxPrototype::restoreVEState() {
    if (m_quota) {
        static_cast<void>(m_quota->stopQuota());  // always 0
        m_quota->giveUpStopping();
    }
    if (m_veState == kStateDown) {
        return 0;
    }
    std::string error;
    // A container found mounted is only mounted again, one found running is started. If the tool
    // fails, m_veState keeps its value, so the former state is still known.
    if (runCtl(m_veState == kStateMounted ? "mount" : "start", &error) != 0) {
        if (m_request != nullptr) {
            m_request->getContextLocal().freportProgress("Failed to restore VE state: %s", error.c_str());
        }
        QXA_LOGGER(__PRETTY_FUNCTION__).put(1, "[%s] Failed to restore VE state: %s", __func__, error.c_str());
        return -1;
    }
    m_veState = kStateDown;  // brought back once
    return 0;
}

}  // namespace QXA::Jqr91
