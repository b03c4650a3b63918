// The receiver of the disk kit's callbacks as the operations framework
// attaches it to a run. Its own operations come with the framework.
#pragma once

#include "processor/process/callback_handler.h"

namespace DaProcessor {

class Callback : public virtual CallbackHandler {
    PROCESSOR_INTERFACE(Callback, IfaceId::Callback, CallbackHandler)
};

}  // namespace DaProcessor
