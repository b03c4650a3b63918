// The five in-process prototypes the plug-in registers on the haul-control
// kit. The backup node's two (server/), the container node's backup side,
// its whole restore and its selective restore (client/linux/), each the
// real prototype.
#pragma once

#include "platform/agent/functional_multiplexer.h"
#include "plugins/QXABackupCompat91/client/linux/backup_serializer_prototype.h"
#include "plugins/QXABackupCompat91/client/linux/restore_deserializer_prototype.h"
#include "plugins/QXABackupCompat91/client/linux/selective_restore_prototype.h"
#include "plugins/QXABackupCompat91/server/backup_deserializer.h"
#include "plugins/QXABackupCompat91/server/restore_serializer.h"

namespace QXA::Jqr91 {

template <class Side>
class RegisteredPrototype : public Side {
  public:
    explicit RegisteredPrototype(QXL::QXLAccessProviderSP access) : access_(std::move(access)) {}
    const QXL::QXLAccessProviderSP& access() const noexcept { return access_; }

  private:
    QXL::QXLAccessProviderSP access_;
};

}  // namespace QXA::Jqr91
