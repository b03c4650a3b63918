// The container node's backup side as the agent's operator sees it: one
// object per request, whose commands the operator "qxlin_backup_serializer"
// calls in the agent's order (init, checkParameters, setBackupType,
// backupPrivate, getQXBackupData, getMetadata, finish; getBackend at any
// time). Each command opens and ends itself on the request the operator bound
// and returns the agent's result code; a failure leaves the reason as the
// calling thread's last-error text.
//
// The operator holds the object through this interface, so that the
// back-ends that implement it are interchangeable.
#pragma once

#include <memory>

#include "platform/agent/agent_types.h"
#include "platform/agent/channel_end.h"
#include "platform/agent/functional_multiplexer.h"
#include "platform/agent/records/any_data.h"
#include "platform/agent/records/info.h"
#include "platform/agent/records/value_records.h"

namespace QXA {

class QXABackupSerializerLinuxPrototype : public QXL::QXLHaulSerializerPrototype {
  public:
    QXABackupSerializerLinuxPrototype() = default;
    ~QXABackupSerializerLinuxPrototype() override = default;

    virtual int checkParameters() = 0;
    // type: the agent's backup type as the backup node answered it.
    virtual int setBackupType(int type) = 0;
    virtual int backupPrivate(QXL::QXLChannelEndSP channel) = 0;
    // The node data block, copied into data.
    virtual int getQXBackupData(QXL::QXLAnyData& data) = 0;
    // The backup's information and metadata block, copied into both.
    virtual int getMetadata(QXL::QXLInfo& info, QXL::QXLAnyData& data) = 0;
    virtual int getBackend(int* backend) = 0;
    virtual int backupServiceFiles(QXL::QXLChannelEndSP channel) = 0;
    virtual int compareAgainstBase(const QXL::QXLAnyData& base) = 0;
    virtual int init(std::shared_ptr<QXL::QXLConnectionInfo> connection,
                     std::shared_ptr<QXL::QXLHaulSerializerBaseParams> params) = 0;
    virtual int finish() = 0;
};

}  // namespace QXA
