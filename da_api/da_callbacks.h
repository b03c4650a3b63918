// The C callback registries: how the disk layer and the engine's operations
// interface report events and ask questions. One process-wide slot per kind
// of event, each with a setter, a getter and a call function.
//
// Code that raises an event always goes through the call function. With an
// empty slot the call function gives a fixed answer (the disk layer's
// questions: abort), so the disk layer works unchanged when nobody listens.
// Code that must silence or redirect an event for a while saves the slot with
// its getter, sets its own function (or null) and puts the saved one back.
//
// The call functions are the border between the engine's receivers and the
// disk kit's code: an exception thrown by an installed function never goes
// on into the kit. It is raised as an error event, and the call answers as a
// refusal: a question answers abort (1), a user-property commit false, the
// lock owner null; the other calls return normally.
//
// Slots are read once per call and may be changed from any thread; a change
// takes effect for the next call. The two progress counters assume one
// series at a time.
#pragma once

#include <cstdint>

#include "common/error.h"
#include "common/export.h"
#include "platform/diskkit/fdisk_types.h"
#include "processor/process/callback_types.h"

// The DA registry.
using DaCheckCallBackFn = void (*)(unsigned int id, bool flag, unsigned int done,
                                   unsigned int total);
using DaCommitCallBackFn = void (*)(da_property operation);
using DaErrorCallBackFn = void (*)(unsigned int number, unsigned int partition,
                                   da_property operation, Common::Error error, bool flag);
using DaResizerCallBackFn = void (*)(unsigned int done, unsigned int total);
using DaUndoCallBackFn = void (*)(unsigned int done, unsigned int total);
using DaUserCommitCallBackFn = bool (*)(unsigned int id, unsigned long long previous,
                                        unsigned long long& value);
using DaUserDeleteCallBackFn = void (*)(unsigned int id);
using DaUserProgressCallBackFn = void (*)(unsigned int id, unsigned long long& previous,
                                          unsigned long long& value, unsigned long long& operation,
                                          unsigned long long& work);
using DaBackupCloseCallBackFn = void (*)();

QVA_EXPORT void DaSetCheckCallBack(DaCheckCallBackFn callback);
QVA_EXPORT DaCheckCallBackFn DaGetCheckCallBack();
QVA_EXPORT void DaCallCheckCallBack(unsigned int id, bool flag, unsigned int done,
                                    unsigned int total);

QVA_EXPORT void DaSetCommitCallBack(DaCommitCallBackFn callback);
QVA_EXPORT DaCommitCallBackFn DaGetCommitCallBack();
QVA_EXPORT void DaCallCommitCallBack(da_property operation);

// The function receives its own copy of the error.
QVA_EXPORT void DaSetErrorCallBack(DaErrorCallBackFn callback);
QVA_EXPORT DaErrorCallBackFn DaGetErrorCallBack();
QVA_EXPORT void DaCallErrorCallBack(unsigned int number, unsigned int partition,
                                    da_property operation, Common::Error error, bool flag);

// Resizer progress has two slots: the engine's own (internal) one wins over
// the external one, and a report reaches only one of them.
QVA_EXPORT void DaSetResizerCallBack(DaResizerCallBackFn callback);
QVA_EXPORT DaResizerCallBackFn DaGetResizerCallBack();
QVA_EXPORT void DaCallExtResizerCallBack(unsigned int done, unsigned int total);
QVA_EXPORT void DaSetIntResizerCallBack(DaResizerCallBackFn callback);
QVA_EXPORT DaResizerCallBackFn DaGetIntResizerCallBack();
QVA_EXPORT void DaCallResizerCallBack(unsigned int done, unsigned int total);

QVA_EXPORT void DaSetUndoCallBack(DaUndoCallBackFn callback);
QVA_EXPORT DaUndoCallBackFn DaGetUndoCallBack();
QVA_EXPORT void DaCallUndoCallBack(unsigned int done, unsigned int total);

// Empty slot: true.
QVA_EXPORT void DaSetUserCommitCallBack(DaUserCommitCallBackFn callback);
QVA_EXPORT DaUserCommitCallBackFn DaGetUserCommitCallBack();
QVA_EXPORT bool DaCallUserCommitCallBack(unsigned int id, unsigned long long previous,
                                         unsigned long long& value);

QVA_EXPORT void DaSetUserDeleteCallBack(DaUserDeleteCallBackFn callback);
QVA_EXPORT DaUserDeleteCallBackFn DaGetUserDeleteCallBack();
QVA_EXPORT void DaCallUserDeleteCallBack(unsigned int id);

// Empty slot: the work amount becomes 0.
QVA_EXPORT void DaSetUserProgressCallBack(DaUserProgressCallBackFn callback);
QVA_EXPORT DaUserProgressCallBackFn DaGetUserProgressCallBack();
QVA_EXPORT void DaCallUserProgressCallBack(unsigned int id, unsigned long long& previous,
                                           unsigned long long& value, unsigned long long& operation,
                                           unsigned long long& work);

QVA_EXPORT void DaSetBackupCloseCallBack(DaBackupCloseCallBackFn callback);
QVA_EXPORT DaBackupCloseCallBackFn DaGetBackupCloseCallBack();
QVA_EXPORT void DaCallBackupCloseCallBack();

// The Fdisk registry (the disk layer).
using FdiskErrorCallBackFn = fdisk_error_callback_reply (*)(unsigned int disk,
                                                            Fdisk::DiskOp operation,
                                                            unsigned int sector,
                                                            unsigned int value);
using LockErrorCallBackFn = fdisk_error_callback_reply (*)(unsigned int partition,
                                                           unsigned int flags,
                                                           const wchar_t* openFiles);
using LockProgressCallBackFn = void (*)(unsigned int partition, unsigned int done,
                                        unsigned int total, unsigned int more);
using RefreshNotifyCallBackFn = void (*)();
using DiskLockErrorCallBackFn = fdisk_error_callback_reply (*)(unsigned int disk,
                                                               const word* owner);
// Answers the name under which disks are locked; sets release when the
// caller must free that text (delete[]).
using GetLockOwnerCallBackFn = const word* (*)(bool& release);
// The outcome of a volume snapshot: true when it was taken.
using SnapshotCallBackFn = void (*)(unsigned int partition, bool succeeded);

// Empty slot: abort (1).
QVA_EXPORT void SetFdiskErrorCallBack(FdiskErrorCallBackFn callback);
QVA_EXPORT FdiskErrorCallBackFn GetFdiskErrorCallBack();
QVA_EXPORT fdisk_error_callback_reply CallFdiskErrorCallBack(unsigned int disk,
                                                             Fdisk::DiskOp operation,
                                                             unsigned int sector,
                                                             unsigned int value);

QVA_EXPORT void SetLockErrorCallBack(LockErrorCallBackFn callback);
QVA_EXPORT LockErrorCallBackFn GetLockErrorCallBack();
QVA_EXPORT fdisk_error_callback_reply CallLockErrorCallBack(unsigned int partition,
                                                            unsigned int flags,
                                                            const wchar_t* openFiles);

QVA_EXPORT void SetLockProgressCallBack(LockProgressCallBackFn callback);
QVA_EXPORT LockProgressCallBackFn GetLockProgressCallBack();
QVA_EXPORT void CallLockProgressCallBack(unsigned int partition, unsigned int done,
                                         unsigned int total, unsigned int more);

QVA_EXPORT void SetRefreshNotifyCallBack(RefreshNotifyCallBackFn callback);
QVA_EXPORT RefreshNotifyCallBackFn GetRefreshNotifyCallBack();
QVA_EXPORT void CallRefreshNotifyCallBack();

QVA_EXPORT void SetDiskLockErrorCallBack(DiskLockErrorCallBackFn callback);
QVA_EXPORT DiskLockErrorCallBackFn GetDiskLockErrorCallBack();
QVA_EXPORT fdisk_error_callback_reply CallDiskLockErrorCallBack(unsigned int disk,
                                                                const word* owner);

// Sets release to false before anything else; empty slot: null.
QVA_EXPORT void SetGetLockOwnerCallBack(GetLockOwnerCallBackFn callback);
QVA_EXPORT GetLockOwnerCallBackFn GetGetLockOwnerCallBack();
QVA_EXPORT const word* CallGetLockOwnerCallBack(bool& release);

QVA_EXPORT void SetSnapshotCallBack(SnapshotCallBackFn callback);
QVA_EXPORT SnapshotCallBackFn GetSnapshotCallBack();
QVA_EXPORT void CallSnapshotCallBack(unsigned int partition, bool succeeded);

// Progress reported as steps done out of a total. A total of 0 means that no
// series is running.
class progress_callback_state {
  public:
    unsigned int GetDone() const { return done_; }
    unsigned int GetTotal() const { return total_; }
    // Starts counting anew: done goes back to 0.
    void SetTotal(unsigned int total) {
        total_ = total;
        done_ = 0;
    }
    void IncDone() { ++done_; }
    void IncTotal() { ++total_; }

  private:
    unsigned int done_ = 0;
    unsigned int total_ = 0;
};

// The counters of the check reports and of the lock progress reports.
QVA_EXPORT progress_callback_state* GetCheckCallBackState();
QVA_EXPORT progress_callback_state* GetLockProgressCallBackState();

// Starts a series of check reports with `total` steps, or with 0 ends the
// running one: its final report (0, false, total, total) goes out first.
QVA_EXPORT void SmartSetCheckTotal(unsigned int total);
