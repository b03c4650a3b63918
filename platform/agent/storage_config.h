// The agent's configuration of its backup storage: where the storage lies,
// as one location record (a local folder, or a share on an SMB server, with
// the credentials for it). The agent sets it once at start-up (the stand-in's
// programs from their command line); readers take a copy.
#pragma once

#include <memory>
#include <string>

#include "platform/agent/records/value_records.h"
#include "platform/agent/storage/backup_storage.h"

namespace QXL {

// The storage kinds of a location (QXLDSLocation::type). Callers tell them
// apart as the plug-in does: 1 is a network share; only 0 is surely local.
enum QXLDSLocationType { DSLT_LOCAL = 0, DSLT_SMB = 1 };

struct QXLDSConfiguration {
    QXLDSConfiguration() = default;
    ~QXLDSConfiguration() = default;

    // The kind, the folder (a local path, or "//server/share/folder"), the
    // credentials (the user's name; the password stays with the agent's
    // secret store) and the agent's own text.
    QXLDSLocation location;
};

// The local backup storage's client: its configuration, and the storage
// itself (platform/agent/storage/backup_storage.h). The access provider is
// the agent's and may be empty.
class QXLBackupStorageMLocal : public QXLBackupStorageMBaseLocal {
  public:
    explicit QXLBackupStorageMLocal(std::shared_ptr<void> access_provider = {})
        : access_provider_(std::move(access_provider)) {}
    ~QXLBackupStorageMLocal() override = default;

    // Copies the configuration into out; 0, or -1 when out is null or the
    // settings are unreadable.
    int getStorageConfig(QXLDSConfiguration* out) const;

    // Makes every later getStorageConfig answer -1, as when the agent's
    // storage settings cannot be read (false restores them).
    static void setStorageConfigUnreadable(bool unreadable);

    // The agent's configuration for the whole process (a local "/var/lib/qx/backups"
    // until set). Safe from any thread.
    static void setStorageConfig(const QXLDSConfiguration& configuration);

  private:
    std::shared_ptr<void> access_provider_;
};

// The agent's version of the local manager that the plug-in builds.
class QXLBackupStorageMLocalImpl40 : public QXLBackupStorageMLocal {
  public:
    using QXLBackupStorageMLocal::QXLBackupStorageMLocal;
};

}  // namespace QXL
