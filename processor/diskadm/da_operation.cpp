/*
 * Carries an operation through its run: Prepare builds a new commit and routes the kit's callbacks
 * to it, _Prepare starts the computer and loads the batch, Execute commits the queue and turns the
 * outcome into a result, and Done takes the commit out of the routing. These steps share the
 * commit, the progress wrapper and one cancel flag, which is bound on the working thread at the
 * start of each public step. Save and Restore move the queue into a batch and back, together with
 * its summary, and _Undo rolls the kit's history back to a mark.
 */
#include "processor/diskadm/da_operation.h"

#include "da_api/da_startup.h"
#include "da_api/kit_control.h"
#include "da_api/pending_operations.h"
#include "processor/diskadm/operation_parts.h"
#include "processor/diskadm/reboot_request.h"

namespace DaProcessor {

using Processor::AutoRef;

// The flag is made once and handed to the commit of each run, so a Cancel before the first Prepare
// already has something to raise.
OperationImpl::OperationImpl() : commit_(this), cancel_(new RunCancel) {}

AutoRef<Commit> OperationImpl::GetCommit() const {
    return commit_.GetResultRef();
}

bool OperationImpl::Prepare(Processor::Progress* progress) {
    const CancelBinding bound(cancel_->flag);
    saved_summary_.clear();
    // A cancel since the last run ended belongs to this run.
    if (run_finished_.exchange(false))
        cancelled_ = false;
    // The flag may still be raised from an earlier run, so it is set from the operation's own mark
    // either way. This has to come before StartComputer, whose answer depends on it.
    if (cancelled_)
        cancel_->flag.Raise();
    else
        cancel_->flag.Clear();
    engine_watch_ = true;

    // Null when there is no progress or when it is not a progress commit; the run then keeps its
    // commit without a caller's messenger.
    const AutoRef<Processor::ProgressCommit> caller =
        progress == nullptr ? nullptr
                            : AutoRef<Processor::ProgressCommit>(
                                  Processor::interface_cast<Processor::ProgressCommit>(
                                      static_cast<const Processor::Interface*>(progress)));
    const AutoRef<Processor::ProgressHandler> wrapper(
        new OperationProgress(static_cast<Processor::ProgressCommit*>(caller), GetDuration()));
    // A run prepared again without Done: its commit leaves the routing.
    if (const AutoRef<Commit> previous = GetCommit()) {
        previous->RemoveHandler(
            AutoRef<Processor::ProgressHandler>(progress_wrapper_.GetResultRef()));
        while (previous->IsAttached())
            previous->Detach();
    }
    const AutoRef<Commit> commit = CreateDaCommit(cancel_);
    commit_.Reset(commit);

    // Attached before _Prepare, so that callbacks during start-up and batch loading find the
    // commit. Its own Prepare then finds an attachment and adds none; the Detach in Done matches
    // this call.
    commit->Attach();
    commit->AppendHandler(wrapper);
    const AutoRef<CallbackHandler> receiver =
        progress == nullptr ? nullptr
                            : AutoRef<CallbackHandler>(Processor::interface_cast<CallbackHandler>(
                                  static_cast<const Processor::Interface*>(progress)));
    commit->SetCallbackHandler(receiver);
    if (caller != nullptr)
        commit->SetMessenger(caller->GetMessenger());
    progress_wrapper_ = wrapper;
    // A false answer leaves the commit attached until Done or the next Prepare removes it.
    return _Prepare(commit);
}

bool OperationImpl::_Prepare(Commit* commit) {
    const AutoRef<OperationCallback> own(new OperationCallback(this));
    // Both ways out below detach this receiver again; left attached, it would stay in front of the
    // commit while Execute runs.
    own->Attach();
    if (!StartComputer()) {
        own->Detach();
        return false;
    }
    const bool loaded = DaNativeBatchImpl::_Prepare(commit);
    own->Detach();
    return loaded;
}

// Starts the engine if it is down, or opens the local computer if the engine runs without one;
// otherwise there is nothing to start. A local computer that is already open answers true at once,
// and the other paths answer false only for a cancel.
bool OperationImpl::StartComputer() {
    if (!DaIsStarted()) {
        DaStartup(GetDaStartupFlags());
    } else if ((DaGetStartupFlags() & DA_STARTUP_NO_LOCAL) != 0) {
        const PropertyLock sequence;
        DaSetProperty(DAP_COMPUTER_LOCAL, 0);
        if (DaGetProperty(DAP_COMPUTER) != 0)
            return true;
        DaSetProperty(DAP_OPEN_LOCAL, 0);
    }
    return !IsCanceled();
}

// The progress argument is not used, since Prepare has already wired the caller's progress to the
// commit. Without a Prepare there is no commit and the result is failed.
std::int32_t OperationImpl::Execute(Processor::Progress*) {
    const CancelBinding bound(cancel_->flag);
    const AutoRef<Commit> commit = GetCommit();
    if (commit == nullptr)
        return RESULT_FAILED;
    // Property writes since the cancel may have lowered the flag the kit
    // polls; the operation's mark raises it again for the commit.
    if (cancelled_)
        cancel_->flag.Raise();
    std::int32_t result = RESULT_FAILED;
    switch (_PrepareCommit(commit)) {
        case Commit::PREPARED:
            // A commit cancelled while it prepared skips the work but still gets its Done; the
            // failed result becomes cancelled at the end.
            if (!commit->IsCanceled())
                result = _Commit(commit) ? RESULT_DONE : RESULT_FAILED;
            if (commit->GetDaError() != 0)
                result = RESULT_FAILED;
            commit->Done();
            break;
        case 1:
            result = RESULT_CANCELLED;
            break;
        case 3:
            result = 3;
            break;
        default:
            result = RESULT_FAILED;
            break;
    }
    // Cancelled runs answer 2, whichever of the two kept the cancel.
    if (result != RESULT_DONE && (commit->IsCanceled() || cancelled_))
        return RESULT_CANCELLED;
    // Done stands even if a cancel arrives after the work was committed. State 3 comes through
    // here only when nothing was cancelled.
    return result;
}

std::uint32_t OperationImpl::_PrepareCommit(Commit* commit) {
    return commit->Prepare(_IsBackup());
}

bool OperationImpl::_Commit(Commit* commit) {
    // The answer is dropped because it is always true; failures show in the commit's DA error and
    // cancels in IsCanceled.
    DaNativeBatchImpl::_Commit();
    if (commit != nullptr && DaGetProperty(DAP_NEED_REBOOT_AFTER) != 0) {
        const AutoRef<Processor::Messenger> messenger = commit->GetMessenger();
        (void)RequestReboot(messenger, commit);
    }
    return !IsCanceled();
}

void OperationImpl::Done() {
    const CancelBinding bound(cancel_->flag);
    // The hook runs while the commit is still attached, so callbacks it causes still reach it.
    _Done();
    if (const AutoRef<Commit> commit = GetCommit()) {
        const AutoRef<Processor::ProgressHandler> wrapper = progress_wrapper_.GetResultRef();
        commit->RemoveHandler(wrapper);
        commit->Detach();
    }
    run_finished_ = true;
}

void OperationImpl::Cancel() {
    cancelled_ = true;
    // Keeps the mark for the next run: Done, Cancel, Prepare starts a cancelled run, while Cancel,
    // Done, Prepare starts afresh.
    run_finished_ = false;
    _Cancel();
}

void OperationImpl::_Cancel() {
    cancel_->flag.Raise();
}

bool OperationImpl::IsCanceled() const {
    // Before the first Prepare only the mark counts; after it a raised flag counts too, whoever
    // raised it.
    return cancelled_ || (engine_watch_ && cancel_->flag.IsRaised());
}

std::int32_t OperationImpl::GetSummaryText(Processor::String& text) const {
    if (IsSaved()) {
        text.append(saved_summary_);
        return text.length();
    }
    if (!text.empty())
        text.append(Processor::String(u"\n"));
    // The list is filled anew on each call, so the lines follow what is queued now.
    PendingOperationList::Cleanup();
    PendingOperationList::Startup(0, _IsBackup());
    PendingOperationList::Entry entry;
    for (bool more = PendingOperationList::GetFirst(entry); more;
         more = PendingOperationList::GetNext(entry)) {
        entry.GetText(text, false);
        text.append(Processor::String(u"\n"));
    }
    return text.length();
}

bool OperationImpl::Save() {
    const CancelBinding bound(cancel_->flag);
    Processor::String text;
    GetSummaryText(text);
    saved_summary_ = text;
    return SelectBatchFromDaAPI();
}

bool OperationImpl::IsSaved() const {
    // Saving with nothing pending leaves the summary empty, and the operation then does not count
    // as saved.
    return !saved_summary_.empty();
}

bool OperationImpl::Restore() {
    const CancelBinding bound(cancel_->flag);
    saved_summary_.clear();
    // Calls the batch's own version directly: the computer is not started again and the
    // operation's receiver is not attached.
    return DaNativeBatchImpl::_Prepare(GetCommit());
}

void OperationImpl::_Undo(std::uint64_t mark) {
    const CancelBinding bound(cancel_->flag);
    const PropertyLock sequence;
    // The pop at the end puts back the value that the next line overwrites.
    DaSetProperty(DAP_PUSH, DAP_TMP);
    DaSetProperty(DAP_TMP, 0);
    // The history's values are the sequence numbers of its records, rising
    // from 1: the walk never goes below the mark. A mark of 0 (what a write
    // answers that was not recorded) or one newer than the last record
    // undoes nothing; one the history no longer holds undoes only what was
    // recorded after it. Walking on would undo the whole queue for them.
    da_value current = DaGetUndoValue(false, 0);
    if (mark != 0 && current >= mark) {
        da_value previous = mark;
        // With records 3, 4, 5 and a mark of 3, this undoes 5 and 4, and the step after the loop
        // undoes 3. If 3 is gone and 2 comes next, the loop stops at 2 and leaves it. Comparing
        // with the previous value ends the loop when an undo changes nothing.
        while (current != previous && current > mark) {
            previous = current;
            DaUndo(false, false, 0);
            current = DaGetUndoValue(false, 0);
        }
        if (current == mark)
            DaUndo(false, false, 0);
    }
    DaSetProperty(DAP_POP, DAP_TMP);
    DaSetProperty(DAP_FLUSH, 0);
}

}  // namespace DaProcessor
