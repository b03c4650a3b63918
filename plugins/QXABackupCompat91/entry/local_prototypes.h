// The five in-process prototypes the plug-in registers on the haul-control
// kit. Their work comes with their operators; until then each is only made
// with its access provider and released, which is what the registration and
// the agent's lookup need of them. The container node's backup side is the
// real one.
#pragma once

#include "platform/agent/functional_multiplexer.h"
#include "plugins/QXABackupCompat91/client/linux/backup_serializer_prototype.h"

namespace QXA::Jqr91 {

template <class Side>
class RegisteredPrototype : public Side {
  public:
    explicit RegisteredPrototype(QXL::QXLAccessProviderSP access) : access_(std::move(access)) {}
    const QXL::QXLAccessProviderSP& access() const noexcept { return access_; }

  private:
    QXL::QXLAccessProviderSP access_;
};

// Backup node.
class QXABackupDeserializerLocalPrototype
    : public RegisteredPrototype<QXL::QXLHaulDeserializerPrototype> {
    using RegisteredPrototype::RegisteredPrototype;
};
class QXARestoreSerializerLocalPrototype
    : public RegisteredPrototype<QXL::QXLHaulSerializerPrototype> {
    using RegisteredPrototype::RegisteredPrototype;
};
// Container node.
class QXARestoreDeserializerLocalLinuxPrototype
    : public RegisteredPrototype<QXL::QXLHaulDeserializerPrototype> {
    using RegisteredPrototype::RegisteredPrototype;
};
class QXASelectiveRestoreDeserializerLocalLinuxPrototype
    : public RegisteredPrototype<QXL::QXLHaulDeserializerPrototype> {
    using RegisteredPrototype::RegisteredPrototype;
};

}  // namespace QXA::Jqr91
