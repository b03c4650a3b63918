/*
 * Creates, closes, removes and renames volume files in a directory that the wrapper owns. Create
 * settles the size bounds, has DoCreate open the file, and wraps it in an optional speed limiter
 * and then a size limiter. The caller must hand that outermost object back to Close, which asks it
 * whether the split size was reached and then deletes it. Variants plug in through the virtual
 * DoCreate, FreeSpace and GetSectorSize. The factories at the end pick the variant first and set
 * the split size afterwards, because its rounding depends on the variant's sector size.
 */
#include "backup/file_space.h"

#include <algorithm>
#include <new>
#include <utility>

#include "backup/write_limiters.h"
#include "file/ioctl_requests.h"

namespace backupmedia {

namespace {

// Needs a power of two: 1000 with sector 512 gives 512, and sector 1 changes nothing. The cast
// comes before the complement so that the mask is as wide as the offset; a 32-bit mask would clear
// the upper half of large values.
file_off_t AlignDown(file_off_t value, unsigned sector) {
    return value & ~static_cast<file_off_t>(sector - 1);
}

}  // namespace

void ExtendedFileSpace::FormatDisk() {
    SetError(LINE_TAG, FILE_UNSUPPORTED);
}

// The outcome is returned and the sticky error stays untouched, so a caller can take
// FILE_UNSUPPORTED as "cannot tell" and carry on.
Common::Error ExtendedFileSpace::Probe(const file_char_t*, volume_probe* out) {
    *out = volume_probe();
    return Common::Error(LINE_TAG, FILE_UNSUPPORTED);
}

Common::Error ExtendedFileSpace::ListNames(std::vector<std::u16string>* names) {
    names->clear();
    return Common::Error(LINE_TAG, FILE_UNSUPPORTED);
}

Common::Error FileSpaceWrapper::ListNames(std::vector<std::u16string>* names) {
    if (readable_view_ == nullptr) {
        return ExtendedFileSpace::ListNames(names);
    }
    // The qualification is needed: inside this method a plain ListNames would find the member
    // functions, not the free function.
    return backupmedia::ListNames(*readable_view_, names);
}

Common::Error FileSpaceWrapper::Probe(const file_char_t* name, volume_probe* out) {
    if (readable_view_ == nullptr) {
        return ExtendedFileSpace::Probe(name, out);
    }
    return ProbeVolumeName(*readable_view_, name, out);
}

FileSpaceWrapper::FileSpaceWrapper(o_dir* dir) : dir_(dir), clock_(&MonotonicClock()) {}

FileSpaceWrapper::~FileSpaceWrapper() = default;

void FileSpaceWrapper::Eject() {
    dismount_fs_ioctl request;
    dir_->IOCTL(request);
    // A directory that cannot dismount must not leave an error behind for the next operation to
    // report.
    dir_->DiscardError();
}

o_file* FileSpaceWrapper::Create(const file_char_t* name, file_off_t minSize, file_off_t maxSize) {
    const unsigned sector = GetSectorSize();
    minSize = std::max<file_off_t>(minSize, 0);
    // Rounds the minimum up to whole sectors, 1000 becoming 1024 with sector 512. Capping it first
    // keeps the sum at or below kNoLimit, so the addition cannot overflow.
    minSize = AlignDown(std::min(minSize, volume::kNoLimit - sector + 1) + sector - 1, sector);
    if (maxSize < minSize) {
        SetError(LINE_TAG, FILE_CREATE_ERROR);
        return nullptr;
    }
    file_off_t free = FreeSpace();
    if (Bad()) {
        return nullptr;
    }
    free = AlignDown(free, sector);
    // Size and space are checked before DoCreate, so a refusal here leaves no file in the
    // directory.
    if (free < minSize) {
        SetError(LINE_TAG, FILE_DISK_FULL);
        return nullptr;
    }
    std::unique_ptr<o_file> file(DoCreate(name));
    if (!file) {
        return nullptr;
    }
    // A speed from -99 to -1 is a percentage, so -30 passes 30 to the limiter; a positive value is
    // an absolute speed. Zero and anything below -99 add no speed limiter.
    if (write_speed_ >= -99 && write_speed_ <= -1) {
        file.reset(new (std::nothrow) PercentSpeedLimitator(
            std::move(file), static_cast<unsigned>(-write_speed_), *clock_));
    } else if (write_speed_ > 0) {
        file.reset(new (std::nothrow)
                       AbsoluteSpeedLimitator(std::move(file), write_speed_, sector, *clock_));
    }
    // Covers both limiters: when the allocation fails, reset deletes the file and leaves null.
    if (!file) {
        SetError(LINE_TAG, FILE_OUT_OF_MEMORY);
        return nullptr;
    }
    // A split size below the minimum gives way to the minimum. The flag separates the two ways to
    // end: split 100 with 500 free limits at 100 with true, while split 100 with 40 free limits at
    // 40 with false, as the medium runs out first.
    const file_off_t limit = std::max(split_size_, minSize);
    auto* limited = limit < free ? new (std::nothrow) SizeLimitator(std::move(file), limit, true)
                                 : new (std::nothrow) SizeLimitator(std::move(file), free, false);
    if (limited == nullptr) {
        SetError(LINE_TAG, FILE_OUT_OF_MEMORY);
        return nullptr;
    }
    created_ = limited;
    return limited;
}

bool FileSpaceWrapper::Close(o_file* file) {
    if (file == nullptr) {
        return false;
    }
    // The limiter must be asked before the delete. A file other than the one created last yields
    // false.
    const bool full = file == created_ && created_->LimitExceeded();
    if (file == created_) {
        created_ = nullptr;
    }
    delete file;
    return full;
}

void FileSpaceWrapper::Remove(const file_char_t* name) {
    dir_->Remove(name);
    SetError(dir_->GetError());
}

void FileSpaceWrapper::Rename(const file_char_t* from, const file_char_t* to) {
    dir_->Rename(from, to);
    SetError(dir_->GetError());
}

file_off_t FileSpaceWrapper::MaxFileSize(const file_char_t*, bool last) {
    // Only the last volume has to fit as a whole; an earlier one may end anywhere, since the
    // stream continues in the next.
    if (!last) {
        return volume::kNoLimit;
    }
    const file_off_t free = FreeSpace();
    if (Bad()) {
        return 0;
    }
    if (free == volume::kNoLimit) {
        return volume::kNoLimit;
    }
    return std::min(split_size_, AlignDown(free, GetSectorSize()));
}

void FileSpaceWrapper::IOCTL(ioctl_argument& request) {
    // The new values apply from the next Create on; a volume already open keeps the size limit it
    // was made with.
    if (request.tag == set_split_ioctl::kTag) {
        auto& split = static_cast<set_split_ioctl&>(request);
        SetSplitSize(split.volume_size);
        SetWriteSpeed(split.write_speed);
        ClearError();
        return;
    }
    dir_->IOCTL(request);
    SetError(dir_->GetError());
}

void FileSpaceWrapper::SetSplitSize(std::int64_t size) {
    split_size_ = AlignDown(size, GetSectorSize());
}

o_file* FileSpaceWrapper::DoCreate(const file_char_t* name) {
    // Where names are checked, nothing already there is ever written into:
    // a name taken after the check fails the create.
    file_access_internals exclusive;
    exclusive.unix_mode = 0644;
    exclusive.exclusive = true;
    o_file* file = dir_->Create(name, false, readable_view_ != nullptr ? &exclusive : nullptr);
    SetError(dir_->GetError());
    // Gives a null file an error even when the directory reported none, so callers can rely on the
    // error being set.
    if (file == nullptr && Good()) {
        SetError(LINE_TAG, FILE_CREATE_ERROR);
    }
    return file;
}

file_off_t FileSpaceWrapper::FreeSpace() {
    // Create and MaxFileSize test Bad right after this call, so an error from an earlier operation
    // must not survive it.
    ClearError();
    return volume::kNoLimit;
}

FileSpaceWrapperWithReserve::FileSpaceWrapperWithReserve(rio_dir* dir)
    : FileSpaceWrapper(dir), readable_(dir) {
    SetReadableView(dir);
}

file_off_t FileSpaceWrapperWithReserve::FreeSpace() {
    file_off_t total = 0;
    file_off_t free = 0;
    file_off_t available = 0;
    readable_->GetDriveSize(total, free, available);
    SetError(readable_->GetError());
    if (Bad()) {
        return 0;
    }
    // kReserve is 524288 bytes: 600000 free leaves 75712 for the volume. Exactly the reserve gives
    // 0 without an error here.
    if (free - kReserve < 0) {
        SetError(LINE_TAG, FILE_DISK_FULL);
        return 0;
    }
    return free - kReserve;
}

template <class T>
T* FileSpaceWrapperNoCache<T>::Create(Directory* dir, bool noCache) {
    if (dir == nullptr) {
        return nullptr;
    }
    if (noCache) {
        nocache_dir_ioctl request;
        dir->IOCTL(request);
        // An answer without an error may still carry no view; both conditions must hold, otherwise
        // the buffered T below is used.
        if (dir->Good() && request.dir != nullptr) {
            T* wrapper = new (std::nothrow) FileSpaceWrapperNoCache(dir, request.dir);
            // The constructor has not run when the allocation fails, so dir has no owner yet and
            // is deleted here.
            if (wrapper == nullptr) {
                delete dir;
            }
            return wrapper;
        }
        dir->DiscardError();
    }
    T* wrapper = new (std::nothrow) T(dir);
    if (wrapper == nullptr) {
        delete dir;
    }
    return wrapper;
}

template <class T>
o_file* FileSpaceWrapperNoCache<T>::DoCreate(const file_char_t* name) {
    o_file* file = view_->CreateNoCache(name);
    // T is a dependent base, so its members are found only through this->.
    this->SetError(view_->GetError());
    if (file == nullptr && this->Good()) {
        this->SetError(LINE_TAG, FILE_CREATE_ERROR);
    }
    return file;
}

// The member bodies are defined in this source file, so other files can link only against the
// variants instantiated here.
template class FileSpaceWrapperNoCache<FileSpaceWrapper>;
template class FileSpaceWrapperNoCache<FileSpaceWrapperWithReserve>;

namespace {

FileSpaceWrapper* NewFileSpaceWrapper(o_dir* dir, const MultiFileArchiveParameters& parameters) {
    FileSpaceWrapper* wrapper =
        FileSpaceWrapperNoCache<FileSpaceWrapper>::Create(dir, parameters.NoCache);
    if (wrapper != nullptr) {
        wrapper->SetSplitSize(parameters.SplitSize);
        wrapper->SetWriteSpeed(parameters.WriteSpeed);
    }
    return wrapper;
}

}  // namespace

ExtendedFileSpace* CreateFileSpaceWrapper(o_dir* dir,
                                          const MultiFileArchiveParameters& parameters) {
    return NewFileSpaceWrapper(dir, parameters);
}

ExtendedFileSpace* CreateFileSpaceWrapper(rio_dir* dir,
                                          const MultiFileArchiveParameters& parameters) {
    FileSpaceWrapper* wrapper = NewFileSpaceWrapper(dir, parameters);
    // On null the directory has already been deleted, so dir may be used only when a wrapper
    // exists to own it.
    if (wrapper != nullptr) {
        wrapper->SetReadableView(dir);
    }
    return wrapper;
}

ExtendedFileSpace* CreateFileSpaceWrapperWithReserve(rio_dir* dir, long long splitSize) {
    // Asks for the unbuffered view in every case. The readable view is already set by the
    // constructor of FileSpaceWrapperWithReserve, and the write speed stays at 0, unlimited.
    FileSpaceWrapper* wrapper =
        FileSpaceWrapperNoCache<FileSpaceWrapperWithReserve>::Create(dir, true);
    if (wrapper != nullptr) {
        wrapper->SetSplitSize(splitSize);
    }
    return wrapper;
}

}  // namespace backupmedia
