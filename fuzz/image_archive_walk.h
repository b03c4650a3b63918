// What the archive-level fuzz target and the damage loop test do with one
// archive's bytes: the reader is created over them, and every image is used
// as a browser or a restore would use it: each partition read sector by
// sector to its end, checked, mounted read-only and walked (fuzz/ext_walk.h);
// each disk read through and restored onto a device in memory; then the
// archive is checked as a whole. Errors are
// fine; a crash, a hang or a write to the mounted partition is not.
#pragma once

#include <algorithm>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "fuzz/ext_walk.h"
#include "resizer/backup/image_reader.h"
#include "resizer/kit/ext_tree.h"
#include "resizer/kit/kit_hooks.h"
#include "tests/file/memory_file.h"

namespace fuzz_ext {

// A disk target in memory that takes any write within its sectors.
class SinkDisk final : public Fdisk::SimpleDisk {
  public:
    SinkDisk(std::uint32_t sectorSize, std::uint64_t lastSector) {
        SetSectorSize(sectorSize);
        SetMaxAbsSector(lastSector);
    }
    Common::Error IoOp(Fdisk::DiskOp op, std::uint64_t first, void*, std::uint64_t count) override {
        if (op != Fdisk::DISK_OP_WRITE || first > GetMaxAbsSector() ||
            count > GetMaxAbsSector() - first + 1) {
            std::abort();  // the restore wrote outside the disk it was given
        }
        return Common::Success;
    }
};

inline void ReadThrough(Fdisk::SimpleDisk& device) {
    const std::uint64_t sectors = device.GetMaxAbsSector() + 1;
    const std::uint32_t size = device.GetSectorSize();
    if (size == 0 || size > 65536) {
        return;
    }
    const std::uint64_t run = std::max<std::uint64_t>(1, 65536 / size);
    std::vector<unsigned char> buffer(run * size);
    // Bounded: a damaged list may claim a disk far larger than the archive.
    for (std::uint64_t done = 0; done < sectors && done < (std::uint64_t{1} << 16);) {
        const std::uint64_t n = std::min(run, sectors - done);
        if (device.IoOp(Fdisk::DISK_OP_READ, done, buffer.data(), n).Code() != 0) {
            ++done;  // past the failing run, sector by sector
            continue;
        }
        done += n;
    }
}

// Answers how many items the walks met.
inline unsigned ExerciseArchive(std::string bytes) {
    resizer::kit::RegisterDiskKit();
    std::unique_ptr<BackupImageReader> reader;
    if (BackupImageReader::Create(std::make_unique<file_test::memory_file>(std::move(bytes)),
                                  &reader)
            .Code() != 0) {
        return 0;
    }
    unsigned walked = 0;
    const unsigned count = std::min(reader->GetImagesCount(), 16u);
    for (unsigned i = 0; i < count; ++i) {
        if (reader->GetImageType(i) == BackupImageReader::kPartition) {
            std::unique_ptr<Fdisk::SimpleDisk> partition = reader->GetVirtualPartition(i);
            if (!partition) {
                continue;
            }
            ReadThrough(*partition);
            resizer::PartitionParameters checked;
            reader->CheckPartition(i, checked).DiscardError();
            std::unique_ptr<ri_dir> root;
            if (resizer::kit::MountExtFileSystem(partition.get(), 0,
                                                 partition->GetMaxAbsSector() + 1, root)
                    .Code() == 0) {
                std::set<long long> entered;
                unsigned items = 0;
                WalkTree(*root, 0, entered, items);
                walked += items;
            }
        } else if (reader->GetImageType(i) == BackupImageReader::kHardDisk) {
            std::unique_ptr<Fdisk::SimpleDisk> disk = reader->GetVirtualDisk(i);
            if (!disk) {
                continue;
            }
            ReadThrough(*disk);
            SinkDisk sink(disk->GetSectorSize(), disk->GetMaxAbsSector());
            disk.reset();
            reader->RestoreHardDisk(i, &sink, nullptr, nullptr).DiscardError();
        }
    }
    // Last, the whole archive's check (it reads what the walks read, and the
    // maps besides).
    reader->CheckArchive(nullptr, nullptr).DiscardError();
    return walked;
}

}  // namespace fuzz_ext
