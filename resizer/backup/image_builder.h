// Writing partition-image archives: whole hard disks (chosen sector ranges)
// and partitions (from a snapshot of their volume, or an emulated one over a
// plain disk) imaged into compressed chunks under one new point in time, and
// at Close the image list and trailer after them.
//
// Why this shape: the engine's image-backup operations drive it the same way
// for a new archive (Create) and for a new point in an existing one (the
// appender), so both are one interface. Everything goes through one output
// file (stream_wrapper.h), whose positions are the offsets the list records.
//
// Contract:
// - Create consumes the file whatever happens: the builder owns it on
//   success, Create has deleted it on failure. Destroying the builder closes
//   the file; it never truncates anything, so an archive without Close has no
//   trailer for what was written since the last one.
// - Every operation returning Common::Error returns all image failures and
//   throws nothing of the engine's own; out of memory is 0x70002.
// - Calling order: Create; SetParameters; SetPassword and SetDescription as
//   needed; PrepareBackupPartition for every partition, then
//   PrepareIncrementalBackup; any number of BackupHardDisk and
//   BackupPartition; Close (again, to write a second complete list and
//   trailer that readers then use); destroy. One thread at a time.
// - Sources that the list cannot describe (2^32 sectors or more, or a first
//   sector + count beyond 32 bits) are refused with 0x70006 before anything
//   is written: a count cut to 32 bits would corrupt every restore.
// - With writeLock, each read of the source holds the lock the archive writer
//   holds around its volume writes (when it takes one), so they alternate.
#pragma once

#include <cstdint>

#include "common/error.h"
#include "common/password_protected.h"
#include "file/file.h"
#include "resizer/backup/image_list.h"
#include "resizer/backup/snapshot_stream.h"
#include "resizer/library/compression_format.h"
#include "resizer/library/simple_disk.h"
#include "resizer/library/snapshot_volume.h"

class BackupImageBuilderBase : public PasswordProtected {
  public:
    // The point's type as stored in the list: 0 full (keeps no chunk hashes,
    // so no later point reuses its chunks), 1 differential (based on the
    // archive's first point), 2 incremental (on any point), 3 as 2.
    enum BackupType : std::int32_t {
        kFull = 0,
        kDifferential = 1,
        kIncremental = 2,
        kIncrementalAlso = 3,
    };
    struct Parameters {
        resizer::compression_algorithm compression = 1;
        std::uint32_t chunk_size = 0x40000;  // bytes of one uncompressed chunk
        std::int32_t backup_type = kIncremental;
        bool use_bitmap = true;        // handed to the kit's GetBitmap
        bool fast_incremental = true;  // use the file system's incremental hashes
        std::uint32_t value = 0x4000;  // carried only
        bool flag = true;              // carried only
    };
    static void GetDefaultParameters(Parameters& parameters) { parameters = Parameters{}; }
};

class BackupImageBuilder : public BackupImageBuilderBase {
  public:
    // A builder for a new archive whose first byte goes at offset 0 of file.
    [[nodiscard]] static Common::Error Create(o_file* file, BackupImageBuilder*& builder);
    // A builder that adds a point in time to the archive in file
    // (image_appender.h); consumes file as Create does.
    [[nodiscard]] static Common::Error Append(rio_file* file, BackupImageBuilder*& builder);

    // The list's password (length 0: none); true.
    bool SetPassword(const char* password, unsigned length) override = 0;
    virtual void GetParameters(Parameters& parameters) const = 0;
    virtual void SetParameters(const Parameters& parameters) = 0;
    [[nodiscard]] virtual Common::Error SetDescription(const char* text) = 0;
    // Writes the image list and the trailer at the end.
    [[nodiscard]] virtual Common::Error Close() = 0;
    virtual void PrepareBackupPartition(const resizer::PartitionParameters& partition,
                                        const resizer::ExtraPartitionParameters& extra) = 0;
    [[nodiscard]] virtual Common::Error PrepareIncrementalBackup() = 0;
    // ranges: rangeCount pairs (first sector, sector count) of source.
    [[nodiscard]] virtual Common::Error BackupHardDisk(const resizer::HardDiskParameters& disk,
                                                       Fdisk::SimpleDisk* source,
                                                       const unsigned* ranges, unsigned rangeCount,
                                                       volatile bool* cancel,
                                                       resizer::SectorProgress progress,
                                                       bool writeLock) = 0;
    // From the partition's disk, through SnapshotEmulation.
    [[nodiscard]] virtual Common::Error BackupPartition(
        resizer::PartitionParameters& partition, const resizer::ExtraPartitionParameters& extra,
        resizer::SectorProgress progress, bool writeLock) = 0;
    // From a snapshot of its volume; partition may receive the outcome of a
    // file-system check made on the snapshot.
    [[nodiscard]] virtual Common::Error BackupPartition(
        resizer::snapshot_volume* volume, resizer::PartitionParameters& partition,
        const resizer::ExtraPartitionParameters& extra, resizer::SectorProgress progress,
        bool writeLock) = 0;
    virtual bool IsCDRecorder() const = 0;
    virtual file_object* TargetDirectory() const = 0;
    virtual void SetServicePartitionMode(bool on) = 0;
    virtual bool TargetIsServicePartition() const = 0;
};
