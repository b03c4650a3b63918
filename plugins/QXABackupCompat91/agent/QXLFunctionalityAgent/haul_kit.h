// The plug-in's haul-control kit: one per loaded plug-in, built with its
// static objects (the entry carries it) and gone when it unloads.
#pragma once

#include "platform/agent/functional_multiplexer.h"

namespace QXL {

template <>
QXLHaulControlFactory& QXLFunctionality<QXLHaulControlFactory>::kit();

}  // namespace QXL
