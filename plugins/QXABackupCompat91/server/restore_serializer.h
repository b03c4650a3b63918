// The backup node's side of a whole restore: it finds the restored backup and
// its chain (the full backup up to it), serves the chain's folders read-only
// over the request's channel while the container node's engine reads the
// archive, sends plain files of the restored backup, and hands out its
// serializer data and metadata.
//
// Why read-only for every folder: a restore peer only reads; were any folder
// of the chain writable, a peer could truncate or replace a stored backup.
// Every command that needs what prepareRestore finds refuses to run without
// it.
#pragma once

#include <list>
#include <memory>
#include <string>

#include "platform/agent/filer/file_transfer.h"
#include "platform/agent/haul/haul_local.h"
#include "platform/agent/storage/backup_storage.h"
#include "plugins/QXABackupCompat91/channel/file_backup_receiver.h"

namespace QXA::Jqr91 {

class QXARestoreSerializerLocalPrototype : public QXL::QXLRestoreSerializerPrototype,
                                           public QXL::QXLHaulSerializerBaseLocalPrototype {
  public:
    explicit QXARestoreSerializerLocalPrototype(QXL::QXLAccessProviderSP access);
    ~QXARestoreSerializerLocalPrototype() override = default;

    int init(std::shared_ptr<QXL::QXLConnectionInfo> connection,
             std::shared_ptr<QXL::QXLHaulSerializerBaseParams> params) override;
    int prepareRestore() override;
    int restoreDravlinFile(QXL::QXLChannelEndSP channel) override;
    int waitRestoreDravlinFinish() override;
    int restoreFile(QXL::QXLChannelEndSP channel, std::string name, bool closeOnFinish) override;
    int waitRestoreFileFinish() override;
    int getSerializerData(QXL::QXLAnyData* data) override;
    int getMetadata(QXL::QXLAnyData* data) override;
    int finish() override;

    const std::list<std::string>& chain() const noexcept { return chain_; }

  private:
    const QXL::QXLDSLocation* custom() const { return params_ ? params_->getCustomStorage() : nullptr; }
    bool prepared() const noexcept { return prepared_ && storage_ && params_ && receiver_ && !chain_.empty(); }

    std::shared_ptr<QXAFileBackupReceiver> receiver_;
    QXL::QXLFileSender sender_;
    std::shared_ptr<QXL::QXLBackupStorageMBaseLocal> storage_;
    std::list<std::string> chain_;
    std::shared_ptr<QXL::QXLRestoreSerializerParams> params_;
    bool prepared_ = false;
};

}  // namespace QXA::Jqr91
