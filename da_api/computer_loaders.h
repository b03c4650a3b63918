// Where the kit's computers that are not the local machine come from: the
// property `open_archive` hands an image reader over to be opened as a
// computer, `open_remote` the network name of another machine. The code that
// can open them registers a loader; without one, the write fails with no
// current computer (error 19).
#pragma once

#include <cstdint>

#include "processor/process/callback_types.h"

namespace DaProcessor {

// Opens the object that `value` points to as a computer of the disk model
// (diskkit::Model().AddArchiveComputer for an image archive) and answers its
// id, 0 when nothing was opened. An archive loader takes the reader over,
// also when it fails. Called with the engine-wide property lock held.
using ComputerLoader = std::uint32_t (*)(da_value value);

void SetArchiveComputerLoader(ComputerLoader loader);
void SetRemoteComputerLoader(ComputerLoader loader);

}  // namespace DaProcessor
