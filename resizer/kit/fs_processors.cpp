/*
 * Checks a stored ext file system, and copies a partition image onto a target of the same shape.
 * The check opens an ExtVolume over the partition's sectors and runs libext2fs steps in a fixed
 * order, each with its own damage record. The copy does not use that library: it validates both
 * ranges, then moves runs through one buffer with the two disks' IoOp. Both poll a cancel flag
 * between steps or runs.
 */
#include "resizer/kit/fs_processors.h"

#include <ext2fs/ext2fs.h>

#include <algorithm>
#include <memory>
#include <new>
#include <vector>

#include "resizer/kit/ext_volume.h"
#include "resizer/library/reserror.h"

namespace resizer::kit {

namespace {

constinit StaticError g_processorNoDisk{kInternalErrorCode, "Internal error: no disk to process"};

// Bytes moved by one read and write of the plain copy.
constexpr std::uint64_t kCopyRunBytes = std::uint64_t{1} << 20;

// The volatile read fetches the flag from memory at each call, so a change made while a loop is
// running is noticed.
bool ProcessorCanceled(volatile bool* cancel) {
    return cancel != nullptr && *cancel;
}

}  // namespace

Common::Error CheckPartitionImage(PartitionParameters& partition) {
    // Other types succeed without touching partition.checked, so success alone does not mean that
    // anything was read.
    if (partition.type != FS_EXT2 && partition.type != FS_EXT3) {
        return Common::Success;
    }
    if (partition.disk == nullptr) {
        return Error(g_processorNoDisk);
    }
    if (ProcessorCanceled(partition.cancel)) {
        return Error(ERR_Canceled);
    }
    // The partition says ext: a superblock that is not one is damage too.
    const ExtVolume::OpenMeaning meaning{&ERR_CorruptGroupDescriptor, &ERR_CorruptGroupDescriptor};
    std::shared_ptr<ExtVolume> volume;
    if (Common::Error error = ExtVolume::Open(partition.disk, partition.first_sector,
                                              partition.sector_count, partition.cancel, meaning,
                                              volume);
        error.Code() != 0) {
        return error;
    }
    // Declared after volume, so the lock is released before this function's share of the volume
    // that contains the mutex.
    std::lock_guard<std::mutex> hold(volume->Lock());
    struct Step {
        errcode_t (*run)(ext2_filsys);
        ErrorData* damage;
    };
    // The descriptors come first because they say where the bitmaps lie. The first failing step
    // ends the run and picks the record reported.
    const Step steps[] = {
        {ext2fs_check_desc, &ERR_CorruptGroupDescriptor},
        {ext2fs_read_block_bitmap, &ERR_CorruptBlockBitmap},
        {ext2fs_read_inode_bitmap, &ERR_CorruptInodeBitmap},
    };
    Common::Error result;
    for (const Step& step : steps) {
        if (ProcessorCanceled(partition.cancel)) {
            result = Error(ERR_Canceled);
            break;
        }
        if (const errcode_t code = step.run(volume->Fs()); code != 0) {
            // The step's damage record is only the fallback: a device failure or a cancel during
            // the step is reported as itself.
            result = volume->TakeFailure(code, *step.damage);
            break;
        }
    }
    volume->ForgetCancel();
    // Set only after all three steps passed; a failure or cancel leaves the mark as it was.
    if (result.Code() == 0) {
        partition.checked = true;
    }
    return result;
}

Common::Error FixAfterRestore(PartitionParameters&, const FormatParameters&) {
    return Common::Success;
}

Common::Error ResizeFromImage(PartitionParameters& image, PartitionParameters& target,
                              const FormatParameters& format) {
    const std::uint32_t targetType = format.type;
    const ProgressFunction progress = format.progress;
    if (image.disk == nullptr || target.disk == nullptr) {
        return Error(g_processorNoDisk);
    }
    const std::uint64_t total = image.sector_count;
    const std::uint32_t sector = image.disk->GetSectorSize();
    // The order of these tests matters: total == 0 is caught before total - 1 could wrap, and each
    // first sector is known to lie on its disk before it is subtracted. With last sector 999 and
    // first sector 0, 1000 sectors pass (999 > 999 is false) and 1001 are refused.
    if (targetType != image.type || target.sector_count != image.sector_count || total == 0 ||
        sector == 0 || target.disk->GetSectorSize() != sector ||
        image.first_sector > image.disk->GetMaxAbsSector() ||
        total - 1 > image.disk->GetMaxAbsSector() - image.first_sector ||
        target.first_sector > target.disk->GetMaxAbsSector() ||
        total - 1 > target.disk->GetMaxAbsSector() - target.first_sector) {
        return Error(ERR_ResizeImpossible);
    }
    // 1 MiB in sectors: 2048 of 512 bytes or 256 of 4096. The floor of 1 keeps the loop advancing
    // even if a sector were larger than that.
    const std::uint64_t run = std::max<std::uint64_t>(1, kCopyRunBytes / sector);
    std::vector<unsigned char> buffer;
    try {
        // A small partition gets a small buffer: 100 sectors of 512 bytes take 51200 bytes, not 1
        // MiB.
        buffer.resize(static_cast<std::size_t>(std::min(run, total) * sector));
    } catch (const std::bad_alloc&) {
        return NotEnoughMemory();
    }
    if (progress != nullptr) {
        progress(0, static_cast<unsigned>(total));
    }
    for (std::uint64_t done = 0; done < total;) {
        // Runs already written stay on the target when the copy is canceled here.
        if (ProcessorCanceled(target.cancel)) {
            return Error(ERR_Canceled);
        }
        // The last run is cut to what remains: 5000 sectors in runs of 2048 go as 2048, 2048 and
        // 904.
        const std::uint64_t n = std::min(run, total - done);
        if (Common::Error error = image.disk->IoOp(Fdisk::DISK_OP_READ, image.first_sector + done,
                                                   buffer.data(), n);
            error.Code() != 0) {
            return error;
        }
        if (Common::Error error = target.disk->IoOp(Fdisk::DISK_OP_WRITE,
                                                    target.first_sector + done, buffer.data(), n);
            error.Code() != 0) {
            // A read error above goes back as it is; a write error is wrapped so that its
            // outermost code is ERR_WriteError whatever the target reported.
            Common::Error failure = Error(ERR_WriteError);
            failure.AddSuberror(error);
            return failure;
        }
        done += n;
        if (progress != nullptr) {
            progress(static_cast<unsigned>(done), static_cast<unsigned>(total));
        }
    }
    return Common::Success;
}

}  // namespace resizer::kit
