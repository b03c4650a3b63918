#include "processor/backup/archive_operation.h"

#include "da_api/da_property.h"

namespace DaProcessor {

ArchiveOperationImpl::ArchiveOperationImpl(const ComputerIdentifier* computer)
    : ImageArchiveImpl(computer) {}

std::int32_t ArchiveOperationImpl::Execute(Processor::Progress* progress) {
    if (!IsFileOperation())
        return OperationImpl::Execute(progress);
    std::int32_t result = RESULT_FAILED;
    {
        const CancelBinding bound(RunCancelFlag());
        // A cancel that came before the run still stops it.
        if (IsCanceled())
            RunCancelFlag().Raise();
        Processor::AutoRef<Processor::ProgressCommit> commit;
        if (progress != nullptr)
            commit = Processor::interface_cast<Processor::ProgressCommit>(
                static_cast<const Processor::Interface*>(progress));
        result = _DoFileOperation(commit);
        // The archive layer counts its steps in whole percentages of an
        // estimate (sizes read before the walk, holes of sparse files), so a
        // finished run may stop short of its end: a run that is done says so.
        if (result == RESULT_DONE && commit) {
            Processor::ProgressHandler::_tagProgressState state;
            state.SetOperationProgress(1000);
            state.SetOperationDuration(1000);
            commit->SetProgressState(state);
        }
    }
    _DoneFileOperation();
    return result;
}

bool ArchiveOperationImpl::_Prepare(Commit* commit) {
    const bool prepared = OperationImpl::_Prepare(commit);
    _ValidateArchiveComputer();
    return prepared;
}

void ArchiveOperationImpl::_Done() { Close(); }

bool ArchiveOperationImpl::GetText(unsigned id, Processor::String& text, unsigned) {
    if (id != 1)
        return false;
    return _GetSummaryText(text);
}

bool ArchiveOperationImpl::_GetSummaryText(Processor::String&) const { return false; }

std::int32_t ArchiveOperationImpl::_DoFileOperation(Processor::ProgressCommit*) { return 0; }

}  // namespace DaProcessor
