// The container node's selective restore as the agent's operator sees it:
// one object per request, whose two commands the operator
// "qxlin_selective_restore_deserializer" calls (initRestore, then
// restorePrivate) and whose finish the agent calls at the end of the
// request. Each opens and ends its command on the request the operator bound
// and returns the agent's result code; a failure leaves the reason as the
// calling thread's last-error text.
//
// The operator holds the object through this interface, so that the
// back-ends that implement it are interchangeable.
#pragma once

#include "platform/agent/channel_end.h"
#include "platform/agent/functional_multiplexer.h"
#include "platform/agent/records/any_data.h"

namespace QXA {

class QXASelectiveRestoreDeserializerLinuxPrototype : public QXL::QXLHaulDeserializerPrototype {
  public:
    QXASelectiveRestoreDeserializerLinuxPrototype() = default;
    ~QXASelectiveRestoreDeserializerLinuxPrototype() override = default;

    // data: the node data block the backup wrote (tag 1307).
    virtual int initRestore(const QXL::QXLAnyData& data) = 0;
    virtual int restorePrivate(QXL::QXLChannelEndSP channel) = 0;
    virtual int finish() = 0;
};

}  // namespace QXA
