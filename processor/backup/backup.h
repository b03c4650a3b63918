// The engine's backup operation: writes one new point into its archive (the
// target), from a selection of files and folders (a file backup, the road
// the container backup takes) or from holders of the disk kit (a
// partition-image backup: the partition-image layer names the holders and
// supplies the builder, which the kit's commit drives; without that layer
// its archives answer "unsupported").
//
// Lifecycle: configure (target, source, settings, in any order), Prepare
// (checks source and target, logs on to the location, opens the archive for
// writing, builds the file backup process with its tree and snapshots, and
// announces the run with the summary event 1008), Execute (writes the point;
// 0 done, 1 failed, 2 cancelled), Done (closes the archive). Cancel may come
// from any thread at any time; the archive's lock makes it meet either no
// process or a whole one. Nothing of the archive password or the
// credentials appears in the summary, the events or the traces.
#pragma once

#include <cstdint>
#include <list>
#include <memory>

#include "processor/backup/archive_operation.h"
#include "processor/backup/file_backup_process.h"
#include "processor/diskadm/disk_model.h"
#include "processor/file/file_selection.h"

namespace DaProcessor {

class BackupImageBuilder;

class Backup : public virtual ArchiveOperationImpl {
    PROCESSOR_ARCHIVE_OPERATION(Backup, IfaceId::Backup, ArchiveOperationImpl)

  public:
    enum Compression : std::uint32_t { NONE = 0, NORMAL = 1, HIGH = 2, MAXIMUM = 3 };
    enum FileringFlag : std::uint32_t {
        EXCLUDE_HIDDEN = 1,
        EXCLUDE_SYSTEM = 2,
        EXCLUDE_BY_MASK = 4,
    };

    explicit Backup(const ComputerIdentifier* computer = nullptr);
    ~Backup() override;

    // Settings.
    void SetCompression(Compression compression) { compression_ = compression; }
    Compression GetCompression() const { return compression_; }
    // The kit's algorithm id of the compression (image side): 0, 1, 5, 11.
    unsigned _GetCompression() const;
    // A different type than the stored one drops the location's builders,
    // so the next opening makes one of the new type.
    void SetIncrementType(IncrementType type);
    IncrementType GetIncrementType() const { return GetStoredIncrementType(); }
    bool TargetIsDifferential() const { return GetIncrementType() == INCREMENT_DIFFERENTIAL; }
    void ExcludeHiddenFiles(bool on) { EnableFilteringOption(EXCLUDE_HIDDEN, on); }
    void ExcludeSystemFiles(bool on) { EnableFilteringOption(EXCLUDE_SYSTEM, on); }
    void ExcludeByMask(bool on) { EnableFilteringOption(EXCLUDE_BY_MASK, on); }
    bool ExcludesHiddenFiles() const { return (filtering_ & EXCLUDE_HIDDEN) != 0; }
    bool ExcludesSystemFiles() const { return (filtering_ & EXCLUDE_SYSTEM) != 0; }
    bool ExcludesByMask() const { return (filtering_ & EXCLUDE_BY_MASK) != 0; }
    void SetFileMasks(const std::list<Processor::String>& masks) { masks_ = masks; }
    void GetFileMasks(std::list<Processor::String>& masks) const { masks = masks_; }
    void SetDescription(const Processor::String& text) { description_ = text; }
    bool GetDescription(Processor::String& text) const;
    void SetBatchBefore(const Processor::String& text) { batch_before_ = text; }
    bool GetBatchBefore(Processor::String& text) const;
    void SetBatchAfter(const Processor::String& text) { batch_after_ = text; }
    bool GetBatchAfter(Processor::String& text) const;
    void AllowCreateSnapshot(bool allow) { allow_snapshot_ = allow; }
    // The container whose files were frozen for this backup's snapshots (0:
    // none): it travels with the operation to each snapshot request, so
    // backups of several containers in one process never mix their numbers.
    void SetSnapshotContainer(std::uint32_t container) { snapshot_container_ = container; }
    std::uint32_t GetSnapshotContainer() const { return snapshot_container_; }
    // Resolve the selection under dir (not owned) and take no snapshots.
    void SetSnapshotRootDir(i_dir* dir) { snapshot_root_ = dir; }
    void AllowIncrementalBackup(bool allow) { allow_incremental_ = allow; }
    void AllowOverwriteTape(bool allow) { overwrite_tape_ = allow; }
    void AllowSilentMedia(bool allow) { silent_media_ = allow; }
    void SetSevicePartitionBackup(bool on) { service_partition_ = on; }
    void SetFastIncremental(bool on) { fast_incremental_ = on; }
    bool GetOverwriteTapeAllowed() const { return overwrite_tape_; }
    bool GetSilentMediaAllowed() const override { return silent_media_; }
    bool IsHasServicePartitionBackup() const { return service_partition_; }
    bool GetFastIncremental() const { return fast_incremental_; }
    bool GetIgnoreEncryption() const { return ignore_encryption_; }

    // Sources. A file selection makes a file backup, a holder an image backup.
    bool SelectSource(Processor::FileSelection* selection);
    bool SelectSource(Holder* holder);
    bool SelectSource(const std::list<Processor::AutoRef<Holder>>& holders);
    // The kit's holder of a drive letter (1003 when none: this system's kit
    // names none) or a string id (1004 when none: the partition-image layer
    // names block devices and image files by their paths).
    bool SelectSource(unsigned short letter);
    bool SelectSourceBySTRID(const Processor::String& id);
    bool AddSourceByStrid(const Processor::String& id);
    bool SelectSource(BackupPlace* place);
    void PrepareSources();
    bool IsSelected(Holder* holder) const;
    bool GetSource(std::list<Processor::AutoRef<Processor::Interface>>& out);
    void ClearSource();

    // Targets (the archive's selection).
    bool SelectTarget(const Processor::String& name, rio_dir* directory) {
        return SelectArchive(name, directory);
    }
    bool SelectTargetDevice(const Processor::String& name) { return SelectArchive(name, nullptr); }
    bool SelectTargetHidden() { return SelectArchiveHidden(); }
    void ClearTarget() { ClearArchive(); }
    bool IsTargetOSFile() const {
        return IsArchiveOnFixedDrive() || IsArchiveOnRemovable() || IsArchiveOnNetwork() ||
               IsArchiveOnUnknownDrive();
    }
    bool GetTargetPath(Processor::String& out) const { return GetArchivePath(out); }
    bool GetTargetFileName(Processor::String& out) const { return GetArchiveFileName(out); }

    // The operation.
    open_result Open() override { return OpenWrite(); }
    bool _IsBackup() const override { return true; }
    std::int32_t GetShortOperationName(Processor::String& text) const override;
    std::int32_t GetSummaryText(Processor::String& text) const override;
    bool _Prepare(Commit* commit) override;
    bool _Commit(Commit* commit) override;
    void Cancel() override;
    bool _PrepareNoBuilder();
    bool _GetSummaryText(Processor::String& text) const override;
    bool _GetDisplayName(Processor::String& out, Processor::Interface* item) const;
    bool _GetTargetDisplayName(Processor::String& out) const {
        return _GetArchiveDisplayName(out);
    }

    // The file-backup half.
    bool BeginFileBackupProcess(Processor::ProgressCommit* commit);
    std::int32_t _DoFileOperation(Processor::ProgressCommit* commit) override;
    void CancelFileBackupProcess();
    void _DoneFileOperation() override;
    // The process of the prepared run (tests); null outside one.
    const FileBackupProcess* GetFileBackupProcess() const { return process_.get(); }

  private:
    void EnableFilteringOption(std::uint32_t flag, bool on) {
        filtering_ = on ? (filtering_ | flag) : (filtering_ & ~flag);
    }
    // Declares what the backup writes; a change drops the location's builders.
    void _SetBackupIsFileArchive(bool file);
    // The image builder's point kind, fast-incremental flag and compression;
    // its description in BOCU-1.
    void _SetParameters(BackupImageBuilder* builder) const;
    void _SetDescription(BackupImageBuilder* builder) const;

    std::list<Processor::String> strids_;
    std::list<Processor::AutoRef<Holder>> holders_;
    Processor::AutoRef<Processor::FileSelection> source_files_;
    std::unique_ptr<FileBackupProcess> process_;
    bool allow_incremental_ = true;
    bool ignore_encryption_ = false;
    Compression compression_ = NORMAL;
    bool service_partition_ = false;
    bool overwrite_tape_ = false;
    bool silent_media_ = false;
    bool allow_snapshot_ = true;
    std::uint32_t snapshot_container_ = 0;
    Processor::String batch_before_;
    Processor::String batch_after_;
    Processor::String description_;
    std::uint32_t filtering_ = 0;
    std::list<Processor::String> masks_;
    bool fast_incremental_ = true;
    i_dir* snapshot_root_ = nullptr;
};

}  // namespace DaProcessor
