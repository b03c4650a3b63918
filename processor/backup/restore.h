// The engine operation that restores out of an archive.
//
// It is an archive operation, so the caller selects (and, when it wishes,
// opens) the archive and a point in time through the same object; then it
// says what to restore (archive paths, paths to leave out, name masks) and
// where (a destination folder, or the original location), and runs it
// through the operations framework: Prepare, Execute, Done, and Cancel from
// another thread at any time.
//
// A file archive, or selected paths in a partition image, make a file
// operation: a file restore process (restore_file.h) does the work, made in
// Prepare and destroyed right after the run. A partition image without
// selected paths is restored whole through the engine's batch.
//
// Results of Execute: 0 done, 1 failed (one error event, the archive's last
// file error set), 2 cancelled (no error event), 3 done but restored files
// wait for busy targets: their renames go to the disk kit for the next
// start. The engine never restarts the host itself.
//
// Secrets: the destination's password is never logged or shown, and is
// wiped when it is replaced and when the operation goes.
#pragma once

#include <cstdint>
#include <list>
#include <memory>

#include "processor/backup/archive_operation.h"
#include "processor/backup/archive_types.h"
#include "processor/backup/restore_file.h"
#include "processor/diskadm/part_mounter.h"
#include "processor/utils/string.h"

namespace DaProcessor {

class Restore : public virtual ArchiveOperationImpl {
    PROCESSOR_ARCHIVE_OPERATION(Restore, IfaceId::Restore, ArchiveOperationImpl)

  public:
    // Execute's result when restored files wait for busy targets.
    static constexpr std::int32_t kResultReboot = 3;

    // computer: the machine whose files hold the archive; null is this one.
    explicit Restore(const ComputerIdentifier* computer = nullptr);
    ~Restore() override;

    // Empty: restore to the original location.
    void SelectDestination(const Processor::String& destination);
    bool SetDestinationUsername(const Processor::String& user);
    bool SetDestinationPassword(const Processor::String& password);
    // False, out untouched, when the value is empty.
    bool GetDestinationUsername(Processor::String& out) const;
    bool GetDestinationPassword(Processor::String& out) const;
    // The printable forms (a reversible scramble, not protection).
    bool SetEncodedDestinationUsername(const Processor::String& text);
    bool SetEncodedDestinationPassword(const Processor::String& text);
    bool GetEncodedDestinationUsername(Processor::String& out) const;
    bool GetEncodedDestinationPassword(Processor::String& out) const;

    // Paths relative to the root of the point's contents; none: all of it.
    void SelectArchiveFiles(const Paths& files, const Paths& excluded);
    void GetArchiveFiles(Paths& files, Paths& excluded) const;
    // Names that leave a file or folder out (case-folded; one text may hold
    // several masks split by ',' or '|').
    void SetMaskList(const std::list<Processor::String>& masks);
    void GetMaskList(std::list<Processor::String>& masks) const;
    void SetTouchRestored(bool touch) { touch_restored_ = touch; }
    bool GetTouchRestored() const { return touch_restored_; }
    // 2 always overwrites, 1 keeps a target not older than the item, 0 never
    // overwrites; other values leave the restore's rule as it was.
    void SetOverwriteMode(std::uint32_t mode) { overwrite_mode_ = mode; }
    std::uint32_t GetOverwriteMode() const { return overwrite_mode_; }

    // The selected point's tree (owned by the caller); null when the archive
    // does not open or an image's partitions cannot be mounted.
    std::unique_ptr<i_dir> GetContents();
    // The stream's partition-image reader, and taking it over (once).
    BackupImageReader* GetReader() const;
    BackupImageReader* CatchReader();

    std::int32_t GetShortOperationName(Processor::String& text) const override;
    std::int32_t GetSummaryText(Processor::String& text) const override;
    // A file archive, or paths selected in an image.
    bool IsFileOperation() const override;
    void Cancel() override;

    bool _Prepare(Commit* commit) override;
    std::uint32_t _PrepareCommit(Commit* commit) override;
    bool _Commit(Commit* commit) override;
    bool _PrepareNoBatch() const { return _GetArchive() != nullptr; }
    bool _GetSummaryText(Processor::String& text) const override;
    std::int32_t _DoFileOperation(Processor::ProgressCommit* commit) override;
    void _DoneFileOperation() override;
    void _CloseArchive() override;
    bool _GetSourceDisplayName(Processor::String& out) const {
        return _GetArchiveDisplayName(out);
    }

  private:
    bool _BeginFileRestoreProcess();
    void _CancelFileRestoreProcess();

    Processor::String destination_user_;
    Processor::String destination_password_;
    Processor::String destination_;
    Paths archive_files_;
    Paths excluded_files_;
    std::list<Processor::String> masks_;
    std::unique_ptr<FileRestoreProcess> process_;
    std::unique_ptr<Mounter> mounter_;
    std::uint32_t mounted_computer_ = 0;
    std::uint32_t mounted_pit_ = 0;
    bool touch_restored_ = false;
    std::uint32_t overwrite_mode_ = 2;
};

}  // namespace DaProcessor
