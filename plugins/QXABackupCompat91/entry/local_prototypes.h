// The five in-process prototypes the plug-in registers on the haul-control
// kit. The backup node's two (server/), the container node's backup side and
// its whole restore (client/linux/) are the real ones; the selective restore
// comes with its operator, and until then it is only made with its access
// provider and released, which is what the registration and the agent's
// lookup need of it.
#pragma once

#include "platform/agent/functional_multiplexer.h"
#include "plugins/QXABackupCompat91/client/linux/backup_serializer_prototype.h"
#include "plugins/QXABackupCompat91/client/linux/restore_deserializer_prototype.h"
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

// Container node.
class QXASelectiveRestoreDeserializerLocalLinuxPrototype
    : public RegisteredPrototype<QXL::QXLHaulDeserializerPrototype> {
    using RegisteredPrototype::RegisteredPrototype;
};

}  // namespace QXA::Jqr91
