// A new point in time appended to an existing partition-image archive.
//
// Why: the appender is the builder (image_builder_imp.h) over the archive's
// own list: it reads the trailer and list (the reader part) and writes new
// chunks after the old trailer, so that Close writes old and new items
// together under a new trailer. Each partition imaged again starts from its
// previous image (previous_backup.h), so unchanged chunks keep their old
// place and are not written again.
//
// Contract, beyond the builder's:
// - Calling order: Append; SetPassword on a protected archive (nothing can
//   be imaged before the list is open: "Internal error: password required");
//   SetParameters; PrepareBackupPartition for every partition, then
//   PrepareIncrementalBackup; imaging; Close.
// - The archive never loses its old points: an imaging failure, a cancel, a
//   failed Close, or destroying the appender without a successful Close cuts
//   the file back to its old end (where it cannot be cut, the old trailer is
//   written again at the end). After an imaging failure the point is
//   abandoned: Close answers that failure and writes nothing.
// - An append cannot set, change or remove a password: the new trailer
//   carries the old password record.
#pragma once

#include "resizer/backup/append_rollback.h"
#include "resizer/backup/image_builder_imp.h"
#include "resizer/backup/image_opener.h"

namespace resizer {

// What the appender sets up before its builder part exists.
struct AppendStart {
    AppendRollback rollback;
    rio_file* file = nullptr;
};

class BackupImageAppender final : private AppendStart,
                                  public BackupImageOpener,
                                  public BackupImageBuilderImp {
  public:
    // Reads the archive's trailer (and its list when unprotected), then
    // takes file over for writing at its end; throws. owned as for the
    // builder.
    BackupImageAppender(rio_file* file, bool& owned);
    ~BackupImageAppender() override;

    // The archive's own password opens its list; false for any other (an
    // unprotected archive takes only the empty one).
    bool SetPassword(const char* password, unsigned length) override;
    [[nodiscard]] Common::Error Close() override;
    void PrepareBackupPartition(const PartitionParameters& partition,
                                const ExtraPartitionParameters& extra) override;
    [[nodiscard]] Common::Error PrepareIncrementalBackup() override;
    [[nodiscard]] Common::Error BackupHardDisk(const HardDiskParameters& disk,
                                               Fdisk::SimpleDisk* source, const unsigned* ranges,
                                               unsigned rangeCount, volatile bool* cancel,
                                               SectorProgress progress, bool writeLock) override;
    [[nodiscard]] Common::Error BackupPartition(PartitionParameters& partition,
                                                const ExtraPartitionParameters& extra,
                                                SectorProgress progress, bool writeLock) override;
    [[nodiscard]] Common::Error BackupPartition(snapshot_volume* volume,
                                                PartitionParameters& partition,
                                                const ExtraPartitionParameters& extra,
                                                SectorProgress progress, bool writeLock) override;

    void AddPointInTime() override;
    std::unique_ptr<PreviousBackup> FindPreviousBackup(const PartitionParameters& partition,
                                                       const ExtraPartitionParameters& extra,
                                                       unsigned& index) override;

    // Where the archive ended before this append.
    std::uint64_t OldEnd() const { return rollback.OldEnd(); }

  private:
    // Reads the trailer (and list), notes the old end; the builder's start.
    static long long Start(AppendStart& start, BackupImageOpener& reader, rio_file* file);
    // An imaging outcome: a failure abandons the point and restores the file.
    Common::Error Imaged(Common::Error error);
    void RollBack();
    // The reader part reads through the same file: puts its position back
    // where the output goes on.
    void ResumeOutput();

    Common::Error failed_;
    bool rolledBack_ = false;
};

}  // namespace resizer
