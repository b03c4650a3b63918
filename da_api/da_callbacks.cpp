/*
 * Keeps one process-wide receiver for each event of the disk layer and calls it when the event
 * occurs. A set function stores the function pointer in an atomic slot, a get function reads it
 * back, and a call function loads it and runs it through Guarded. An exception from a receiver
 * ends there: it is reported as an error event and the caller gets a refusal where an answer is
 * due, while a thread's cancellation passes through. Without a receiver, each call function has
 * its own fallback. Two shared progress counters stand beside the slots.
 */
#include "da_api/da_callbacks.h"

#include <cxxabi.h>

#include <atomic>

#include "processor/format/form_err.h"
#include "processor/format/message.h"
#include "processor/process/caught_error.h"

namespace {

template <class Fn>
using Slot = std::atomic<Fn>;

// The slots are constant-initialised, so a receiver registered from another file's static
// initialiser is not overwritten later. Null means that no receiver is registered.
Slot<DaCheckCallBackFn> g_check{nullptr};
Slot<DaCommitCallBackFn> g_commit{nullptr};
Slot<DaErrorCallBackFn> g_error{nullptr};
Slot<DaResizerCallBackFn> g_resizer{nullptr};
Slot<DaResizerCallBackFn> g_int_resizer{nullptr};
Slot<DaUndoCallBackFn> g_undo{nullptr};
Slot<DaUserCommitCallBackFn> g_user_commit{nullptr};
Slot<DaUserDeleteCallBackFn> g_user_delete{nullptr};
Slot<DaUserProgressCallBackFn> g_user_progress{nullptr};
Slot<DaBackupCloseCallBackFn> g_backup_close{nullptr};

Slot<FdiskErrorCallBackFn> g_fdisk_error{nullptr};
Slot<LockErrorCallBackFn> g_lock_error{nullptr};
Slot<LockProgressCallBackFn> g_lock_progress{nullptr};
Slot<RefreshNotifyCallBackFn> g_refresh{nullptr};
Slot<DiskLockErrorCallBackFn> g_disk_lock_error{nullptr};
Slot<GetLockOwnerCallBackFn> g_lock_owner{nullptr};
Slot<SnapshotCallBackFn> g_snapshot{nullptr};

// One counter object for the whole process, not one per thread or per operation; the functions at
// the end of the file hand out its address.
progress_callback_state g_check_state;
progress_callback_state g_lock_progress_state;

// The release here pairs with the acquire in Load: what the registering thread wrote before
// setting a receiver is visible to the thread that loads and calls it.
template <class Fn>
void Store(Slot<Fn>& slot, Fn callback) {
    slot.store(callback, std::memory_order_release);
}
template <class Fn>
Fn Load(const Slot<Fn>& slot) {
    return slot.load(std::memory_order_acquire);
}

// Inside a catch block: the receiver's failure as an error event.
void ReportReceiverFailure(const char16_t* event) {
    const Common::Error error = Processor::CurrentExceptionAsError();
    Processor::String text(u"The receiver of the event \"");
    text.append(event);
    text.append(u"\" failed; the disk layer goes on as if it had refused: ");
    // Event texts may carry markup; "<<" keeps a "<".
    Processor::String detail = Processor::ErrorParts::TextAndCode(error);
    detail.findAndReplace(u"<", u"<<");
    text.append(detail);
    // The event carries the module and number of the receiver's own failure, so it can be told
    // apart by cause; the text adds which event was being delivered.
    Processor::Message(Common::EventError, Common::GetModuleCode(error.Code()),
                       Common::GetErrorCode(error.Code()), nullptr, text);
}

// Calls `function` and keeps what it throws from going on into the disk
// layer: `refusal` is answered instead. A thread's cancellation goes on.
template <class Result, class Function>
QVA_CATCHES_CANCELLATION Result Guarded(const char16_t* event, Result refusal, Function function) {
    // The order of the handlers matters. A forced unwind would also match the catch-all, and the C
    // library ends the process when a cancellation is caught and not thrown on, so it has its own
    // handler first.
    try {
        return function();
    } catch (abi::__forced_unwind&) {
        Processor::ForgetUnwoundFrames();
        throw;
    } catch (...) {
        ReportReceiverFailure(event);
        // The caller chooses the refusal to suit its answer: false for a user commit,
        // FDISK_REPLY_ABORT for the disk and lock errors, null for the lock owner.
        return refusal;
    }
}

template <class Function>
QVA_CATCHES_CANCELLATION void Guarded(const char16_t* event, Function function) {
    // The form for events without an answer: a failure is reported and the caller carries on as
    // after a normal return.
    try {
        function();
    } catch (abi::__forced_unwind&) {
        Processor::ForgetUnwoundFrames();
        throw;
    } catch (...) {
        ReportReceiverFailure(event);
    }
}

}  // namespace

// ---- The DA registry ----

void DaSetCheckCallBack(DaCheckCallBackFn callback) {
    // Null is allowed and takes the receiver away. Setting does not wait for a call in progress,
    // so another thread may still be inside the old receiver when this returns.
    Store(g_check, callback);
}
DaCheckCallBackFn DaGetCheckCallBack() {
    return Load(g_check);
}
void DaCallCheckCallBack(unsigned int id, bool flag, unsigned int done, unsigned int total) {
    // The slot is loaded once into a local, and that copy is both tested and called. Reading the
    // slot a second time for the call could find null if another thread cleared it in between.
    if (const DaCheckCallBackFn callback = Load(g_check))
        Guarded(u"check", [&] { callback(id, flag, done, total); });
}

void DaSetCommitCallBack(DaCommitCallBackFn callback) {
    Store(g_commit, callback);
}
DaCommitCallBackFn DaGetCommitCallBack() {
    return Load(g_commit);
}
void DaCallCommitCallBack(da_property operation) {
    if (const DaCommitCallBackFn callback = Load(g_commit))
        Guarded(u"commit", [&] { callback(operation); });
}

void DaSetErrorCallBack(DaErrorCallBackFn callback) {
    Store(g_error, callback);
}
DaErrorCallBackFn DaGetErrorCallBack() {
    return Load(g_error);
}
void DaCallErrorCallBack(unsigned int number, unsigned int partition, da_property operation,
                         Common::Error error, bool flag) {
    if (const DaErrorCallBackFn callback = Load(g_error))
        Guarded(u"error", [&] { callback(number, partition, operation, error, flag); });
}

void DaSetResizerCallBack(DaResizerCallBackFn callback) {
    Store(g_resizer, callback);
}
DaResizerCallBackFn DaGetResizerCallBack() {
    return Load(g_resizer);
}
// Goes straight to the receiver in g_resizer and never looks at g_int_resizer, so a receiver in
// g_int_resizer can call this to pass progress on without being called again itself.
void DaCallExtResizerCallBack(unsigned int done, unsigned int total) {
    if (const DaResizerCallBackFn callback = Load(g_resizer))
        Guarded(u"resizer", [&] { callback(done, total); });
}
void DaSetIntResizerCallBack(DaResizerCallBackFn callback) {
    Store(g_int_resizer, callback);
}
DaResizerCallBackFn DaGetIntResizerCallBack() {
    return Load(g_int_resizer);
}
void DaCallResizerCallBack(unsigned int done, unsigned int total) {
    // A receiver in g_int_resizer takes the event for itself: the one in g_resizer is then reached
    // only if that receiver passes it on. This holds when it throws too, since the failure is
    // handled inside Guarded and the else branch is not taken.
    if (const DaResizerCallBackFn callback = Load(g_int_resizer))
        Guarded(u"resizer", [&] { callback(done, total); });
    else
        DaCallExtResizerCallBack(done, total);
}

void DaSetUndoCallBack(DaUndoCallBackFn callback) {
    Store(g_undo, callback);
}
DaUndoCallBackFn DaGetUndoCallBack() {
    return Load(g_undo);
}
void DaCallUndoCallBack(unsigned int done, unsigned int total) {
    if (const DaUndoCallBackFn callback = Load(g_undo))
        Guarded(u"undo", [&] { callback(done, total); });
}

void DaSetUserCommitCallBack(DaUserCommitCallBackFn callback) {
    Store(g_user_commit, callback);
}
DaUserCommitCallBackFn DaGetUserCommitCallBack() {
    return Load(g_user_commit);
}
bool DaCallUserCommitCallBack(unsigned int id, unsigned long long previous,
                              unsigned long long& value) {
    const DaUserCommitCallBackFn callback = Load(g_user_commit);
    // No receiver counts as consent, but a receiver that throws counts as a refusal. The two cases
    // must stay apart: with nobody registered, a commit is not held up.
    if (callback == nullptr)
        return true;
    // The value goes to the receiver by reference, so a change it makes reaches the caller, even
    // one made before it throws.
    return Guarded(u"user commit", false, [&] { return callback(id, previous, value); });
}

void DaSetUserDeleteCallBack(DaUserDeleteCallBackFn callback) {
    Store(g_user_delete, callback);
}
DaUserDeleteCallBackFn DaGetUserDeleteCallBack() {
    return Load(g_user_delete);
}
void DaCallUserDeleteCallBack(unsigned int id) {
    if (const DaUserDeleteCallBackFn callback = Load(g_user_delete))
        Guarded(u"user delete", [&] { callback(id); });
}

void DaSetUserProgressCallBack(DaUserProgressCallBackFn callback) {
    Store(g_user_progress, callback);
}
DaUserProgressCallBackFn DaGetUserProgressCallBack() {
    return Load(g_user_progress);
}
void DaCallUserProgressCallBack(unsigned int id, unsigned long long& previous,
                                unsigned long long& value, unsigned long long& operation,
                                unsigned long long& work) {
    const DaUserProgressCallBackFn callback = Load(g_user_progress);
    if (callback == nullptr) {
        // Gives the caller a defined result when nobody is there to set it; the other three values
        // stay as they were passed in.
        work = 0;
        return;
    }
    // All four values are references into the caller's variables. Whatever the receiver wrote
    // before throwing stays there.
    Guarded(u"user progress", [&] { callback(id, previous, value, operation, work); });
}

void DaSetBackupCloseCallBack(DaBackupCloseCallBackFn callback) {
    Store(g_backup_close, callback);
}
DaBackupCloseCallBackFn DaGetBackupCloseCallBack() {
    return Load(g_backup_close);
}
void DaCallBackupCloseCallBack() {
    if (const DaBackupCloseCallBackFn callback = Load(g_backup_close))
        Guarded(u"backup close", [&] { callback(); });
}

// ---- The Fdisk registry ----

void SetFdiskErrorCallBack(FdiskErrorCallBackFn callback) {
    Store(g_fdisk_error, callback);
}
FdiskErrorCallBackFn GetFdiskErrorCallBack() {
    return Load(g_fdisk_error);
}
fdisk_error_callback_reply CallFdiskErrorCallBack(unsigned int disk, Fdisk::DiskOp operation,
                                                  unsigned int sector, unsigned int value) {
    const FdiskErrorCallBackFn callback = Load(g_fdisk_error);
    // With nobody to ask, the answer is the same as for a receiver that fails: abort, rather than
    // a retry that could repeat without end or an ignored error.
    if (callback == nullptr)
        return FDISK_REPLY_ABORT;
    return Guarded(u"disk error", FDISK_REPLY_ABORT,
                   [&] { return callback(disk, operation, sector, value); });
}

void SetLockErrorCallBack(LockErrorCallBackFn callback) {
    Store(g_lock_error, callback);
}
LockErrorCallBackFn GetLockErrorCallBack() {
    return Load(g_lock_error);
}
fdisk_error_callback_reply CallLockErrorCallBack(unsigned int partition, unsigned int flags,
                                                 const wchar_t* openFiles) {
    // The list of open files is handed through as it is, without a copy or a null check here, so a
    // receiver gets exactly the pointer the caller gave.
    const LockErrorCallBackFn callback = Load(g_lock_error);
    if (callback == nullptr)
        return FDISK_REPLY_ABORT;
    return Guarded(u"lock error", FDISK_REPLY_ABORT,
                   [&] { return callback(partition, flags, openFiles); });
}

void SetLockProgressCallBack(LockProgressCallBackFn callback) {
    Store(g_lock_progress, callback);
}
LockProgressCallBackFn GetLockProgressCallBack() {
    return Load(g_lock_progress);
}
void CallLockProgressCallBack(unsigned int partition, unsigned int done, unsigned int total,
                              unsigned int more) {
    if (const LockProgressCallBackFn callback = Load(g_lock_progress))
        Guarded(u"lock progress", [&] { callback(partition, done, total, more); });
}

void SetRefreshNotifyCallBack(RefreshNotifyCallBackFn callback) {
    Store(g_refresh, callback);
}
RefreshNotifyCallBackFn GetRefreshNotifyCallBack() {
    return Load(g_refresh);
}
void CallRefreshNotifyCallBack() {
    if (const RefreshNotifyCallBackFn callback = Load(g_refresh))
        Guarded(u"refresh", [&] { callback(); });
}

void SetDiskLockErrorCallBack(DiskLockErrorCallBackFn callback) {
    Store(g_disk_lock_error, callback);
}
DiskLockErrorCallBackFn GetDiskLockErrorCallBack() {
    return Load(g_disk_lock_error);
}
fdisk_error_callback_reply CallDiskLockErrorCallBack(unsigned int disk, const word* owner) {
    const DiskLockErrorCallBackFn callback = Load(g_disk_lock_error);
    // Abort is the fallback here as well, so a disk whose lock failed is not taken as available
    // because no receiver is registered.
    if (callback == nullptr)
        return FDISK_REPLY_ABORT;
    return Guarded(u"disk lock error", FDISK_REPLY_ABORT, [&] { return callback(disk, owner); });
}

void SetGetLockOwnerCallBack(GetLockOwnerCallBackFn callback) {
    Store(g_lock_owner, callback);
}
GetLockOwnerCallBackFn GetGetLockOwnerCallBack() {
    return Load(g_lock_owner);
}
const word* CallGetLockOwnerCallBack(bool& release) {
    // Set before anything else, so that the caller reads a defined value when there is no
    // receiver, and when a receiver returns a name without touching the flag.
    release = false;
    const GetLockOwnerCallBackFn callback = Load(g_lock_owner);
    if (callback == nullptr)
        return nullptr;
    // The cast gives the template its result type: a bare nullptr would make it std::nullptr_t,
    // and the receiver's pointer could not be returned.
    const word* const owner = Guarded(u"lock owner", static_cast<const word*>(nullptr),
                                      [&] { return callback(release); });
    if (owner == nullptr)
        release = false;  // nothing to free, whatever a failed receiver left there
    return owner;
}

void SetSnapshotCallBack(SnapshotCallBackFn callback) {
    Store(g_snapshot, callback);
}
SnapshotCallBackFn GetSnapshotCallBack() {
    return Load(g_snapshot);
}
void CallSnapshotCallBack(unsigned int partition, bool succeeded) {
    if (const SnapshotCallBackFn callback = Load(g_snapshot))
        Guarded(u"snapshot", [&] { callback(partition, succeeded); });
}

// ---- Progress counters ----

progress_callback_state* GetCheckCallBackState() {
    // Callers share this one object, so a total set through the pointer is the one
    // SmartSetCheckTotal reads.
    return &g_check_state;
}
progress_callback_state* GetLockProgressCallBackState() {
    return &g_lock_progress_state;
}

// A total of 0 ends the current run. If the total was 40, the receiver first gets a closing call
// with 40 of 40, so its display can reach the end; if it was already 0, nothing is reported. A
// non-zero total is set without any call.
void SmartSetCheckTotal(unsigned int total) {
    const unsigned int running = g_check_state.GetTotal();
    if (total == 0 && running != 0)
        DaCallCheckCallBack(0, false, running, running);
    // Done after the closing call, so a receiver that looks at the counter during that call still
    // finds the old total.
    g_check_state.SetTotal(total);
}
