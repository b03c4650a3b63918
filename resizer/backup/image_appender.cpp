#include "resizer/backup/image_appender.h"

#include "resizer/backup/disk_kit_hooks.h"
#include "resizer/backup/previous_backup.h"
#include "resizer/library/reserror.h"

namespace resizer {

namespace {

constinit StaticError g_appendPassword{kInternalErrorCode, "Internal error: password required"};

}  // namespace

long long BackupImageAppender::Start(AppendStart& start, BackupImageOpener& reader,
                                     rio_file* file) {
    if (file == nullptr) {
        throw Error(ERR_ReadError);
    }
    if (file->Bad()) {
        ThrowFileError(file->GetError(), ERR_ReadError);
    }
    reader.LoadImageList();
    start.rollback.Remember(file);
    start.file = file;
    // The builder's output writes from the file's position on.
    file->SeekEnd(0);
    if (file->Bad()) {
        ThrowFileError(file->GetError(), ERR_ReadError);
    }
    return static_cast<long long>(start.rollback.OldEnd());
}

BackupImageAppender::BackupImageAppender(rio_file* file, bool& owned)
    : BackupImageOpener(file),
      BackupImageBuilderImp(file, owned, Start(*this, *this, file)) {}

BackupImageAppender::~BackupImageAppender() {
    // The output (and the file it owns) is still alive here. Anything after
    // the last complete trailer goes.
    if (static_cast<std::uint64_t>(output_->GetPosition()) != rollback.OldEnd()) {
        RollBack();
    }
}

void BackupImageAppender::ResumeOutput() {
    // The output writes at the file's position, which the reads moved.
    file->Seek(static_cast<file_off_t>(output_->GetPosition()));
}

void BackupImageAppender::RollBack() {
    if (rolledBack_) {
        return;
    }
    rolledBack_ = true;
    // Nothing more can be done about a file that neither cuts nor takes the
    // old trailer; the caller has the failure that led here.
    rollback.Undo(file).DiscardError();
}

Common::Error BackupImageAppender::Imaged(Common::Error error) {
    if (error.Code() != 0) {
        if (failed_.Code() == 0) {
            failed_ = error;
        }
        RollBack();
    }
    return error;
}

bool BackupImageAppender::SetPassword(const char* password, unsigned length) {
    bool accepted = false;
    const Common::Error error = Guard([&] {
        accepted = ImageListReader::SetPassword(password, length);
    });
    ResumeOutput();
    if (error.Code() != 0 || !accepted) {
        return false;
    }
    // The new trailer keeps the archive's password as it is.
    ImageListWriter::SetPassword(static_cast<const ImageListReader&>(*this));
    return true;
}

Common::Error BackupImageAppender::Close() {
    if (failed_.Code() != 0) {
        return failed_;
    }
    if (rolledBack_) {
        return Error(ERR_WriteError);
    }
    const Common::Error error = BackupImageBuilderImp::Close();
    if (error.Code() != 0) {
        return Imaged(error);
    }
    // The new trailer is the one to come back to from now on.
    rollback.Advance(static_cast<std::uint64_t>(output_->GetPosition()));
    return error;
}

void BackupImageAppender::PrepareBackupPartition(const PartitionParameters& partition,
                                                 const ExtraPartitionParameters& extra) {
    // Compare with the flag the new image will carry: the builder images a
    // partition without a file system, or whose last check failed, sector
    // by sector whatever the caller asked, and the latest image with that
    // same flag is the base an incremental point wants.
    ExtraPartitionParameters wanted = extra;
    if (partition.type == FS_NONE || partition.check_result.Code() != 0) {
        wanted.sector_by_sector = true;
    }
    MarkPreviousBackup(*this, partition, wanted,
                       static_cast<std::uint32_t>(parameters_.backup_type));
}

Common::Error BackupImageAppender::PrepareIncrementalBackup() {
    const Common::Error error = Guard([&] { LoadPreviousBackups(*this, file, DataEnd()); });
    ResumeOutput();
    return error;
}

Common::Error BackupImageAppender::BackupHardDisk(const HardDiskParameters& disk,
                                                  Fdisk::SimpleDisk* source,
                                                  const unsigned* ranges, unsigned rangeCount,
                                                  volatile bool* cancel, SectorProgress progress,
                                                  bool writeLock) {
    if (failed_.Code() != 0) {
        return failed_;
    }
    return Imaged(BackupImageBuilderImp::BackupHardDisk(disk, source, ranges, rangeCount, cancel,
                                                        progress, writeLock));
}

Common::Error BackupImageAppender::BackupPartition(PartitionParameters& partition,
                                                   const ExtraPartitionParameters& extra,
                                                   SectorProgress progress, bool writeLock) {
    if (failed_.Code() != 0) {
        return failed_;
    }
    return Imaged(BackupImageBuilderImp::BackupPartition(partition, extra, progress, writeLock));
}

Common::Error BackupImageAppender::BackupPartition(snapshot_volume* volume,
                                                   PartitionParameters& partition,
                                                   const ExtraPartitionParameters& extra,
                                                   SectorProgress progress, bool writeLock) {
    if (failed_.Code() != 0) {
        return failed_;
    }
    return Imaged(
        BackupImageBuilderImp::BackupPartition(volume, partition, extra, progress, writeLock));
}

void BackupImageAppender::AddPointInTime() {
    if (!Opened()) {
        throw Error(g_appendPassword);
    }
    BackupImageBuilderImp::AddPointInTime();
}

std::unique_ptr<PreviousBackup> BackupImageAppender::FindPreviousBackup(
    const PartitionParameters& partition, const ExtraPartitionParameters& extra,
    unsigned& index) {
    std::unique_ptr<ChunkMapAndHash> taken = TakePreviousBackup(
        *this, partition, extra, static_cast<std::uint32_t>(parameters_.compression),
        extra.sector_by_sector ? 0 : MetadataSize(partition), index);
    if (taken != nullptr) {
        return taken;
    }
    return BackupImageBuilderImp::FindPreviousBackup(partition, extra, index);
}

}  // namespace resizer

Common::Error BackupImageBuilder::Append(rio_file* file, BackupImageBuilder*& builder) {
    builder = nullptr;
    bool owned = false;
    const Common::Error error = resizer::Guard([&] {
        builder = new resizer::BackupImageAppender(file, owned);
    });
    if (error.Code() != 0 && !owned) {
        delete file;
    }
    return error;
}
