// The disk kit's engine control as the engine calls it: carrying out the
// operations recorded in the kit's history (a commit), dropping them (a
// discard), and saving them as a batch text that is loaded again later.
//
// A commit replays the history through the property interface on the calling
// thread, holding the engine-wide property lock; the kit's loops poll the
// calling thread's cancel flag between records. Nothing here restarts the
// machine.
#pragma once

#include <string>

#include "common/error.h"
#include "common/export.h"

// Carries out the recorded operations, then empties the history and resets
// the interface's context. 0 when every record was replayed; 1 when the
// replay was cancelled (the records not replayed are dropped all the same).
QVA_EXPORT unsigned DaCommit();
// Drops the recorded operations and resets the interface's context.
QVA_EXPORT void DaDiscard();
// The recorded operations as a batch text, into `out`. 0 on success.
// `all` also saves the steps that were undone and could still be redone.
QVA_EXPORT unsigned DaSaveOps(std::string& out, bool all);
// Records the operations of a batch text again, as writes of their
// properties. 0 on success; otherwise the load error (1 to 11, the texts of
// DaProcessor::GetDaLoadOpsErrorText), with a write's failure in `error`.
QVA_EXPORT unsigned DaLoadOps(const std::string& batch, Common::Error& error);
