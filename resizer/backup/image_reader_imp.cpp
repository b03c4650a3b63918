/*
 * Loads an archive's image list at construction and then answers queries from it, or builds sector
 * streams over the stored data for devices, checks and restores. Worker code throws, and Guard at
 * the public entry points turns that into a returned Common::Error. The streams share the reader's
 * file, block storage and mutex, so they depend on the reader staying alive. Outcomes of partition
 * checks are kept in checked_, and the overridden partition lookup lays them over the stored
 * records, so later queries, devices and restores see the checked parameters.
 */
#include "resizer/backup/image_reader_imp.h"

#include "file/ioctl_requests.h"
#include "resizer/backup/archive_check.h"
#include "file/unix/local_time.h"
#include "resizer/backup/disk_input_stream.h"
#include "resizer/backup/image_format.h"
#include "resizer/backup/image_stream.h"
#include "resizer/backup/safe_image_stream.h"
#include "resizer/library/reserror.h"

namespace resizer {

namespace {

constinit StaticError g_readerNoTarget{kInternalErrorCode,
                                       "Internal error: restore without a target disk"};

// Marks a point whose display time is not worked out yet. A time that happened to equal it would
// just be computed again on each call.
constexpr std::uint32_t kNoDisplayTime = 0xFFFFFFFFu;

}  // namespace

// The base takes the raw pointer before file_ takes ownership: bases are initialized before
// members, so archive is still set at that moment. From then on archive is empty and file_ must be
// used. If loading the list throws, file_ is already built and its destruction deletes the file,
// which keeps the promise made by Create.
BackupImageReaderImp::BackupImageReaderImp(std::unique_ptr<ri_file> archive)
    : BackupImageOpener(archive.get()), file_(std::move(archive)) {
    storage_ = std::make_unique<BlockStorage>(static_cast<ri_file*>(file_.get()));
    Common::Locker<Mutex> hold(mutex_);
    LoadImageList();
    // The trailer (just read) gives the block size. One the random-access
    // stream cannot take (not a multiple of 4, below 512 B) is still set, so
    // that opening such an image says "Image corrupted"; beyond 1 MiB no
    // block is ever allocated for it.
    if (block_size != 0 && block_size <= (1u << 20)) {
        storage_->SetBlockSize(block_size);
    }
}

// Members go first: the storage and the cache, then the file.
BackupImageReaderImp::~BackupImageReaderImp() = default;

// A wrong password gives false with an error code of 0, while a list that fails to load gives
// false with the failure in passwordError_. Each call replaces the error of the one before.
bool BackupImageReaderImp::SetPassword(const char* password, unsigned length) {
    bool accepted = false;
    passwordError_ = Guard([&] {
        Common::Locker<Mutex> hold(mutex_);
        accepted = ImageListReader::SetPassword(password, length);
    });
    return accepted && passwordError_.Code() == 0;
}

// The base call comes first because it throws for a wrong index or kind. The remembered copy then
// replaces the whole partition record, including its cancel pointer, while extra and positions
// still come from the list.
void BackupImageReaderImp::GetPartitionImageParameters(unsigned index,
                                                       PartitionParameters& partition,
                                                       ExtraPartitionParameters& extra,
                                                       PartitionPositions& positions) const {
    BackupImageOpener::GetPartitionImageParameters(index, partition, extra, positions);
    if (index < checked_.size() && checked_[index] != nullptr) {
        partition = *checked_[index];
    }
}

Common::Error BackupImageReaderImp::GetImageParameters(unsigned index,
                                                       PartitionParameters& partition,
                                                       ExtraPartitionParameters& extra) {
    return Guard([&] {
        PartitionPositions positions;
        GetPartitionImageParameters(index, partition, extra, positions);
    });
}

Common::Error BackupImageReaderImp::GetDiskImageParameters(unsigned index,
                                                           HardDiskParameters& disk) {
    return Guard([&] {
        ChunkMapItem map;
        GetHardDiskImageParameters(index, disk, map);
    });
}

std::unique_ptr<Fdisk::SimpleDisk> BackupImageReaderImp::GetVirtualPartition(unsigned index) {
    std::unique_ptr<Fdisk::SimpleDisk> device;
    const Common::Error error = Guard([&] {
        Common::Locker<Mutex> hold(mutex_);
        PartitionParameters partition;
        ExtraPartitionParameters extra;
        PartitionPositions positions;
        GetPartitionImageParameters(index, partition, extra, positions);
        // The device spans the image's sectors, which may differ from the partition's sector
        // count. If anything throws, device is still null when it is returned.
        device = std::make_unique<SafeImageStream>(
            ImageStream::OpenStream(storage_.get(), positions.map, partition.image_sectors,
                                    DataEnd(), &mutex_),
            mutex_);
    });
    // Null says it all; callers ask GetImageParameters for the reason.
    error.DiscardError();
    return device;
}

std::unique_ptr<Fdisk::SimpleDisk> BackupImageReaderImp::GetVirtualDisk(unsigned index) {
    std::unique_ptr<Fdisk::SimpleDisk> device;
    const Common::Error error = Guard([&] {
        HardDiskParameters disk;
        ChunkMapItem map;
        GetHardDiskImageParameters(index, disk, map);
        device = std::make_unique<DiskInputStream>(file_.get(), map, disk.geometry,
                                                   disk.last_sector, DataEnd(), &mutex_);
    });
    // Null says it all; callers ask GetDiskImageParameters for the reason.
    error.DiscardError();
    return device;
}

const char* BackupImageReaderImp::GetLastDescription() const {
    // Loading the list hands the trailer's text to the newest point.
    if (description) {
        return description->c_str();
    }
    // Walks back from the end of the list to the last point and stops there: if that point has no
    // description the answer is null, not the text of an earlier point. Counting i down to 1 and
    // using i - 1 keeps the unsigned index from wrapping.
    for (unsigned i = GetCount(); i > 0; --i) {
        const ImageItem* item = GetByIndex(i - 1);
        if (item->kind == ImageItem::kPoint) {
            return item->description ? item->description->c_str() : nullptr;
        }
    }
    return nullptr;
}

const ImageItem* BackupImageReaderImp::Point(unsigned index) const {
    const ImageItem* item = GetByIndex(index);
    return item != nullptr && item->kind == ImageItem::kPoint ? item : nullptr;
}

unsigned BackupImageReaderImp::GetBackupType(unsigned index) const {
    const ImageItem* point = Point(index);
    return point != nullptr ? point->backup_type : 0;
}

const char* BackupImageReaderImp::GetImageDescription(unsigned index) const {
    const ImageItem* point = Point(index);
    return point != nullptr && point->description ? point->description->c_str() : nullptr;
}

const unsigned char* BackupImageReaderImp::GetImageUniqueID(unsigned index) const {
    const ImageItem* point = Point(index);
    return point != nullptr ? point->id.data() : nullptr;
}

// Looks the item up itself instead of through Point, because it stores the result in the item and
// needs it writable.
std::uint32_t BackupImageReaderImp::GetImageTime(unsigned index) {
    ImageItem* point = GetByIndex(index);
    if (point == nullptr || point->kind != ImageItem::kPoint) {
        return 0;
    }
    if (point->display_time != kNoDisplayTime) {
        return point->display_time;
    }
    // Bias: UTC minus local time. A point whose zone is unknown stored its
    // local time.
    const std::int64_t bias = TimeZoneBias() / 1000;
    std::int64_t time = point->time;
    if (point->zone == format::kZoneUnknown) {
        // With local time an hour ahead of UTC the bias is -3600, so a stored local time of
        // 1000000 becomes 996400.
        time += bias;
    } else if (!TimeZoneIsKnown()) {
        // The point's zone is in minutes, hence the 60. When it matches the bias the two cancel:
        // bias -3600 and zone -60 add 0.
        time += bias - std::int64_t{point->zone} * 60;
    }
    point->display_time = static_cast<std::uint32_t>(time);
    return point->display_time;
}

Common::Error BackupImageReaderImp::CheckPartition(unsigned index,
                                                   PartitionParameters& partition) {
    return Guard([&] { Check(index, partition); });
}

// Returns at once for a partition already checked and throws the recorded error for one that
// failed; otherwise it runs the kit's check on the stored image and remembers the outcome in
// checked_.
void BackupImageReaderImp::Check(unsigned index, PartitionParameters& partition) {
    // Saved because the lookup overwrites the whole record, and with it the caller's cancel flag.
    volatile bool* const cancel = partition.cancel;
    ExtraPartitionParameters extra;
    PartitionPositions positions;
    GetPartitionImageParameters(index, partition, extra, positions);
    partition.cancel = cancel;
    if (partition.check_result.Code() != 0) {
        throw partition.check_result;
    }
    if (partition.checked) {
        return;
    }
    if (checked_.empty()) {
        checked_.resize(GetCount());
    }
    // The slot is filled before the check starts, since the code after the check writes through it
    // without testing for null. After a cancel it still holds this unchecked copy, so the next
    // call checks again. Its cancel pointer is cleared because the flag belongs to the caller and
    // may be gone by then.
    if (index < checked_.size() && checked_[index] == nullptr) {
        checked_[index] = std::make_unique<PartitionParameters>(partition);
        checked_[index]->cancel = nullptr;
    }

    // The kit checks a copy whose disk is the image stream; what places the
    // partition on its disk comes back from the record as it was.
    PartitionParameters result = partition;
    // An inner Guard catches the failure here so that it can be recorded before it is thrown on.
    const Common::Error outcome = Guard([&] {
        SafeImageStream stream(ImageStream::OpenStream(storage_.get(), positions.map,
                                                       partition.image_sectors, DataEnd(),
                                                       &mutex_),
                               mutex_);
        result.disk = &stream;
        result.sector_count = partition.image_sectors;
        CheckPartitionImage(result);
    });
    // The stream ended with the block above, so result.disk must be replaced before result is
    // copied out. First sector, sector count and positions also go back to their values on the
    // original disk; the rest keeps what the check found.
    result.first_sector = partition.first_sector;
    result.sector_count = partition.sector_count;
    result.disk = partition.disk;
    std::copy(std::begin(partition.positions), std::end(partition.positions),
              std::begin(result.positions));
    partition = result;
    // Thrown before check_result is set, so a cancel is never recorded as the partition's state.
    if (outcome.Code() == ERR_Canceled.Code()) {
        throw outcome;
    }
    partition.check_result = outcome;
    if (outcome.Code() == 0) {
        partition.checked = true;
    }
    if (index < checked_.size()) {
        *checked_[index] = partition;
        checked_[index]->cancel = nullptr;
    }
    if (outcome.Code() != 0) {
        throw outcome;
    }
}

// The image is looked up before the target is tested, so a wrong index is reported first. The
// stream's geometry and last sector come from the stored record, not from the target.
Common::Error BackupImageReaderImp::RestoreHardDisk(unsigned index, Fdisk::SimpleDisk* target,
                                                    volatile bool* cancel,
                                                    ProgressFunction progress) {
    return Guard([&] {
        HardDiskParameters disk;
        ChunkMapItem map;
        GetHardDiskImageParameters(index, disk, map);
        if (target == nullptr) {
            throw Error(g_readerNoTarget);
        }
        DiskInputStream stream(file_.get(), map, disk.geometry, disk.last_sector, DataEnd(),
                               &mutex_);
        stream.CopyTo(target, disk.stored_sectors, cancel, progress);
    });
}

Common::Error BackupImageReaderImp::RestorePartition(unsigned index, PartitionParameters& target,
                                                     const FormatParameters& format) {
    return Guard([&] { Restore(index, target, format); });
}

// Has two paths: format type FS_NONE copies the sectors as they are and then adjusts the result,
// while any other type lets the kit build the partition from the image. Both need a target disk.
void BackupImageReaderImp::Restore(unsigned index, PartitionParameters& target,
                                   const FormatParameters& format) {
    PartitionParameters image;
    ExtraPartitionParameters extra;
    PartitionPositions positions;
    GetPartitionImageParameters(index, image, extra, positions);
    if (target.disk == nullptr) {
        throw Error(g_readerNoTarget);
    }
    std::unique_ptr<ImageStream> stream = ImageStream::OpenStream(
        storage_.get(), positions.map, image.image_sectors, DataEnd(), &mutex_);

    if (format.type == FS_NONE) {
        if (target.sector_count < image.image_sectors) {
            throw Error(ERR_ResizeImpossible);
        }
        // Nonzero positions move along with the partition; 0 means unset and stays. From first
        // sector 63 to 2048 the shift is 1985, so position 65 becomes 2050. The signed 64-bit type
        // allows a move towards the start of the disk.
        const std::int64_t shift =
            std::int64_t{target.first_sector} - std::int64_t{image.first_sector};
        for (std::uint32_t& position : image.positions) {
            if (position != 0) {
                position = static_cast<std::uint32_t>(position + shift);
            }
        }
        // From here image describes the restored partition on the target disk, which is what
        // FixAfterRestore works on and what the caller gets back.
        image.disk = target.disk;
        image.first_sector = target.first_sector;
        image.sector_count = target.sector_count;
        stream->CopyTo(target.disk, target.first_sector, image.image_sectors, target.cancel,
                       format.progress);
        // An image taken sector by sector stays exactly as copied. For the others the stored type
        // replaces FS_NONE, so the fix knows which file system it has.
        if (!extra.sector_by_sector) {
            FormatParameters fix = format;
            fix.type = image.type;
            FixAfterRestore(image, fix);
        }
        image.cancel = target.cancel;
        target = image;
        return;
    }

    // Rebuilt by the kit from the image seen on its own, from sector 0.
    const std::uint32_t imageFirst = image.first_sector;
    // Keeps the positions as stored, since the loop below changes them and they are compared again
    // after the rebuild.
    const PartitionParameters stored = image;
    for (std::uint32_t& position : image.positions) {
        if (position != 0) {
            // Makes positions relative to the image: with first sector 2048, 2050 becomes 2. A
            // position equal to the first sector becomes 0, which otherwise means unset; the loop
            // after ResizeFromImage makes up for that.
            position -= imageFirst;
        }
    }
    image.first_sector = 0;
    image.sector_count = image.image_sectors;
    // The device takes over the stream and lives until this function returns, so image.disk must
    // not be passed on to the caller.
    SafeImageStream device(std::move(stream), mutex_);
    image.disk = &device;
    image.cancel = target.cancel;
    ResizeFromImage(image, target, format);
    // An entry that pointed at the image's first sector now points at the target's. With first
    // sector 0 such an entry can't be told from an unset one, so nothing is changed.
    if (imageFirst != 0) {
        for (unsigned i = 0; i < 4; ++i) {
            if (stored.positions[i] == imageFirst) {
                target.positions[i] = target.first_sector;
            }
        }
    }
}

void BackupImageReaderImp::CloseVolumes() {
    Common::Locker<Mutex> hold(mutex_);
    // A file already in error gets no request, and its error is left in place for others to see.
    if (file_->Good()) {
        dismount_fs_ioctl request;
        file_->IOCTL(request);
        // Whatever the request left on the file is of no interest to anyone.
        file_->DiscardError();
    }
}

}  // namespace resizer

Common::Error BackupImageReader::Create(std::unique_ptr<ri_file> archive,
                                        std::unique_ptr<BackupImageReader>* reader) {
    // Cleared first, so the caller holds null after any failure.
    reader->reset();
    return resizer::Guard([&] {
        if (archive == nullptr) {
            throw resizer::Error(resizer::ERR_ReadError);
        }
        if (archive->Bad()) {
            // The error is copied before the file that holds it is deleted. ThrowFileError has to
            // leave by throwing, because archive is null from here on.
            const Common::Error error = archive->GetError();
            archive.reset();
            resizer::ThrowFileError(error, resizer::ERR_ReadError);
        }
        *reader = std::make_unique<resizer::BackupImageReaderImp>(std::move(archive));
    });
}

namespace resizer {

Common::Error BackupImageReaderImp::CheckArchive(volatile bool* cancel,
                                                ProgressFunction progress) {
    return Guard([&] {
        // The source borrows the reader's file, list and mutex for the length of the call. No lock
        // is taken here; the mutex is handed over so that it can be held per access.
        CheckSource source;
        source.file = file_.get();
        source.list = this;
        source.block_size = block_size;
        source.data_end = DataEnd();
        source.file_lock = &mutex_;
        CheckImages(source, cancel, progress);
    });
}

Common::Error BackupImageReaderImp::ClonePoints(CloneTarget* target, const unsigned* points,
                                               unsigned count, volatile bool* cancel,
                                               ProgressFunction progress) {
    // A missing target is answered directly as a returned error, as this method has no Guard of
    // its own and leaves the rest to ClonePointsGuarded.
    if (target == nullptr) {
        return Error(ERR_WriteError);
    }
    CloneSource source;
    source.file = file_.get();
    source.list = this;
    source.data_end = DataEnd();
    source.file_lock = &mutex_;
    return ClonePointsGuarded(source, *target, points, count, cancel, progress);
}

}  // namespace resizer
