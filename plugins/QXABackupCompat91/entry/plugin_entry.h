// The plug-in's two entry points, called by the agent's loader on one thread:
// initQXLPlugIn after loading, finiQXLPlugIn before unloading. Both return 0
// in every case.
//
// Start-up brings the engine up inside the host (collector, resizer, engine
// start-up, event sink, trace level), starts the agent's backup managers and
// registers the five in-process prototypes on the haul-control kit: the
// backup node's two under "", the container node's three under
// clientFactoryName(). A second start-up without a shut-down in between
// changes nothing. Shut-down first closes the channels of the transfers
// still running and waits (bounded) until none is left, since their threads
// run code of this library; then it cleans the engine up and undoes the
// rest in reverse. The host must have no request running in the plug-in
// while it shuts it down.
#pragma once

#include <string>

#include "common/export.h"

namespace QXA::Jqr91 {

extern "C" {
QVA_EXPORT int initQXLPlugIn();
QVA_EXPORT int finiQXLPlugIn();
}

// The registration name of the container node's prototypes.
std::string clientFactoryName();

// Sets "DRAVLIN_SNAPSHOT_TMP_DIR" unless it is set (to anything, "" too):
// the local backup storage's folder when the storage is local and that
// folder exists, else "/qx/tmp".
void setSnapshotTmpDir();

}  // namespace QXA::Jqr91
