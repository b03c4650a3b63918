// The container node's whole restore as the agent's operator sees it: one
// object per request, whose commands the operator "qxlin_restore_deserializer"
// calls in the agent's order (initRestore, restorePrivate, finalizeRestore,
// then finish, also after a failed command). Each command opens and ends
// itself on the request the operator bound and returns the agent's result
// code; a failure leaves the reason as the calling thread's last-error text.
//
// The operator and the agent's haul kit hold the object through this
// interface (counted: the kit's handle and the operator may share it), so
// that the back-ends that implement it are interchangeable.
#pragma once

#include "platform/agent/channel_end.h"
#include "platform/agent/functional_multiplexer.h"
#include "platform/agent/records/any_data.h"

namespace QXA {

class QXARestoreDeserializerLinuxPrototype : public QXL::QXLHaulDeserializerPrototype {
  public:
    QXARestoreDeserializerLinuxPrototype() = default;
    ~QXARestoreDeserializerLinuxPrototype() override = default;

    // data: the node data block of the backup; metadata: the backup's
    // metadata block (both as the backup node answered them).
    virtual int initRestore(const QXL::QXLAnyData& data, const QXL::QXLAnyData& metadata) = 0;
    virtual int restorePrivate(QXL::QXLChannelEndSP channel) = 0;
    virtual int restoreServiceFiles(QXL::QXLChannelEndSP channel) = 0;
    virtual int finalizeRestore() = 0;
    virtual int finish() = 0;
};

}  // namespace QXA
