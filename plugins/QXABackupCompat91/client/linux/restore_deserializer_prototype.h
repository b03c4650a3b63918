// The container node's side of a whole-container restore: the work of the
// operator "qxlin_restore_deserializer" (one object per request).
//
// initRestore checks the backup's blocks, decides and locks the target
// (the base), brings it down, makes the temporary folder beside its private
// area, checks its templates and readies the engine adapter. restorePrivate
// starts a disk quota over the temporary folder and unpacks the archive into
// it. finalizeRestore turns the unpacked files into the container: templates
// repaired, configuration rewritten, data moved into place, registered and
// named, quota loaded, layout converted, template cache rescanned. finish
// follows every request: quota off, temporary folder gone, the former state
// (running, mounted) back, lock released.
//
// Why it refuses and undoes more than the bare steps would: every path and
// name in the backup's blocks comes from the backup node. They must be
// absolute and canonical, the UUID hex and "-" only, a private area taken
// from the metadata one of this node's private areas, and each path joined
// to the temporary folder must resolve beneath it, all checked before
// anything moves. Once the former private area is set aside, a restore that
// does not succeed puts it (and the node configuration and start-up scripts
// replaced for a layout-3 container) back in finish, and the set-aside
// copies are removed only after a success: a failure after the swap never
// loses the container. The node's template cache of the container's UUID,
// replaced by the restored one, is kept aside and put back the same way.
//
// One request's thread calls every command; the container lock (kind 16) is
// held from initRestore until finish. The operator and the agent's haul kit
// hold the object through the agent's interface, counted.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/agent/records/restore_deserializer_params.h"
#include "plugins/QXABackupCompat91/agent/QXLFunctionalityAgent/restore_deserializer_linux_prototype.h"
#include "platform/container/records/env_record.h"
#include "plugins/QXABackupCompat91/client/linux/backup_engine_linux.h"
#include "plugins/QXABackupCompat91/client/linux/restore_deserializer_base.h"
#include "plugins/QXABackupCompat91/client/linux/restore_quota_handler.h"

namespace QXA::Jqr91 {

// A container UUID as the template cache folders use it: hex digits and "-"
// only, 1 to 64 characters.
bool IsSafeUuid(const std::string& uuid);

class QXARestoreDeserializerLocalLinuxPrototype : public QXA::QXARestoreDeserializerLinuxPrototype,
                                                  public QXARestoreDeserializerBaseLocalLinuxPrototype {
public:
    using QuotaHandler = QXARestoreQuotaHandler;
    using EngineFactory = std::function<std::shared_ptr<QXARestoreEngineLinux>()>;

    static constexpr const char* m_restoredPostfix = "_Restored";
    // The state the target was found in.
    static constexpr int kStateDown = 3;
    static constexpr int kStateMounted = 4;
    static constexpr int kStateRunning = 6;

    explicit QXARestoreDeserializerLocalLinuxPrototype(QXL::QXLAccessProviderSP access);
    ~QXARestoreDeserializerLocalLinuxPrototype() override;

    // The request's parameter record (absent: initRestore refuses).
    void setParams(std::shared_ptr<QXL::QXLRestoreDeserializerParams> params) { m_params = std::move(params); }
    // A seam for tests: how the engine adapter is made.
    void setEngineFactory(EngineFactory factory) { engineFactory_ = std::move(factory); }

    // The commands; each returns its code (0 success) and ends the
    // request's command with it.
    int initRestore(const QXL::QXLAnyData& data, const QXL::QXLAnyData& metadata) override;
    int restorePrivate(QXL::QXLChannelEndSP channel) override;
    int restoreServiceFiles(QXL::QXLChannelEndSP channel) override;
    int finalizeRestore() override;
    int finish() override;

    int checkConflicts(bool renaming_allowed);
    int checkVEState();
    int checkVETemplates();
    int repairVETemplates();
    int fixupConfig();
    int disposeFiles();
    int applyConfig();
    bool convertLayout();
    int rescanVECache();
    int restoreVEState();

    int veState() const noexcept { return m_veState; }
    const QXAEnvConfig& backedUpConfig() const noexcept { return m_backedUpConfig; }
    const std::string& tmpConfigPath() const noexcept { return m_tmpConfigPath; }
    bool hasQuota() const noexcept { return m_quota != nullptr; }

private:
    // Runs "/usr/sbin/qxctl" "--skiplock" action m_veidStr; the wait status.
    int runCtl(const char* action, std::string* error_output);
    // "mv" "-f" from to, "mv" found on a fixed PATH; 0 for success.
    int callMove(const std::string& from, const std::string& to);
    // Every stored value that names a path, refused before anything moves;
    // 0, or -1 with the last-error text set.
    int checkStoredValues(const QXL::QXLAnyData& data);
    // The private area of the backed-up configuration, when it is one of
    // this node's ("ve_private" for the target's or the backed-up number).
    int takeBackedUpPrivate();
    // path (below m_tmpDir by its text) resolves beneath m_tmpDir.
    bool beneathTmp(const std::string& path) const;
    // Moves the restored start-up script from over the node's script,
    // keeping a former one for rollBack; -1 only when a former script could
    // not be kept (a failed move itself is passed over).
    int moveStartupScript(const std::string& from, const std::string& script);
    // Lets the name reserved by checkConflicts go.
    void releaseName();
    // What finish undoes after a restore that did not succeed: the former
    // private area, node configuration and start-up scripts come back.
    void rollBack();

    std::shared_ptr<QXL::QXLRestoreDeserializerParams> m_params;
    EngineFactory engineFactory_;
    std::shared_ptr<QXARestoreEngineLinux> m_engine;
    QXAEnvConfig m_backedUpConfig{1};
    int m_veState = kStateDown;
    std::string m_tmpConfigPath;
    std::string m_veidStr;
    std::shared_ptr<QuotaHandler> m_quota;
    bool m_cacheMoved = false;    // the node's cache of the UUID was replaced
    std::string m_nodeCache;      // that cache's folder
    bool m_cacheSetAside = false;  // its former folder lies in M/tmp.cache-undo
    int m_backend = -1;
    std::string m_backupId;
    std::string m_dumpFile;      // tag 2040, checked; empty when none
    std::string m_quotaDump;     // tag 1811
    bool m_hasQuotaDump = false;
    // The undo record: the former private area lies in M/tmp.undo, and the
    // node configuration of a layout-3 target was copied beside itself.
    bool m_setAside = false;
    std::string m_configBackup;  // "" when no copy was made
    bool m_configExisted = false;
    // The node start-up scripts of a layout-3 target that the restored ones
    // replaced: each former one kept beside itself, or none to remove.
    struct ScriptUndo {
        std::string script;
        bool existed = false;
    };
    std::vector<ScriptUndo> m_scriptUndo;
    bool m_succeeded = false;
    // The name checkConflicts chose, reserved for m_veid until finish.
    std::string m_reservedName;
};

}  // namespace QXA::Jqr91
