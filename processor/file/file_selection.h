// A selection: the paths, masks and exclusions that name what a backup takes.
// Its operations come with the selection code.
#pragma once

#include "processor/gc/autoref.h"

namespace Processor {

class FileSelection : public virtual Interface {
    PROCESSOR_INTERFACE(FileSelection, IfaceId::FileSelection)
};

}  // namespace Processor
