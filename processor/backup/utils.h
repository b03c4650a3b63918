// Small functions that the backup and restore operations, their processes
// and the file-archive reader and builder share. They keep no state.
#pragma once

#include <list>
#include <memory>

#include "common/error.h"
#include "file/dir.h"
#include "processor/backup/archive_types.h"
#include "processor/diskadm/da_operation.h"
#include "processor/process/messenger.h"
#include "processor/process/reboot_handler.h"
#include "processor/utils/string.h"

namespace DaProcessor {

// Starts the operation's engine computer without the check callback asking
// anything, and answers what StartComputer answered. The callback is a
// process-wide slot that other requests use at the same time: it is saved,
// cleared and put back under the engine-wide property lock, so that two
// requests never lose each other's callback.
bool StartComputerSilently(Operation* operation);

// Each path found under root, in order, appended to out (the empty path:
// root itself, reopened). A path that is missing raises an error event
// (module 4, code 0x11) with notFoundText as the pattern and the path as
// {0}, and is left out; the others are still resolved. The restore
// processes pass Messages::kArchivedFileNotFound's text (messages.h).
void ResolvePaths(i_dir* root, const Paths& paths, std::list<DirAndIdent>& out,
                  const Processor::String& notFoundText);

// What of dir (not null) a selection of include and exclude paths takes,
// as a new directory: dir itself, reopened, when include names the whole of
// it (empty, or one empty path) and nothing is excluded. Null when none of
// the include paths exists.
std::unique_ptr<i_dir> CreateSelectedDir(i_dir* dir, const Paths& include, const Paths& exclude);

// Raises an error event for the error, in the error's own module and code:
// its own message when it has one, else `text` and the error below it.
void LogError(const Common::Error& error, const Processor::String& text);

// The question that asks the user for a reboot; accepted only by the
// Reboot button. The restore asks it too, for busy target files.
Processor::ShowMessageParams RebootQuestion();

// Asks for a reboot through the messenger (none: no question). The host is
// never restarted: an accepted request ends in the operations framework's
// logged refusal (DaProcessor::RestartComputer), and the handler is not told
// that a reboot starts, since none does. Always false.
bool AskForReboot(Processor::Messenger* messenger, Processor::RebootHandler* handler);

// Makes DaProcessor::RequestReboot (the operations framework's entry) ask
// the question above; idempotent.
void InstallRebootQuestion();

}  // namespace DaProcessor
