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
#include "processor/process/callback_types.h"

// Carries out the recorded operations, then empties the history and resets
// the interface's context. 0 when every record was replayed; 1 when the
// replay was cancelled (the records not replayed are dropped all the same).
// The operations that report their steps raise the commit callback when
// they start, progress through the resizer callback and their failures
// through the error callback; the commit callback with `commit` ends a
// replay that was not cancelled.
QVA_EXPORT unsigned DaCommit();
// The counting replay: goes through the recorded operations without
// carrying them out and records one progress entry for each operation that
// will report its steps (platform/diskkit/kit_pending.h), replacing the
// entries of an earlier count. The selection is as it was afterwards.
QVA_EXPORT void DaProgress();
// Drops the progress entries.
QVA_EXPORT void DaClearProgress();
// The history's undo: the sequence number of the last record not undone (0
// when none), and one step back (false when there is none). The flags and
// the number select other histories of the kit; the stand-in has one.
QVA_EXPORT da_value DaGetUndoValue(bool redo, int history);
QVA_EXPORT bool DaUndo(bool redo, bool all, int history);
// Drops the recorded operations and resets the interface's context.
QVA_EXPORT void DaDiscard();
// The recorded operations as a batch text, into `out`. 0 on success.
// `all` also saves the steps that were undone and could still be redone.
QVA_EXPORT unsigned DaSaveOps(std::string& out, bool all);
// Records the operations of a batch text again, as writes of their
// properties. 0 on success; otherwise the load error (1 to 11, the texts of
// DaProcessor::GetDaLoadOpsErrorText), with a write's failure in `error`.
QVA_EXPORT unsigned DaLoadOps(const std::string& batch, Common::Error& error);
