// An archive that the disk kit has opened as a computer of its own.
//
// Kept out of disk_model.h on purpose: inside namespace DaProcessor this
// class's name hides the archive layer's namespace ::Archive, so every file
// that includes it and says Archive:: there would reach the class instead.
// Only code that asks an object for this interface includes it; the
// operations, which use the archive layer, do not.
#pragma once

#include "processor/diskadm/disk_model.h"

namespace DaProcessor {

class Archive : public virtual Computer {
    PROCESSOR_INTERFACE(Archive, IfaceId::Archive, Computer)
};

}  // namespace DaProcessor
