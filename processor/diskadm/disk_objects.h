// The stand-in's objects of the disk model (processor/diskadm/disk_model.h):
// a computer, a disk or a partition of the kit's model, each standing for
// the object with its id. They read the model when asked, so an object
// outlives nothing: once the model drops its id, MakeCurrent answers false
// and the object answers as an empty one.
#pragma once

#include <cstdint>

#include "processor/diskadm/disk_model.h"

namespace DaProcessor {

// The object of the model with that id, as a holder; empty when the model
// has none.
Processor::ResultRef<Holder> CreateComputerHolder(std::uint32_t computer);
Processor::ResultRef<Holder> CreateDiskHolder(std::uint32_t disk);
Processor::ResultRef<Holder> CreatePartitionHolder(std::uint32_t partition);

// The disk of an image-archive computer that holds its point in time
// `point`, as a holder; empty when there is none.
Processor::ResultRef<Holder> CreateArchive(std::uint32_t computer, std::uint32_t point);

}  // namespace DaProcessor
