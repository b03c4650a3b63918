// The common base of the container node's restores (the whole restore and
// the selective restore): into which container a backup goes, and what it
// takes to get there safely. The target is the backed-up container itself,
// another container the request names by EID, or a new container under a
// freshly allocated number; the base finds its number, private area,
// configuration and layout, keeps the node data block the backup wrote,
// takes the agent's configuration and container locks, and makes and
// removes the temporary folder beside the private area into which an
// archive is unpacked.
//
// Why it refuses more than it is asked to: the node data block comes from
// the backup node. Its paths (the private area, the template area) must be
// absolute and canonical, without "." or ".." and without NUL, and its
// container number a valid one, or the target is not decided at all. A
// container manager that cannot answer fails the decision instead of
// reading as "no such container" (which would take the backed-up number
// without the conflict check and could overwrite the container that holds
// it now).
//
// It is the agent's in-process prototype base (the haul operator binds each
// command's request to it, the parameter record is handed over at init), so
// that the agent's operator can drive either restore through it.
//
// One object per request, used on the request's thread.
#pragma once

#include <memory>
#include <string>

#include "platform/agent/haul/haul_local.h"
#include "platform/agent/operator_factory.h"
#include "platform/agent/records/any_data.h"
#include "platform/agent/records/guid.h"
#include "platform/agent/records/restore_deserializer_params.h"
#include "platform/agent/request_local.h"
#include "platform/container/locks/env_lock.h"
#include "platform/container/records/env_record.h"
#include "platform/container/records/vt_settings.h"

namespace QXA::Jqr91 {

class QXARestoreDeserializerBaseLocalLinuxPrototype : public QXL::QXLHaulSerializerBaseLocalPrototype {
public:
    // The lock kind of a restore (a backup takes 15).
    static constexpr unsigned kRestoreLockKind = 16;

    explicit QXARestoreDeserializerBaseLocalLinuxPrototype(QXL::QXLAccessProviderSP access);
    virtual ~QXARestoreDeserializerBaseLocalLinuxPrototype();
    QXARestoreDeserializerBaseLocalLinuxPrototype(const QXARestoreDeserializerBaseLocalLinuxPrototype&) = delete;
    QXARestoreDeserializerBaseLocalLinuxPrototype& operator=(const QXARestoreDeserializerBaseLocalLinuxPrototype&) =
        delete;

    // The in-process request whose commands this object serves (progress
    // reports, finish); may be null. Binds the agent's base as well.
    void setRequest(QXL::QXLRequestLocal* request) {
        m_request = request;
        QXL::QXLHaulSerializerBaseLocalPrototype::setRequest(request);
    }

    // Keeps the node data block: its container number (1002), private area
    // (1550), template area (1226) and layout (1223). Always 0; a value
    // that is no valid number or safe path is not taken, and makes
    // determineVEParams fail.
    int initSerializerData(const QXL::QXLAnyData& block);
    // Decides the target: settings, target, layout. 0, or the failing step's
    // code (402 for the node's settings) with the last-error text set.
    int determineVEParams(const QXL::QXLRestoreDeserializerParams& params);
    int determineVEParams(const std::string& backup_id);

    int detectTarget(const QXL::QXLRestoreDeserializerParams& params);
    int detectCustomVE(const QXL::QXLEID& eid);
    int detectBackedupVE(const QXL::QXLEID& eid);
    // Records found for the backed-up number and EID: true refuses them.
    bool assign(const QXL::QXLEnvList& records);
    void assign(const QXL::QXLEnv& record);
    void resetPrivate();
    int allocateVEID();
    int initQXConfig();
    int lockEnv();
    int createTmpDir();
    int removeTmpDir();
    // The configuration file of container veid: the node's file for a
    // layout below 4, the copy unpacked in the temporary folder otherwise.
    std::string getVEConfigPath(int veid, int layout) const;
    // Releases the container lock and ends the request's command with 0.
    virtual int finish();

    int veid() const noexcept { return m_veid; }
    const std::string& privateArea() const noexcept { return m_private; }
    const QXL::QXLEID& eid() const noexcept { return m_eid; }
    const QXAEnvConfig& config() const noexcept { return m_config; }
    const std::string& tmpDir() const noexcept { return m_tmpDir; }
    const std::string& templatePath() const noexcept { return m_templatePath; }
    int layout() const noexcept { return m_layout; }
    int backedUpVeid() const noexcept { return m_backedUpVeid; }
    const std::string& backedUpPrivate() const noexcept { return m_backedUpPrivate; }
    int backedUpLayout() const noexcept { return m_backedUpLayout; }
    bool envLocked() const noexcept { return m_envLock && m_envLock->held(); }
    bool configLocked() const noexcept { return m_configLock.held(); }

protected:
    QXL::QXLAccessProviderSP m_access;
    QXL::QXLRequestLocal* m_request = nullptr;

    std::shared_ptr<QXAEnvLock> m_envLock;
    QXL::QXLAnyData m_serializerData{1307};
    int m_backedUpVeid = 0;
    std::string m_backedUpPrivate;
    int m_veid = 0;
    std::string m_private;
    QXL::QXLEID m_eid;
    QXAEnvConfig m_config{1};
    QXAEnvConfigLock m_configLock;
    std::string m_tmpDir;
    std::string m_templatePath;
    std::string m_backedUpTemplatePath;
    std::shared_ptr<QXAVtSettings> m_vtSettings;
    bool m_force = false;
    int m_layout = -1;
    int m_backedUpLayout = 0;
    // Which value of the node data block was refused ("" when none).
    std::string m_badData;
};

// A path that names something below "/" exactly: absolute, canonical, no
// "." or ".." component, no NUL, not "/" itself.
bool IsSafeHostPath(const std::string& path);

// Whether the container tool's status line ("VEID N exist mounted running")
// holds word as one of its words (never a part of one: "mounted" is not in
// "unmounted").
bool StatusHasWord(const std::string& line, const std::string& word);

}  // namespace QXA::Jqr91
