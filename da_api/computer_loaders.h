// Where the kit's computers that are not the local machine come from: the
// property `open_archive` hands an image reader over to be opened as a
// computer, `open_remote` the network name of another machine. The code that
// can open them registers a loader; without one, the write fails with no
// current computer (error 19). The same code checks the archives it opened.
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

class CancelFlag;

// Checks the archive of an image-archive computer now (the property
// `archive_check_now`): polls `cancel`, the writing thread's flag, reports
// its progress on the calling thread, and answers the outcome's code for the
// property `error` (0: sound). Called without the engine-wide lock, which a
// whole check must not hold; the code that opened the computer registers it.
using ArchiveChecker = std::uint32_t (*)(std::uint32_t computer, CancelFlag& cancel);
void SetArchiveChecker(ArchiveChecker checker);

}  // namespace DaProcessor
