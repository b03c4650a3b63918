// The agent's in-process side of a haul (one backup or restore request
// between two nodes) on the backup node: the interfaces of the backup node's
// two roles. Their prototypes share the base of every node's local
// prototypes (haul_local_prototype.h beside this), which ends each command on
// the request the operator binds, or on the prototype's own.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/agent/agent_types.h"
#include "platform/agent/channel_end.h"
#include "platform/agent/functional_multiplexer.h"
#include "platform/agent/haul/haul_local_prototype.h"
#include "platform/agent/records/any_data.h"
#include "platform/agent/records/info.h"
#include "platform/agent/records/value_records.h"
#include "platform/agent/request_local.h"

namespace QXL {

// The backup node's side of a backup.
class QXLBackupDeserializerPrototype : public QXLHaulDeserializerPrototype {
  public:
    virtual int init(std::shared_ptr<QXLConnectionInfo> connection,
                     std::shared_ptr<QXLHaulSerializerBaseParams> params) = 0;
    virtual int prepareBackup(std::string* id, int* type) = 0;
    virtual int storeDravlinFile(QXLChannelEndSP channel) = 0;
    virtual int waitStoreDravlinFinish() = 0;
    virtual int storeFile(QXLChannelEndSP channel, std::string name, bool closeOnFinish) = 0;
    virtual int waitStoreFileFinish() = 0;
    virtual int fillBackupInfo() = 0;
    virtual int putSerializerData(const QXLAnyData& data) = 0;
    virtual int putMetadata(const QXLInfo& info, const QXLAnyData& data) = 0;
    virtual int cleanupOldBackups() = 0;
    virtual int getBaseMetadata(QXLAnyData* data) = 0;
    virtual int prepareFullBackup(std::string* id) = 0;
    virtual int finish() = 0;
};

// The backup node's side of a whole restore.
class QXLRestoreSerializerPrototype : public QXLHaulSerializerPrototype {
  public:
    virtual int init(std::shared_ptr<QXLConnectionInfo> connection,
                     std::shared_ptr<QXLHaulSerializerBaseParams> params) = 0;
    virtual int prepareRestore() = 0;
    virtual int restoreDravlinFile(QXLChannelEndSP channel) = 0;
    virtual int waitRestoreDravlinFinish() = 0;
    virtual int restoreFile(QXLChannelEndSP channel, std::string name, bool closeOnFinish) = 0;
    virtual int waitRestoreFileFinish() = 0;
    virtual int getSerializerData(QXLAnyData* data) = 0;
    virtual int getMetadata(QXLAnyData* data) = 0;
    virtual int finish() = 0;
};

}  // namespace QXL
