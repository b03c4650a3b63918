// posix_dir: the control requests it answers, STME (times of an item, set on
// the item itself), GSYP (the device of the volume holding the directory),
// SYFS (the volume written to the medium) and FSDR (a folder's entries written
// to the medium).
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>

#include "file/ioctl_requests.h"
#include "file/unix/file_name_encoding.h"
#include "file/unix/link_safe.h"
#include "file/unix/posix_dir.h"

void posix_dir::IOCTL(ioctl_argument& request) {
    switch (request.tag) {
        case set_time_ioctl::kTag:
            SetSystemTimes(request);
            return;
        case get_system_path_ioctl::kTag:
            GetSystemPath(request);
            return;
        case sync_volume_ioctl::kTag:
            SyncVolume(request);
            return;
        case sync_folder_ioctl::kTag:
            SyncFolder(request);
            return;
        case concurrent_backup_ioctl::kTag:
            // Clones share only the folder's handle, whose descriptor is
            // thread-safe; an identifier is a name.
            if (static_cast<concurrent_backup_ioctl&>(request).target ==
                dynamic_cast<const void*>(this)) {
                ClearError();
            } else {
                SetError(LINE_TAG, FILE_UNSUPPORTED);
            }
            return;
        default:
            rio_dir::IOCTL(request);
    }
}

void posix_dir::SetSystemTimes(ioctl_argument& request) {
    const auto& times = static_cast<const set_time_ioctl&>(request);
    const file_error before = CurrentError();
    posix_item item;
    if (!Locate(item, times.name)) {
        // Never fall back to the directory itself with an empty name.
        SetError(LINE_TAG, FILE_WRITE_ERROR);
        return;
    }
    SetError(before);  // success leaves the error as it was
    int folder = -1;
    if (!item.At(folder) ||
        _lutimesat(folder, item.name.c_str(), times.access_time, times.modification_time) != 0) {
        SetError(LINE_TAG, FILE_WRITE_ERROR);
    }
}

void posix_dir::GetSystemPath(ioctl_argument& request) {
    auto& answer = static_cast<get_system_path_ioctl&>(request);
    struct stat status;
    const int folder = handle_->Descriptor();
    if (folder >= 0 && ::fstat(folder, &status) == 0) {
        answer.device_major = major(status.st_dev);
        answer.device_minor = minor(status.st_dev);
        ClearError();
        return;
    }
    const std::string& path = handle_->Path();
    std::string probe = path == "/" ? path : path + '/';
    for (;;) {
        if (::stat(probe.c_str(), &status) == 0) {
            answer.device_major = major(status.st_dev);
            answer.device_minor = minor(status.st_dev);
            ClearError();
            return;
        }
        // A directory that does not exist (yet) lies on the volume of its
        // nearest existing ancestor.
        const int error = errno;
        if ((error != ENOENT && error != ENOTDIR) || probe.size() <= 2) {
            SetError(LINE_TAG, FILE_UNSUPPORTED);
            return;
        }
        const std::size_t cut = probe.rfind('/', probe.size() - 3);
        if (cut == std::string::npos) {
            SetError(LINE_TAG, FILE_UNSUPPORTED);
            return;
        }
        probe.resize(cut + 1);
    }
}

void posix_dir::SyncVolume(ioctl_argument& request) {
    auto& sync = static_cast<sync_volume_ioctl&>(request);
    std::lock_guard<std::mutex> lock(volume_lock_);
    // The held folder names the volume. Its descriptor only locates it
    // (syncfs refuses such a descriptor), so the folder itself is opened
    // through it, never through a path that could lead elsewhere by now. It
    // is opened once, at the first request: the kernel reports to a sync the
    // volume's write-back failures since the descriptor was opened, so a
    // caller that asks before it writes hears of every failure of its writes.
    if (volume_descriptor_ < 0) {
        const int held = handle_->Descriptor();
        volume_descriptor_ =
            held < 0 ? -1 : ::openat(held, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (volume_descriptor_ < 0) {
            SetError(posix_file::ConvertErrorCode(LINE_TAG, FILE_OPEN_ERROR));
            return;
        }
    }
    if (sync.query != 0) {
        struct stat status;
        if (::fstat(volume_descriptor_, &status) != 0) {
            SetError(posix_file::ConvertErrorCode(LINE_TAG, FILE_OPEN_ERROR));
            return;
        }
        sync.volume = static_cast<std::uint64_t>(status.st_dev);
        ClearError();
        return;
    }
    if (::syncfs(volume_descriptor_) != 0) {
        SetError(posix_file::ConvertErrorCode(LINE_TAG, FILE_WRITE_ERROR));
    } else {
        ClearError();
    }
}

void posix_dir::SyncFolder(ioctl_argument& request) {
    const auto& sync = static_cast<const sync_folder_ioctl&>(request);
    if (sync.query != 0) {
        ClearError();
        return;
    }
    // The folder is opened through the held descriptors, never through a
    // path, and a named one only as a real folder: a link put in its place is
    // not followed.
    int folder = -1;
    const char* name = ".";
    posix_item item;
    if (sync.name != nullptr) {
        if (!Locate(item, sync.name) || !FolderOf(item, folder, FILE_OPEN_ERROR)) {
            if (Good()) {
                SetError(LINE_TAG, FILE_OPEN_ERROR);
            }
            return;
        }
        name = item.name.c_str();
    } else {
        folder = handle_->Descriptor();
    }
    const int descriptor =
        folder < 0 ? -1
                   : ::openat(folder, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (descriptor < 0) {
        SetError(posix_file::ConvertErrorCode(LINE_TAG, FILE_OPEN_ERROR));
        return;
    }
    if (::fsync(descriptor) != 0) {
        SetError(posix_file::ConvertErrorCode(LINE_TAG, FILE_WRITE_ERROR));
    } else {
        ClearError();
    }
    ::close(descriptor);
}
