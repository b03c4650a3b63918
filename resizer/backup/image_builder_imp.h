// The image builder itself: the list writer and the output file of one
// archive, and the imaging of disks and partitions (image_builder.h). The
// appender of a new point to an existing archive derives from it and answers
// AddPointInTime and FindPreviousBackup its own way.
#pragma once

#include <memory>

#include "resizer/backup/image_builder.h"
#include "resizer/backup/image_list_writer.h"
#include "resizer/backup/output_stream.h"
#include "resizer/backup/stream_wrapper.h"

namespace resizer {

class BackupImageBuilderImp : public BackupImageBuilder, public ImageListWriter {
  public:
    // Takes file over at position (see StreamWrapper); throws.
    BackupImageBuilderImp(o_file* file, bool& owned, long long position);

    bool SetPassword(const char* password, unsigned length) override;
    void GetParameters(Parameters& parameters) const override { parameters = parameters_; }
    void SetParameters(const Parameters& parameters) override { parameters_ = parameters; }
    [[nodiscard]] Common::Error SetDescription(const char* text) override;
    [[nodiscard]] Common::Error Close() override;
    void PrepareBackupPartition(const PartitionParameters&,
                                const ExtraPartitionParameters&) override {}
    [[nodiscard]] Common::Error PrepareIncrementalBackup() override { return Common::Success; }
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
    bool IsCDRecorder() const override { return output_->IsCDRecorder(); }
    file_object* TargetDirectory() const override { return output_->TargetDirectory(); }
    void SetServicePartitionMode(bool on) override { servicePartition_ = on; }
    bool TargetIsServicePartition() const override { return servicePartition_; }

    // Adds this builder's point in time once.
    virtual void AddPointInTime();
    // The starting state of a partition's stream: a new archive has none.
    virtual std::unique_ptr<PreviousBackup> FindPreviousBackup(
        const PartitionParameters& partition, const ExtraPartitionParameters& extra,
        unsigned& index);

    StreamWrapper& Output() { return *output_; }

  protected:
    void ImagePartition(snapshot_volume* volume, PartitionParameters& partition,
                        const ExtraPartitionParameters& extra, SectorProgress progress,
                        bool writeLock);
    void ImageDisk(const HardDiskParameters& disk, Fdisk::SimpleDisk* source,
                   const unsigned* ranges, unsigned rangeCount, volatile bool* cancel,
                   SectorProgress progress, bool writeLock);

    Parameters parameters_;
    std::unique_ptr<StreamWrapper> output_;
    bool pointAdded_ = false;
    bool servicePartition_ = false;
};

}  // namespace resizer
