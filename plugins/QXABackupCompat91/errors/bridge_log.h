// The bridge's log lines: every one goes through the agent's logger under the
// plug-in's module name, with the place that wrote it.
#pragma once

#include "platform/agent/logger.h"

namespace QXA::Jqr91 {

inline constexpr char kBridgeModule[] = "QXABackupCompat91";

}  // namespace QXA::Jqr91

// A logger for this place; signature is the calling operation's full signature.
#define QXA_LOGGER(signature) \
    ::QXL::Log2(::QXA::Jqr91::kBridgeModule, __FILE__, __LINE__, __func__, signature)
