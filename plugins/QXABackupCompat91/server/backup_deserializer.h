// The backup node's side of one backup request: it decides full or
// incremental, names and creates the new backup in the storage, serves the
// engine's archive of the chain over the request's channel while the
// container node writes it, stores the plain files, serializer data and
// metadata, removes the backups the new one makes obsolete, and at the end
// rolls back a backup whose transfer started and whose record was never read
// back.
//
// Why the roll-back also mends the chain: the chain list (1501) of the full
// backup is rewritten when the increment's serializer data is stored, before
// the record is filled; a roll-back that left the removed id in that list
// would send every later backup and restore of the chain to a missing folder.
//
// The agent creates one prototype per request and calls init, prepareBackup,
// the other commands, and finish, one at a time on its request threads.
#pragma once

#include <memory>
#include <queue>
#include <string>
#include <vector>

#include "platform/agent/filer/file_transfer.h"
#include "platform/agent/haul/haul_local.h"
#include "platform/agent/records/backup_options.h"
#include "platform/agent/storage/backup_storage.h"
#include "plugins/QXABackupCompat91/channel/file_backup_receiver.h"

namespace QXA::Jqr91 {

// Backup records ordered so that the top of a priority queue is the oldest.
struct CompareByTime {
    bool operator()(const QXL::QXLBackup& a, const QXL::QXLBackup& b) const;
};

class QXABackupDeserializerLocalPrototype : public QXL::QXLBackupDeserializerPrototype,
                                            public QXL::QXLHaulSerializerBaseLocalPrototype {
  public:
    explicit QXABackupDeserializerLocalPrototype(QXL::QXLAccessProviderSP access);
    ~QXABackupDeserializerLocalPrototype() override = default;

    int init(std::shared_ptr<QXL::QXLConnectionInfo> connection,
             std::shared_ptr<QXL::QXLHaulSerializerBaseParams> params) override;
    int prepareBackup(std::string* id, int* type) override;
    int storeDravlinFile(QXL::QXLChannelEndSP channel) override;
    int waitStoreDravlinFinish() override;
    int storeFile(QXL::QXLChannelEndSP channel, std::string name, bool closeOnFinish) override;
    int waitStoreFileFinish() override;
    int fillBackupInfo() override;
    int putSerializerData(const QXL::QXLAnyData& data) override;
    int putMetadata(const QXL::QXLInfo& info, const QXL::QXLAnyData& data) override;
    int cleanupOldBackups() override;
    int getBaseMetadata(QXL::QXLAnyData* data) override;
    int prepareFullBackup(std::string* id) override;
    int finish() override;

    // 0 when an incremental backup can build on the chain found; -1 when not.
    int findLastBase();
    // 0, -6 or 2508; fills the obsolete backups.
    int findObsoleteBackups();
    const QXL::QXLBackupOptionsStuff& stuff() const { return params_->options->stuff; }

    // For tests and the operator: what the request has found and made.
    const std::vector<std::string>& chain() const noexcept { return chain_; }
    const std::string& baseId() const noexcept { return base_id_; }
    const std::vector<std::string>& obsoleteBackups() const noexcept { return obsolete_; }
    bool rollbackPending() const noexcept { return rollback_; }

  private:
    const QXL::QXLDSLocation* custom() const { return params_ ? params_->getCustomStorage() : nullptr; }
    std::string envEidText() const;
    // The new backup's folder: 0 with an absolute path, else -1 with the
    // last-error text.
    int newBackupFolder(std::string& path);

    std::shared_ptr<QXAFileBackupReceiver> receiver_;
    QXL::QXLFileReceiver file_receiver_;
    std::string new_id_;
    std::shared_ptr<QXL::QXLBackupStorageMBaseLocal> storage_;
    std::vector<std::string> chain_;
    std::string base_id_;
    bool rollback_ = false;
    std::vector<std::string> obsolete_;
    std::shared_ptr<QXL::QXLTokenHolder> token_holder_;
    std::shared_ptr<QXL::QXLBackupDeserializerParams> params_;
};

}  // namespace QXA::Jqr91
