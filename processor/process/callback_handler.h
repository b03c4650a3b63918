// The receiver of the disk layer's and the operations interface's callbacks
// for the operation that runs: questions about disk errors and locks, progress
// of checks, locking and resizing, and the operations being committed.
#pragma once

#include "common/error.h"
#include "platform/diskkit/fdisk_types.h"
#include "processor/process/callback_types.h"
#include "processor/process/reboot_handler.h"

namespace DaProcessor {

class CallbackHandler : public virtual Processor::RebootHandler {
    PROCESSOR_INTERFACE(CallbackHandler, IfaceId::CallbackHandler, Processor::RebootHandler)

    virtual reboot_reply GetFdiskLockCanReboot() = 0;
    virtual fdisk_error_callback_reply OnReboot() = 0;
    // A sector of a disk could not be read or written.
    virtual fdisk_error_callback_reply OnFdiskErrorCallBack(unsigned int disk, disk_op operation,
                                                            abs_sector sector,
                                                            unsigned int value) = 0;
    // A volume could not be locked; `openFiles` lists what holds it open.
    virtual fdisk_error_callback_reply OnFdiskLockErrorCallBack(unsigned int partition,
                                                                unsigned int flags,
                                                                const wchar_t* openFiles) = 0;
    // Locking progress; partition 0 and `locking` 0 in the final report.
    virtual void OnFdiskLockProgressCallBack(unsigned int partition, unsigned int done,
                                             unsigned int total, unsigned int locking) = 0;
    virtual void OnFdiskRefreshCallBack() = 0;
    // A disk could not be locked because `owner` holds it.
    virtual fdisk_error_callback_reply OnFdiskDiskLockErrorCallBack(unsigned int disk,
                                                                    const word* owner) = 0;
    // The name under which disks are locked; set *release when the caller
    // must free the text.
    virtual const word* OnFdiskGetLockOwnerCallBack(bool* release) = 0;
    // A volume snapshot starts (true) or is done (false).
    virtual void OnFdiskSnapshotCallBack(unsigned int partition, bool starting) = 0;
    // Check progress; id 0 in the final report.
    virtual void OnDaCheck(unsigned int id, bool flag, unsigned int done, unsigned int total) = 0;
    // A pending operation is about to be committed.
    virtual void OnDaCommit(da_property operation) = 0;
    virtual void OnDaError(unsigned int number, unsigned int partition, da_property operation,
                           Common::Error error, bool flag) = 0;
    virtual void OnDaResizerProgress(abs_sector done, abs_sector total) = 0;
    // A user-defined operation is committed; true on success.
    virtual bool OnDaUserPropertyCommit(unsigned int id, da_value previous, da_value* value) = 0;
    virtual void OnDaUserPropertyDelete(unsigned int id) = 0;
    virtual void OnDaUserPropertyProgress(unsigned int id, da_value* previous, da_value* value,
                                          da_value* operation, da_value* work) = 0;
};

}  // namespace DaProcessor
