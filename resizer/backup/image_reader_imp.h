// The one implementation of BackupImageReader (image_reader.h): the opener's
// lookups, the archive file it owns, a read-only block storage over it, the
// cache of checked partition parameters and the mutex every file access
// holds.
#pragma once

#include <memory>
#include <vector>

#include "common/mutex.h"
#include "resizer/backup/block_storage.h"
#include "resizer/backup/image_opener.h"
#include "resizer/backup/image_reader.h"

namespace resizer {

class BackupImageReaderImp final : public BackupImageReader, public BackupImageOpener {
  public:
    // Reads the trailer and, without a password, the list; throws. The file
    // is this object's from the call on, also when it throws.
    explicit BackupImageReaderImp(std::unique_ptr<ri_file> archive);
    ~BackupImageReaderImp() override;

    bool SetPassword(const char* password, unsigned length) override;
    Common::Error PasswordError() const override { return passwordError_; }
    Common::Error GetImageParameters(unsigned index, PartitionParameters& partition,
                                     ExtraPartitionParameters& extra) override;
    std::unique_ptr<Fdisk::SimpleDisk> GetVirtualPartition(unsigned index) override;
    const char* GetLastDescription() const override;
    unsigned GetImagesCount() const override { return GetCount(); }
    unsigned GetImageType(unsigned index) const override { return ImageKind(index); }
    unsigned GetBackupType(unsigned index) const override;
    const char* GetImageDescription(unsigned index) const override;
    std::uint32_t GetImageTime(unsigned index) override;
    const unsigned char* GetImageUniqueID(unsigned index) const override;
    Common::Error GetDiskImageParameters(unsigned index, HardDiskParameters& disk) override;
    Common::Error CheckPartition(unsigned index, PartitionParameters& partition) override;
    std::unique_ptr<Fdisk::SimpleDisk> GetVirtualDisk(unsigned index) override;
    Common::Error RestoreHardDisk(unsigned index, Fdisk::SimpleDisk* target,
                                  volatile bool* cancel, ProgressFunction progress) override;
    Common::Error RestorePartition(unsigned index, PartitionParameters& target,
                                   const FormatParameters& format) override;
    Common::Error CheckArchive(volatile bool* cancel, ProgressFunction progress) override;
    Common::Error ClonePoints(CloneTarget* target, const unsigned* points, unsigned count,
                              volatile bool* cancel, ProgressFunction progress) override;
    std::uint64_t ArchiveSize() const override { return DataEnd(); }
    void CloseVolumes() override;

    // The stored records, the partition replaced by its checked copy when
    // there is one.
    void GetPartitionImageParameters(unsigned index, PartitionParameters& partition,
                                     ExtraPartitionParameters& extra,
                                     PartitionPositions& positions) const override;

  private:
    const ImageItem* Point(unsigned index) const;
    void Check(unsigned index, PartitionParameters& partition);
    void Restore(unsigned index, PartitionParameters& target, const FormatParameters& format);

    std::unique_ptr<ri_file> file_;
    std::unique_ptr<BlockStorage> storage_;
    // One entry per image of the list when the first check ran; null until
    // that image is checked.
    std::vector<std::unique_ptr<PartitionParameters>> checked_;
    Common::Error passwordError_;
    // Held around every access to file_ (recursive).
    mutable Mutex mutex_;
};

}  // namespace resizer
