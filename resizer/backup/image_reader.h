// The partition-image archive as the rest of the system opens it.
//
// Why: the lister mounts a stored partition read-only, the operations list
// points in time, check stored partitions and restore disks and partitions,
// and none of them should know the archive's layout. The reader answers
// queries by image index (points in time, hard disks and partitions in list
// order), hands out stored partitions and disks as sector devices, and
// restores them onto real devices.
//
// Contract:
// - Create consumes the archive file whatever happens: on success the reader
//   owns it (and deletes it), on failure Create has deleted it. Callers never
//   delete it themselves.
// - Queries by index never fail: a wrong index or kind answers 0 or null.
//   GetVirtualPartition and GetVirtualDisk answer null on any error; callers
//   that need the reason use GetImageParameters or GetDiskImageParameters.
// - Every operation returning Common::Error returns all failures (out of
//   memory as 0x70002) and never throws.
// - Every access to the archive file, by any device handed out, a check or a
//   restore, holds the reader's one mutex, so devices of one reader may be
//   used from several threads at once; each device itself serves one thread
//   at a time. Devices must be destroyed before the reader.
// - A password-protected archive lists no image until SetPassword succeeds;
//   the password only gates the list.
#pragma once

#include <cstdint>
#include <memory>

#include "common/error.h"
#include "common/password_protected.h"
#include "file/file.h"
#include "resizer/backup/clone.h"
#include "resizer/backup/disk_kit_hooks.h"
#include "resizer/backup/image_list.h"
#include "resizer/backup/restore_pipeline.h"
#include "resizer/library/simple_disk.h"

class BackupImageReaderBase : public PasswordProtected {};

class BackupImageReader : public BackupImageReaderBase {
  public:
    // Image kinds of GetImageType.
    enum : unsigned { kNoImage = 0, kPointInTime = 1, kHardDisk = 2, kPartition = 3 };

    [[nodiscard]] static Common::Error Create(std::unique_ptr<ri_file> archive,
                                              std::unique_ptr<BackupImageReader>* reader);

    // True when password unlocks the list (then loaded). A list that cannot
    // be loaded after a right password answers false; PasswordError says why.
    bool SetPassword(const char* password, unsigned length) override = 0;
    [[nodiscard]] virtual Common::Error PasswordError() const = 0;

    // A partition's parameters ("Invalid format" for any other image).
    [[nodiscard]] virtual Common::Error GetImageParameters(
        unsigned index, resizer::PartitionParameters& partition,
        resizer::ExtraPartitionParameters& extra) = 0;
    // A read-only device over a stored partition, sectors 0 to image
    // sectors - 1; null on any error.
    virtual std::unique_ptr<Fdisk::SimpleDisk> GetVirtualPartition(unsigned index) = 0;
    // The trailer's description (8-bit, or FF FE + UTF-16LE), or null.
    virtual const char* GetLastDescription() const = 0;
    // 0 while a password is pending.
    virtual unsigned GetImagesCount() const = 0;
    virtual unsigned GetImageType(unsigned index) const = 0;
    // A point's backup type; 0 for any other image.
    virtual unsigned GetBackupType(unsigned index) const = 0;
    virtual const char* GetImageDescription(unsigned index) const = 0;
    // A point's time in seconds since 1970, UTC; 0 for any other image.
    virtual std::uint32_t GetImageTime(unsigned index) = 0;
    // A point's 16-byte identifier, or null.
    virtual const unsigned char* GetImageUniqueID(unsigned index) const = 0;
    [[nodiscard]] virtual Common::Error GetDiskImageParameters(
        unsigned index, resizer::HardDiskParameters& disk) = 0;
    // Checks a stored partition's file system through the disk kit once and
    // remembers the outcome (a cancelled check is not remembered).
    // partition receives the image's parameters with the outcome; its cancel
    // flag is the caller's.
    [[nodiscard]] virtual Common::Error CheckPartition(unsigned index,
                                                       resizer::PartitionParameters& partition) = 0;
    // A read-only device over a stored hard disk; null on any error.
    virtual std::unique_ptr<Fdisk::SimpleDisk> GetVirtualDisk(unsigned index) = 0;
    // Writes every stored sector of a disk image to the same sector of target.
    [[nodiscard]] virtual Common::Error RestoreHardDisk(unsigned index, Fdisk::SimpleDisk* target,
                                                        volatile bool* cancel,
                                                        resizer::ProgressFunction progress) = 0;
    // Restores a stored partition onto target (its disk, first sector and
    // sector count): copied as it is for format type 0, else rebuilt by the
    // disk kit. target receives the restored partition's parameters.
    [[nodiscard]] virtual Common::Error RestorePartition(
        unsigned index, resizer::PartitionParameters& target,
        const resizer::FormatParameters& format) = 0;
    // Checks every stored chunk of every image and the maps (archive_check.h):
    // success, or the first damage found; "Operation canceled by user" when
    // the cancel flag is set. The file is locked per access, so the
    // archive's partitions can be read meanwhile.
    [[nodiscard]] virtual Common::Error CheckArchive(volatile bool* cancel,
                                                     resizer::ProgressFunction progress) = 0;
    // Copies the points at the given list indices (any order) with the
    // chunks their maps reference into target (clone.h), closing it after
    // each point; a failure cuts target back to its last complete trailer.
    [[nodiscard]] virtual Common::Error ClonePoints(resizer::CloneTarget* target,
                                                    const unsigned* points, unsigned count,
                                                    volatile bool* cancel,
                                                    resizer::ProgressFunction progress) = 0;
    // The size of the image data: the list's offset in the file.
    virtual std::uint64_t ArchiveSize() const = 0;
    // Asks the archive file to release its volumes ('DMNT'); never fails.
    virtual void CloseVolumes() = 0;
};
