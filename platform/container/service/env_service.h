// The agent's container manager as a service of this node: it answers the
// commands that the plug-in's client (QXA::QXAEnvMAgent) sends, from the
// registry, through the local manager (QXA::QXAEnvMLocal):
//   1111 getInfo: the records of the EIDs under 1866 (every container when
//        none is given), each a QXL::QXLEnv under 1624, with its
//        configuration when 1185 is present;
//   1888 getVtSettings: the node's settings under 1892.
// A failure answers its code with the last-error text under 9291; an
// unknown command is 3304. docs/container-stand-in.md has the messages.
#pragma once

#include <memory>

#include "platform/agent/tree/message_tree.h"
#include "platform/container/records/env_record.h"
#include "platform/container/registry/registry.h"

namespace QXA {

// The container manager's target and namespace texts.
inline constexpr const char* qxaenvm = "qxaenvm";
inline constexpr const char* qxaenvmNS = "http://www.quarvane.org/qxa/envm";

// The agent's record of a registered container: its EID (null when the
// registry's text is no GUID), state and configuration.
QXL::QXLEnv MakeEnvRecord(const ContainerPlatform::ContainerRecord& record);

int ServeEnvManager(int command, QXL::QXLMessageTree& message, QXL::QXLMessageTree& answer);

}  // namespace QXA
