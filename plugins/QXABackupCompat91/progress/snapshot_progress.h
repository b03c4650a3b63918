// What the file backup sender hands to the backup operation's Prepare while
// the engine snapshots the volumes that hold the container's files.
//
// Before the prepare, setSnapshotPaths finds the volume of each path (in
// order; it stops at the first path it cannot open or place). During the
// prepare the object is installed as the operation's callback handler: it
// keeps whether a snapshot succeeded and whether one of a listed volume (or,
// with no list, any) failed, logs the disk layer's errors, and answers every
// callback with the passive reply (0, false or null). Afterwards
// areSnapshotsFailed tells the sender whether to answer 2507. Nothing here
// fails the backup.
//
// The engine routes callbacks to the handlers attached on the thread that
// raises them, where the operation does its work, so one request's adapter
// never hears another request's snapshots. It answers only as a callback
// handler: the operation finds no progress commit in it.
#pragma once

#include <atomic>
#include <cstdint>
#include <vector>

#include "platform/agent/agent_types.h"
#include "processor/process/callback_handler.h"
#include "processor/process/progress.h"

namespace QXA::Jqr91 {

class DravlinSnapshotProgress : public virtual DaProcessor::CallbackHandler,
                                public virtual Processor::Progress {
    PROCESSOR_IMPLEMENTS(DaProcessor::CallbackHandler)

  public:
    DravlinSnapshotProgress();

    // Resolves each path (UTF-8) to its volume id, in order.
    void setSnapshotPaths(const QXL::QXLBackupFileList& paths);
    // False only when no failure was recorded and a snapshot succeeded.
    bool areSnapshotsFailed();

    // The volume ids found, in path order, duplicates kept.
    const std::vector<std::uint32_t>& partitions() const { return partitions_; }

    void OnRebootStarting() override;
    DaProcessor::reboot_reply GetFdiskLockCanReboot() override;
    fdisk_error_callback_reply OnReboot() override;
    fdisk_error_callback_reply OnFdiskErrorCallBack(unsigned int disk, disk_op operation,
                                                    abs_sector sector,
                                                    unsigned int partition) override;
    fdisk_error_callback_reply OnFdiskLockErrorCallBack(unsigned int partition, unsigned int flags,
                                                        const wchar_t* openFiles) override;
    void OnFdiskLockProgressCallBack(unsigned int partition, unsigned int done, unsigned int total,
                                     unsigned int locking) override;
    void OnFdiskRefreshCallBack() override;
    fdisk_error_callback_reply OnFdiskDiskLockErrorCallBack(unsigned int disk,
                                                            const word* owner) override;
    const word* OnFdiskGetLockOwnerCallBack(bool* release) override;
    void OnFdiskSnapshotCallBack(unsigned int partition, bool ok) override;
    void OnDaCheck(unsigned int id, bool flag, unsigned int done, unsigned int total) override;
    void OnDaCommit(da_property operation) override;
    void OnDaError(unsigned int number, unsigned int partition, da_property operation,
                   Common::Error error, bool flag) override;
    void OnDaResizerProgress(abs_sector done, abs_sector total) override;
    bool OnDaUserPropertyCommit(unsigned int id, da_value previous, da_value* value) override;
    void OnDaUserPropertyDelete(unsigned int id) override;
    void OnDaUserPropertyProgress(unsigned int id, da_value* previous, da_value* value,
                                  da_value* operation, da_value* work) override;

    bool ShowProgress(const Processor::Progress::Params& params) override;

  private:
    // Atomic: a receiver may be called on a serializer's thread while the
    // raising thread waits.
    std::atomic<bool> failed_{false};
    std::atomic<bool> succeeded_{false};
    std::vector<std::uint32_t> partitions_;
};

}  // namespace QXA::Jqr91
