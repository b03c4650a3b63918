// Long-running engine operations (a backup, a restore, a batch of disk work):
// the engine's operation, the operation of the operations framework over it,
// and the saved batch of disk operations that every such operation carries.
// Their operations and the common implementation come with the framework.
#pragma once

#include "processor/gc/autoref.h"

namespace Processor {

class Operation : public virtual Interface {
    PROCESSOR_INTERFACE(Operation, IfaceId::Operation)
};

}  // namespace Processor

namespace DaProcessor {

class Operation : public virtual Processor::Operation {
    PROCESSOR_INTERFACE(Operation, IfaceId::Operation, Processor::Operation)
};

class DaNativeBatch : public virtual Processor::Interface {
    PROCESSOR_INTERFACE(DaNativeBatch, IfaceId::DaNativeBatch)
};

}  // namespace DaProcessor
