/*
 * Records how the snapshots of one backup's prepare went and reduces them to one yes-or-no answer.
 * Paths are first turned into volume ids; the snapshot callback then compares the ids the engine
 * reports with that list and sets one of two flags, which are read once the prepare is over. Both
 * flags only ever go from false to true, so an object serves one run and cannot be reset for
 * another. The remaining callbacks trace the call, some also log the details they were given, and
 * none of them touches the flags.
 */
#include "plugins/QXABackupCompat91/progress/snapshot_progress.h"

#include <algorithm>
#include <memory>
#include <string>

#include "file/dir_iterator.h"
#include "file/unix/os_files.h"
#include "plugins/QXABackupCompat91/errors/utf8_text.h"
#include "plugins/QXABackupCompat91/errors/call_trace.h"
#include "processor/backup/snapshot_creator.h"

namespace QXA::Jqr91 {

namespace {

// Each text is both the trace line of its method and the name its logger is made with. The texts
// are typed by hand, so a renamed method or a changed parameter list has to be followed here;
// nothing checks that they agree. Where a text spans several literals, the compiler joins them as
// they stand, so the space at the end of a piece must stay.
constexpr char kSnapCtorSignature[] =
    "QXA::Jqr91::DravlinSnapshotProgress::DravlinSnapshotProgress()";
constexpr char kSnapPathsSignature[] =
    "void QXA::Jqr91::DravlinSnapshotProgress::setSnapshotPaths(const QXL::QXLBackupFileList&)";
constexpr char kSnapFailedSignature[] =
    "bool QXA::Jqr91::DravlinSnapshotProgress::areSnapshotsFailed()";
constexpr char kSnapRebootStartingSignature[] =
    "virtual void QXA::Jqr91::DravlinSnapshotProgress::OnRebootStarting()";
constexpr char kSnapCanRebootSignature[] =
    "virtual DaProcessor::reboot_reply "
    "QXA::Jqr91::DravlinSnapshotProgress::GetFdiskLockCanReboot()";
constexpr char kSnapRebootSignature[] =
    "virtual fdisk_error_callback_reply QXA::Jqr91::DravlinSnapshotProgress::OnReboot()";
constexpr char kSnapFdiskErrorSignature[] =
    "virtual fdisk_error_callback_reply "
    "QXA::Jqr91::DravlinSnapshotProgress::OnFdiskErrorCallBack(unsigned int, disk_op, abs_sector, "
    "unsigned int)";
constexpr char kSnapLockErrorSignature[] =
    "virtual fdisk_error_callback_reply "
    "QXA::Jqr91::DravlinSnapshotProgress::OnFdiskLockErrorCallBack(unsigned int, unsigned int, "
    "const wchar_t*)";
constexpr char kSnapLockProgressSignature[] =
    "virtual void QXA::Jqr91::DravlinSnapshotProgress::OnFdiskLockProgressCallBack(unsigned int, "
    "unsigned int, unsigned int, unsigned int)";
constexpr char kSnapRefreshSignature[] =
    "virtual void QXA::Jqr91::DravlinSnapshotProgress::OnFdiskRefreshCallBack()";
constexpr char kSnapDiskLockErrorSignature[] =
    "virtual fdisk_error_callback_reply "
    "QXA::Jqr91::DravlinSnapshotProgress::OnFdiskDiskLockErrorCallBack(unsigned int, const word*)";
constexpr char kSnapLockOwnerSignature[] =
    "virtual const word* QXA::Jqr91::DravlinSnapshotProgress::OnFdiskGetLockOwnerCallBack(bool*)";
constexpr char kSnapSnapshotSignature[] =
    "virtual void QXA::Jqr91::DravlinSnapshotProgress::OnFdiskSnapshotCallBack(unsigned int, bool)";
constexpr char kSnapCheckSignature[] =
    "virtual void QXA::Jqr91::DravlinSnapshotProgress::OnDaCheck(unsigned int, bool, unsigned int, "
    "unsigned int)";
constexpr char kSnapCommitSignature[] =
    "virtual void QXA::Jqr91::DravlinSnapshotProgress::OnDaCommit(da_property)";
constexpr char kSnapDaErrorSignature[] =
    "virtual void QXA::Jqr91::DravlinSnapshotProgress::OnDaError(unsigned int, unsigned int, "
    "da_property, Common::Error, bool)";
constexpr char kSnapResizerSignature[] =
    "virtual void QXA::Jqr91::DravlinSnapshotProgress::OnDaResizerProgress(abs_sector, abs_sector)";
constexpr char kSnapUserCommitSignature[] =
    "virtual bool QXA::Jqr91::DravlinSnapshotProgress::OnDaUserPropertyCommit(unsigned int, "
    "da_value, da_value*)";
constexpr char kSnapUserDeleteSignature[] =
    "virtual void QXA::Jqr91::DravlinSnapshotProgress::OnDaUserPropertyDelete(unsigned int)";
constexpr char kSnapUserProgressSignature[] =
    "virtual void QXA::Jqr91::DravlinSnapshotProgress::OnDaUserPropertyProgress(unsigned int, "
    "da_value*, da_value*, da_value*, da_value*)";
constexpr char kSnapShowProgressSignature[] =
    "virtual bool QXA::Jqr91::DravlinSnapshotProgress::ShowProgress(const "
    "Processor::Progress::Params&)";

// The level of the failure lines in this file; the call traces do not use it.
constexpr int kSnapErrorLevel = 1;

// The local folder at path, or null when there is none. The local tree
// makes a directory object without looking at the disk, so a missing path
// would still resolve to the volume of its parent folder: the folder itself
// is looked at here.
std::unique_ptr<i_dir> openSnapshotDir(const std::string& path) {
    const std::u16string name = fromUTF8(path);
    // An empty name is turned away before the file layer is asked, so this return has no pending
    // error to discard.
    if (name.empty())
        return nullptr;
    std::unique_ptr<i_dir> dir(OSFiles()->OpenDir(name.c_str()));
    if (dir == nullptr) {
        // The open failed on the OSFiles() object, so the error is discarded there; further down
        // the directory itself was asked and the error is discarded on it.
        OSFiles()->DiscardError();  // the caller logs the path
        return nullptr;
    }
    // Declared after dir, so on every return the iterator is destroyed before the directory it
    // came from.
    const std::unique_ptr<i_dir::iterator> self(dir->GetSelfIterator());
    // The iterator describes the directory's own entry. A path that names a plain file yields an
    // iterator but fails the type test, and so gives null just like a missing path.
    if (self == nullptr || !IsFolderType(self->FileType())) {
        dir->DiscardError();  // the caller logs the path
        return nullptr;
    }
    return dir;
}

}  // namespace

DravlinSnapshotProgress::DravlinSnapshotProgress() {
    QXA_TRACE_CALL(kSnapCtorSignature);
}

// Appends to the list and never clears it. The first bad path ends the loop but keeps the ids
// already found: with three paths of which the second cannot be opened, partitions_ holds one id,
// failed_ is set and the third path is never looked at. The vector, unlike the flags, is not
// atomic, so it must be filled before callbacks can start to read it.
void DravlinSnapshotProgress::setSnapshotPaths(const QXL::QXLBackupFileList& paths) {
    QXA_TRACE_CALL(kSnapPathsSignature);
    const auto logger = QXA_LOGGER(kSnapPathsSignature);
    for (const std::string& path : paths) {
        // Held for this step only.
        std::unique_ptr<i_dir> dir = openSnapshotDir(path);
        if (dir == nullptr) {
            logger.put(kSnapErrorLevel, "[%s] Can't open directory to snapshot %s",
                       "setSnapshotPaths", path.c_str());
            failed_ = true;
            return;
        }
        // find_dir then id in one section under the engine-wide lock, so no
        // other request's selection falls between them.
        const std::uint32_t id = DaProcessor::GetPartition(dir.get());
        // An id of 0 means that no volume was found. It is never stored, so the list holds only
        // real ids for the snapshot callback to match.
        if (id == 0) {
            logger.put(kSnapErrorLevel, "[%s] Can't determine partition ID of directory %s",
                       "setSnapshotPaths", path.c_str());
            failed_ = true;
            return;
        }
        // Two paths on one volume store its id twice, which does no harm: the list is only tested
        // for emptiness and searched, never counted.
        partitions_.push_back(id);
    }
}

// Starts out true, because an object that has heard of no snapshot has no success either; a
// prepare that raises no snapshot callback therefore counts as failed. A recorded failure also
// outweighs any success, whichever came first, so the answer is only final after the prepare.
bool DravlinSnapshotProgress::areSnapshotsFailed() {
    QXA_TRACE_CALL(kSnapFailedSignature);
    return failed_ || !succeeded_;
}

void DravlinSnapshotProgress::OnRebootStarting() {
    QXA_TRACE_CALL(kSnapRebootStartingSignature);
}

DaProcessor::reboot_reply DravlinSnapshotProgress::GetFdiskLockCanReboot() {
    QXA_TRACE_CALL(kSnapCanRebootSignature);
    return DaProcessor::REBOOT_REPLY_NONE;
}

fdisk_error_callback_reply DravlinSnapshotProgress::OnReboot() {
    QXA_TRACE_CALL(kSnapRebootSignature);
    return FDISK_REPLY_NONE;
}

// Only logs. A disk error leaves failed_ alone, so it changes the final answer only if the engine
// also reports the snapshot of a volume as failed.
fdisk_error_callback_reply DravlinSnapshotProgress::OnFdiskErrorCallBack(unsigned int disk,
                                                                         disk_op operation,
                                                                         abs_sector sector,
                                                                         unsigned int partition) {
    QXA_TRACE_CALL(kSnapFdiskErrorSignature);
    // Built with to_string rather than format specifiers, so no specifier has to match the width
    // of abs_sector. A call with 1, 2, 2048 and 3 logs "FdiskError. DiskID=1, disk_op=2,
    // sector=2048, PartitionID=3".
    const std::string text = "FdiskError. DiskID=" + std::to_string(disk) +
                             ", disk_op=" + std::to_string(static_cast<int>(operation)) +
                             ", sector=" + std::to_string(sector) +
                             ", PartitionID=" + std::to_string(partition);
    QXA_LOGGER(kSnapFdiskErrorSignature)
        .put(kSnapErrorLevel, "[%s] %s", "OnFdiskErrorCallBack", text.c_str());
    return FDISK_REPLY_NONE;
}

// The flags and the list of open files are dropped; the log names just the partition.
fdisk_error_callback_reply DravlinSnapshotProgress::OnFdiskLockErrorCallBack(unsigned int partition,
                                                                             unsigned int,
                                                                             const wchar_t*) {
    QXA_TRACE_CALL(kSnapLockErrorSignature);
    const std::string text = "FdiskLockError. PartitionID=" + std::to_string(partition);
    QXA_LOGGER(kSnapLockErrorSignature)
        .put(kSnapErrorLevel, "[%s] %s", "OnFdiskLockErrorCallBack", text.c_str());
    return FDISK_REPLY_NONE;
}

void DravlinSnapshotProgress::OnFdiskLockProgressCallBack(unsigned int, unsigned int, unsigned int,
                                                          unsigned int) {
    QXA_TRACE_CALL(kSnapLockProgressSignature);
}

void DravlinSnapshotProgress::OnFdiskRefreshCallBack() {
    QXA_TRACE_CALL(kSnapRefreshSignature);
}

fdisk_error_callback_reply DravlinSnapshotProgress::OnFdiskDiskLockErrorCallBack(unsigned int disk,
                                                                                 const word*) {
    QXA_TRACE_CALL(kSnapDiskLockErrorSignature);
    QXA_LOGGER(kSnapDiskLockErrorSignature)
        .put(kSnapErrorLevel, "[%s] FdiskDiskLockError, diskID=%u", "OnFdiskDiskLockErrorCallBack",
             disk);
    return FDISK_REPLY_NONE;
}

// Returns no owner and leaves the bool behind the pointer unwritten, so it keeps the value the
// caller gave it.
const word* DravlinSnapshotProgress::OnFdiskGetLockOwnerCallBack(bool*) {
    QXA_TRACE_CALL(kSnapLockOwnerSignature);
    return nullptr;
}

// With the list {3, 5}, a success for 3 and a failure for 8 leave failed_ false and the final
// answer good; a failure for 5 then sets failed_, and no later success takes it back. Failures are
// logged in either case, so the log can show one that the answer does not reflect.
void DravlinSnapshotProgress::OnFdiskSnapshotCallBack(unsigned int partition, bool ok) {
    QXA_TRACE_CALL(kSnapSnapshotSignature);
    if (ok) {
        // Set for any volume, listed or not; the list is consulted for failures alone.
        succeeded_ = true;
        return;
    }
    QXA_LOGGER(kSnapSnapshotSignature)
        .put(kSnapErrorLevel, "Failed to snapshot partition %u", partition);
    // A volume the backup does not read from may fail without harm.
    if (partitions_.empty() ||
        std::find(partitions_.begin(), partitions_.end(), partition) != partitions_.end())
        failed_ = true;
}

void DravlinSnapshotProgress::OnDaCheck(unsigned int, bool, unsigned int, unsigned int) {
    QXA_TRACE_CALL(kSnapCheckSignature);
}

void DravlinSnapshotProgress::OnDaCommit(da_property) {
    QXA_TRACE_CALL(kSnapCommitSignature);
}

// The error is neither logged nor recorded; only the call itself is traced.
void DravlinSnapshotProgress::OnDaError(unsigned int, unsigned int, da_property, Common::Error,
                                        bool) {
    QXA_TRACE_CALL(kSnapDaErrorSignature);
}

void DravlinSnapshotProgress::OnDaResizerProgress(abs_sector, abs_sector) {
    QXA_TRACE_CALL(kSnapResizerSignature);
}

// False is returned without writing to the value behind the pointer.
bool DravlinSnapshotProgress::OnDaUserPropertyCommit(unsigned int, da_value, da_value*) {
    QXA_TRACE_CALL(kSnapUserCommitSignature);
    return false;
}

void DravlinSnapshotProgress::OnDaUserPropertyDelete(unsigned int) {
    QXA_TRACE_CALL(kSnapUserDeleteSignature);
}

void DravlinSnapshotProgress::OnDaUserPropertyProgress(unsigned int, da_value*, da_value*,
                                                       da_value*, da_value*) {
    QXA_TRACE_CALL(kSnapUserProgressSignature);
}

bool DravlinSnapshotProgress::ShowProgress(const Processor::Progress::Params&) {
    QXA_TRACE_CALL(kSnapShowProgressSignature);
    return false;
}

}  // namespace QXA::Jqr91
