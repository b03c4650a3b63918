/*
 * Prepares a block device or image file for imaging and finds which of its ext blocks are in use.
 * OpenImageSource refuses a source that the mount table shows as writable, then opens it
 * read-only. DescribeWholeDevice fills one partition record for the whole disk, as ext only when
 * the file system covers the sectors exactly and as plain sectors otherwise. GetExtBitmap opens
 * the file system again from such a record, which holds a plain pointer to the disk, so the disk
 * must outlive it.
 */
#include "resizer/kit/image_source.h"

#include <ext2fs/ext2fs.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <fstream>
#include <sstream>
#include <string>

#include "resizer/kit/ext_volume.h"
#include "resizer/library/reserror.h"

namespace resizer::kit {

namespace {

// The file a loop device reads, from sysfs; empty when it is none.
std::string LoopBackingFile(const struct stat& device) {
    if (!S_ISBLK(device.st_mode)) {
        return {};
    }
    // sysfs lists block devices by number, for example /sys/dev/block/7:0. A device that is not a
    // loop device has no such file, so the stream fails to open and path stays empty.
    std::ifstream in("/sys/dev/block/" + std::to_string(major(device.st_rdev)) + ":" +
                     std::to_string(minor(device.st_rdev)) + "/loop/backing_file");
    std::string path;
    std::getline(in, path);
    return path;
}

// Two block device nodes are compared by the device they stand for, since separate nodes for one
// device have inodes of their own. Anything else is compared by file system and inode, so hard
// links to one file match.
bool SameFile(const struct stat& a, const struct stat& b) {
    if (S_ISBLK(a.st_mode) && S_ISBLK(b.st_mode)) {
        return a.st_rdev == b.st_rdev;
    }
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Whether a mount of the kernel's table reads source (the device itself, or
// a loop device over the file) with write access.
bool MountedReadWrite(const char* path) {
    struct stat source {};
    // A path that cannot be looked up counts as not mounted; the open that follows in
    // OpenImageSource reports the actual error.
    if (::stat(path, &source) != 0) {
        return false;
    }
    std::ifstream mounts("/proc/self/mounts");
    std::string line;
    while (std::getline(mounts, line)) {
        std::istringstream fields(line);
        std::string device, where, type, options;
        if (!(fields >> device >> where >> type >> options) || device.rfind("/dev/", 0) != 0) {
            continue;
        }
        // The comma keeps a longer word beginning with rw from matching: "rw,relatime" counts as
        // writable, "ro,relatime" does not.
        const bool writable = options == "rw" || options.rfind("rw,", 0) == 0;
        struct stat mounted {};
        if (!writable || ::stat(device.c_str(), &mounted) != 0) {
            continue;
        }
        if (SameFile(mounted, source)) {
            return true;
        }
        // An image file mounted through a loop device fails the comparison above, because the
        // mount table names the device. Its backing file leads back to the source.
        const std::string backing = LoopBackingFile(mounted);
        struct stat file {};
        if (!backing.empty() && ::stat(backing.c_str(), &file) == 0 && SameFile(file, source)) {
            return true;
        }
    }
    return false;
}

}  // namespace

Common::Error OpenImageSource(const char* path, std::unique_ptr<FileDisk>& disk) {
    // A file system being written during the read could give an image whose blocks come from
    // different moments.
    if (MountedReadWrite(path)) {
        return Error(ERR_SnapshotError);
    }
    return FileDisk::Open(path, FileDisk::Access::kReadOnly, disk);
}

Common::Error DescribeWholeDevice(FileDisk& disk, PartitionParameters& partition) {
    const std::uint64_t sectors = disk.GetMaxAbsSector() + 1;
    // sector_count is filled through a 32-bit cast, so a larger number would be cut. With 512-byte
    // sectors the limit is one sector short of 2 TiB.
    if (sectors > 0xFFFFFFFFu) {
        return Error(ERR_InvalidPartitionSize);
    }
    partition = PartitionParameters{};
    partition.disk = &disk;
    partition.sector_size = disk.GetSectorSize();
    partition.first_sector = 0;
    partition.sector_count = static_cast<std::uint32_t>(sectors);
    partition.image_sectors = partition.sector_count;
    // From here the record describes plain sectors in blocks of one sector. The early successes
    // below rely on this and leave it standing.
    partition.type = FS_NONE;
    partition.block_size = 1;
    const ExtVolume::OpenMeaning meaning{&ERR_UnsupportedFS, &ERR_CorruptGroupDescriptor};
    std::shared_ptr<ExtVolume> volume;
    if (ExtVolume::Open(&disk, 0, sectors, nullptr, meaning, volume).Code() != 0) {
        return Common::Success;  // no ext file system we can read: sector by sector
    }
    std::lock_guard<std::mutex> hold(volume->Lock());
    ext2_filsys fs = volume->Fs();
    const std::uint64_t blockBytes = EXT2_BLOCK_SIZE(fs->super);
    // A block must be a whole number of sectors: 1024-byte blocks on 4096-byte sectors leave a
    // remainder and stay plain sectors.
    if (blockBytes % partition.sector_size != 0) {
        return Common::Success;
    }
    // For example, 4096-byte blocks on 512-byte sectors give 8. Then 1000 blocks cover 8000
    // sectors, and a device of 8001 stays plain so that the last one is not lost.
    const std::uint64_t perBlock = blockBytes / partition.sector_size;
    if (ext2fs_blocks_count(fs->super) * perBlock != sectors) {
        return Common::Success;  // sectors outside the blocks: keep them all
    }
    // Only the journal decides between the two types, so an ext4 file system with a journal is
    // also recorded as FS_EXT3.
    partition.type = ext2fs_has_feature_journal(fs->super) ? FS_EXT3 : FS_EXT2;
    partition.block_size = static_cast<std::uint32_t>(perBlock);
    // Read live: the builder checks it on what it images.
    partition.checked = false;
    return Common::Success;
}

Common::Error GetExtBitmap(PartitionParameters& partition, NumberArray& ranges, Bitmap& used,
                           bool useBitmap) {
    return Guard([&] {
        const ExtVolume::OpenMeaning meaning{&ERR_UnsupportedFS, &ERR_CorruptGroupDescriptor};
        std::shared_ptr<ExtVolume> volume;
        if (Common::Error error = ExtVolume::Open(partition.disk, partition.first_sector,
                                                  partition.sector_count, partition.cancel,
                                                  meaning, volume);
            error.Code() != 0) {
            throw error;
        }
        std::lock_guard<std::mutex> hold(volume->Lock());
        ext2_filsys fs = volume->Fs();
        if (const errcode_t code = ext2fs_read_block_bitmap(fs); code != 0) {
            throw volume->TakeFailure(code, ERR_CorruptBlockBitmap);
        }
        const std::uint64_t blocks = ext2fs_blocks_count(fs->super);
        // The bitmap is sized and indexed with unsigned, and the casts below would cut a larger
        // count.
        if (blocks > 0xFFFFFFFFu) {
            throw Error(ERR_InvalidPartitionSize);
        }
        // The outputs are first touched here, so a failure above leaves the caller's ranges and
        // bitmap as they were.
        ranges.Destroy();
        ranges.Add(0);
        used.Init(static_cast<unsigned>(blocks));
        // The block bitmap has been read by now in either mode, so a damaged one fails the call
        // even when its content is not wanted.
        if (!useBitmap) {
            used.SetRange(0, static_cast<unsigned>(blocks));
            return;
        }
        // This is 1 with 1024-byte blocks, so block 0 is marked used without asking the library,
        // whose bitmap starts at block 1. With larger blocks it is normally 0 and each block is
        // looked up.
        const std::uint64_t firstData = fs->super->s_first_data_block;
        for (std::uint64_t b = 0; b < blocks; ++b) {
            // The boot block before the first data block belongs to no group.
            if (b < firstData || ext2fs_test_block_bitmap2(fs->block_map, b)) {
                used.Set(static_cast<unsigned>(b));
            }
        }
    });
}

}  // namespace resizer::kit
