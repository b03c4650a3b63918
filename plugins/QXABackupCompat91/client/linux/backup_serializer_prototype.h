// The container node's side of one container backup request: the work of the
// operator "qxlin_backup_serializer" (one object per request).
//
// checkParameters finds and locks the container, reads its private area,
// layout and configuration, fills the node data block, builds the lists of
// what to back up and what to leave out and hands them to the engine adapter,
// collects the metadata and dumps the disk quota. backupPrivate then backs
// the private area up through the adapter; getQXBackupData and getMetadata
// hand the blocks over; finish lets the container go.
//
// Everything the user names (includes, exclusions) is a path of the
// container's own tree: it is resolved beneath the container's root, never
// through the host's tree, so nothing a container holds (a link "var -> /",
// a "../..") makes the backup read a host file outside it. Exclusions without
// a "/" are name masks and reach the engine unchanged; masks with a "/" are
// made masks of the host path under the root, so that they still match.
//
// One request's thread calls every command; the object holds no lock. The
// container lock (kind 15) is held from checkParameters until backupPrivate
// lets it go after a snapshot was made, until finish, or until the object
// goes.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "platform/agent/haul/haul_local_prototype.h"
#include "platform/agent/records/any_data.h"
#include "platform/agent/records/backup_options.h"
#include "platform/agent/records/info.h"
#include "platform/agent/records/properties.h"
#include "platform/container/locks/env_lock.h"
#include "platform/container/records/env_record.h"
#include "plugins/QXABackupCompat91/agent/QXLFunctionalityAgent/backup_serializer_linux_prototype.h"
#include "plugins/QXABackupCompat91/client/linux/backup_engine_linux.h"
#include "plugins/QXABackupCompat91/client/linux/container_blocks.h"

namespace QXA::Jqr91 {

// The agent's configuration keys of this operator.
inline constexpr char kBackendKey[] = "/qxlin_backup_serializer/backend";
inline constexpr char kEnableSnapshotKey[] = "/qxlin_backup_serializer/enable_snapshot";
// Back-end 1 is not served here; 0 is the built-in engine with browsing,
// every other number the built-in engine without.
inline constexpr int kBackendNotServed = 1;
// The container lock's kind while a container is backed up.
inline constexpr unsigned kBackupLockKind = 15;
// The container platform's folder of configurations and action scripts.
inline constexpr char kScriptsFolder[] = "/etc/sysconfig/qx-scripts/";

class QXABackupSerializerLocalLinuxPrototype : public QXABackupSerializerLinuxPrototype,
                                               public QXL::QXLHaulSerializerBaseLocalPrototype {
  public:
    using EngineFactory = std::function<std::shared_ptr<QXABackupEngineLinux>()>;

    explicit QXABackupSerializerLocalLinuxPrototype(QXL::QXLAccessProviderSP access);
    ~QXABackupSerializerLocalLinuxPrototype() override;

    int checkParameters() override;
    int setBackupType(int type) override;
    int backupPrivate(QXL::QXLChannelEndSP channel) override;
    int getQXBackupData(QXL::QXLAnyData& data) override;
    int getMetadata(QXL::QXLInfo& info, QXL::QXLAnyData& data) override;
    int getBackend(int* backend) override;
    int backupServiceFiles(QXL::QXLChannelEndSP channel) override;
    int compareAgainstBase(const QXL::QXLAnyData& base) override;
    int init(std::shared_ptr<QXL::QXLConnectionInfo> connection,
             std::shared_ptr<QXL::QXLHaulSerializerBaseParams> params) override;
    int finish() override;

    // Reads the two configuration keys into m_backend and whether snapshots
    // are enabled (m_snapshotPaths specified); without a configuration
    // iterator nothing changes.
    void determineBackupEngine();
    // Whether an existing path may be left out: not a set-user-ID folder
    // (the container file system's magic folders) nor inside one.
    bool pathCanBeExcluded(const std::string& path);

    // "/etc/sysconfig/qx-scripts/N.conf" below the platform root, resolved;
    // 0 or -1.
    int getEnvConfigPath(std::string& out, unsigned veid);
    // dumpdir + "/Dump.N", resolved; 0 when it exists, -1 otherwise (also for
    // an empty dumpdir, out untouched then).
    int getVEDumpPath(std::string& out, unsigned veid, const std::string& dumpdir);
    // Dumps the container's quota into the data block (1811); 0 also when
    // the quota is unavailable, -1 when the dump failed.
    int dumpQuota(unsigned veid);

    // A seam for tests: how the engine adapter is made.
    void setEngineFactory(EngineFactory factory) { engineFactory_ = std::move(factory); }

    // What the commands keep (tests and the private-area step look at it).
    const QXL::QXLAnyData& data() const noexcept { return m_data; }
    const QXL::QXLAnyData& metadata() const noexcept { return m_metadata; }
    const QXL::QXLOptionalProperty<QXL::QXLStringList>& snapshotPaths() const noexcept {
        return m_snapshotPaths;
    }
    int layout() const noexcept { return m_layout; }
    int backend() const noexcept { return m_backend; }
    bool containerLocked() const noexcept { return m_envLock != nullptr && m_envLock->held(); }

  protected:
    std::shared_ptr<QXABackupEngineLinux> m_engine;
    std::shared_ptr<QXAEnvLock> m_envLock;
    QXL::QXLAnyData m_data{blocktags::kDataBlock};
    int m_layout = -1;
    int m_backend = 0;
    QXL::QXLInfo m_info;
    QXL::QXLAnyData m_metadata{blocktags::kDataBlock};
    QXL::QXLEnvSP m_env;
    QXL::QXLOptionalProperty<QXL::QXLStringList> m_snapshotPaths;

  private:
    // The steps of checkParameters after the lock; 0 or -1 with the
    // last-error text set (a failed quota dump sets none).
    int checkContainer(const QXL::QXLBackupSerializerParams& request,
                       const QXL::QXLBackupOptions& options, const QXAEnvConfig& config,
                       unsigned veid);
    // The host paths of the exclusions and masks, in order.
    QXL::QXLBackupFileList exclusions(const QXL::QXLExcludeList& entries, const std::string& root);

    EngineFactory engineFactory_;
};

}  // namespace QXA::Jqr91
