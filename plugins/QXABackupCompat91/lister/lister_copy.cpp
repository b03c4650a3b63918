// Copying entries of the lister's tree out to the local file system.
//
// Every item is created relative to a descriptor of its opened parent folder
// under a name that is one component, exclusively and without following a
// link; what is in the way (a file, a link) is removed first, a folder is
// entered only when it really is one. So nothing an archive says can make the
// copy write outside its destination.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <string>

#include "file/file_error.h"
#include "file/safe_name.h"
#include "platform/agent/last_error.h"
#include "plugins/QXABackupCompat91/errors/dravlin_error_message.h"
#include "plugins/QXABackupCompat91/errors/utf8_text.h"
#include "plugins/QXABackupCompat91/lister/lister_data.h"
#include "plugins/QXABackupCompat91/lister/no_follow_fs.h"

namespace QXA::Jqr91 {

// One name in an opened folder, and the path it stands for (for messages
// and the hard-link map).
struct QXABackupLister::Place {
    // Each Place has a descriptor of its own; copyContentsInto duplicates its folder for every
    // entry. Items are created through folder and name, so renaming a parent midway does not
    // redirect them.
    UniqueFd folder;
    std::string name;
    std::string path;
};

namespace {

constexpr std::size_t kCopyBufferBytes = 8192;
// These modes apply at creation and are narrowed by the umask; applyMetadataAt sets the archive's
// bits afterwards when they are known.
constexpr mode_t kFolderMode = 0755;
constexpr mode_t kFileMode = 0644;

// The folder of destination opened without following links, and its last
// component; the errno when that fails.
int OpenPlaceOf(const std::string& destination, UniqueFd& folder, std::string& name) {
    std::string parent;
    if (!SplitLastComponent(destination, parent, name))
        return EINVAL;
    // With false a missing parent is a failure; copyDirectory passes true to have missing folders
    // made.
    return OpenFolderNoFollow(parent, false, 0, folder);
}

// Writes all of data; false with errno on a failure.
bool WriteAll(int fd, const char* data, std::size_t size) {
    // write may take only part of the data: if 5000 of 8192 bytes go out, the next turn starts
    // 5000 further on with 3192 left. An interrupted call wrote nothing and is repeated.
    while (size > 0) {
        const ssize_t put = ::write(fd, data, size);
        if (put < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        if (put == 0) {
            // A return of 0 sets no errno, so one is supplied for the caller's strerror; looping
            // on instead might never end.
            errno = ENOSPC;
            return false;
        }
        data += put;
        size -= static_cast<std::size_t>(put);
    }
    return true;
}

// The entry's name when it is one safe path component; empty otherwise.
std::string SafeNameOf(i_dir::iterator* entry) {
    const file_char_t* name = entry->FileName();
    if (!IsSafeFileNameComponent(name))
        return std::string();
    std::string narrow = toUTF8(utf16FromPointer(name));
    // The name is checked again after conversion because the UTF-8 form is what reaches the file
    // system. The explicit length 2 keeps the NUL in the searched set; without it the string would
    // end at the slash.
    if (narrow.empty() || narrow == "." || narrow == ".." ||
        narrow.find_first_of(std::string("/\0", 2)) != std::string::npos)
        return std::string();
    return narrow;
}

// A time of the archive (milliseconds) for the file system; 0, not known,
// leaves the item's own.
struct timespec TimeOf(file_time_t ms) {
    struct timespec time {};
    // UTIME_OMIT makes the time calls leave that time alone, where a zeroed timespec would set it
    // to 1970. A known time is split: 1500 ms gives 1 s and 500000000 ns.
    if (ms <= 0) {
        time.tv_nsec = UTIME_OMIT;
        return time;
    }
    time.tv_sec = static_cast<time_t>(ms / 1000);
    time.tv_nsec = static_cast<long>(ms % 1000) * 1000000L;
    return time;
}

mode_t NodeMode(file_type type) {
    switch (type) {
        case FILE_TYPE_CHAR_DEVICE:
            return S_IFCHR;
        case FILE_TYPE_BLOCK_DEVICE:
            return S_IFBLK;
        case FILE_TYPE_FIFO:
            return S_IFIFO;
        // copyItemAt calls this for four special kinds only, so what remains here is the socket.
        default:
            return S_IFSOCK;
    }
}

}  // namespace

// Copies the data of one entry into a parent folder that must already exist. Owner, mode and times
// are not set here; applyFileMetadata does that as a separate call.
int QXABackupLister::copyFile(OpenDirHandle* handle, const std::string& destination) {
    QXA_TRACE_CALL(
        "int QXA::Jqr91::QXABackupLister::copyFile(QXA::Jqr91::QXABackupLister::OpenDirHandle*, "
        "const std::string&)");
    if (handle == nullptr || handle->entry == nullptr || handle->dir == nullptr)
        return -6;
    Place place;
    place.path = destination;
    if (const int failed = OpenPlaceOf(destination, place.folder, place.name); failed != 0) {
        QXL::setErrorMessage("Unable to open destination file %s", destination.c_str());
        QXA_LOGGER("copyFile").put("[QXABackupLister::copyFile] %s. %s", QXL::getErrorMessage(),
                                   std::strerror(failed));
        return 405;
    }
    UniqueFd written;
    return copyFileAt(handle, place, written);
}

int QXABackupLister::copyFileAt(OpenDirHandle* handle, const Place& place, UniqueFd& written) {
    const auto log = QXA_LOGGER(
        "int QXA::Jqr91::QXABackupLister::copyFile(QXA::Jqr91::QXABackupLister::OpenDirHandle*, "
        "const std::string&)");
    // The source is opened before the destination is cleared, so an entry that cannot be opened
    // leaves whatever stands at the destination in place.
    std::unique_ptr<ri_file> source(handle->dir->OpenI(handle->entry, false));
    if (source == nullptr) {
        Common::Error why = handle->dir->GetError();
        if (why.Code() == 0)
            why = Common::Error(LINE_TAG, FILE_OPEN_ERROR);
        (void)setDravlinErrorMessage(("Unable to open source file " + place.path).c_str(), why);
        log.put(1, "[QXABackupLister::copyFile] %s", QXL::getErrorMessage());
        return 405;
    }
    int opened_errno = ClearForItem(place.folder.get(), place.name);
    if (opened_errno == 0) {
        // O_EXCL makes the call fail if something has appeared under the name since ClearForItem,
        // rather than open it. The descriptor goes back through written so that copyItemAt can set
        // metadata on this very file.
        written = UniqueFd(::openat(place.folder.get(), place.name.c_str(),
                                    O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, kFileMode));
        if (!written.valid())
            opened_errno = errno;
    }
    if (opened_errno != 0) {
        QXL::setErrorMessage("Unable to open destination file %s", place.path.c_str());
        log.put("[QXABackupLister::copyFile] %s. %s", QXL::getErrorMessage(), std::strerror(opened_errno));
        return 405;
    }
    // left counts down from the claimed size. For 10000 bytes the first full read takes 8192 and
    // the next at most 1808, even if more arrives. A size of 0 skips the loop and gives an empty
    // file.
    file_off_t left = handle->entry->Size();
    std::unique_ptr<char[]> buffer(new char[kCopyBufferBytes]);
    while (left > 0) {
        unsigned got = 0;
        source->Read(buffer.get(), static_cast<unsigned>(kCopyBufferBytes), got);
        if (got == 0)
            break;
        // What arrives beyond the size the archive claims is not taken.
        const std::size_t take = static_cast<std::size_t>(std::min<file_off_t>(got, left));
        if (!WriteAll(written.get(), buffer.get(), take)) {
            // errno is saved first because building and logging the message may change it. The
            // break leaves left above 0, which turns into 407 below.
            const int write_errno = errno;
            QXL::setErrorMessage("Unable to write to file: %s", place.path.c_str());
            log.put("[QXABackupLister::copyFile] %s. %s", QXL::getErrorMessage(),
                    std::strerror(write_errno));
            break;
        }
        left -= static_cast<file_off_t>(take);
    }
    source->DiscardError();
    // Data that ends early, a read error and a failed write all arrive here with left above 0. The
    // partial file stays at the destination.
    if (left != 0) {
        log.put("[QXABackupLister::copyFile] Failed, fsize=%lld", static_cast<long long>(left));
        return 407;
    }
    return 0;
}

// Unlike copyFile, this also takes folders, links and device nodes, and applies metadata. The
// parent of destination must exist.
int QXABackupLister::copyDirectoryItem(OpenDirHandle* handle, const std::string& destination) {
    QXA_TRACE_CALL(
        "int QXA::Jqr91::QXABackupLister::copyDirectoryItem(QXA::Jqr91::QXABackupLister::"
        "OpenDirHandle*, const std::string&)");
    if (handle == nullptr || handle->entry == nullptr || handle->dir == nullptr)
        return -6;
    Place place;
    place.path = destination;
    if (const int failed = OpenPlaceOf(destination, place.folder, place.name); failed != 0) {
        QXL::setErrorMessage("Unable to open parent directory for %s", destination.c_str());
        QXA_LOGGER("copyDirectoryItem")
            .put(1, "[QXABackupLister::copyDirectoryItem] %s. %s", QXL::getErrorMessage(),
                 std::strerror(failed));
        return 405;
    }
    return copyItemAt(handle, place);
}

// Shared by copyDirectoryItem and copyContentsInto. A folder goes through copyContentsInto and
// back here for each child, so stack use and open descriptors grow with nesting depth. Besides 0,
// results can be negative, 405 to 409, or an errno from making a folder.
int QXABackupLister::copyItemAt(OpenDirHandle* handle, const Place& place) {
    const auto log = QXA_LOGGER(
        "int QXA::Jqr91::QXABackupLister::copyDirectoryItem(QXA::Jqr91::QXABackupLister::"
        "OpenDirHandle*, const std::string&)");
    i_dir::iterator* entry = handle->entry;
    const file_type type = entry->FileType();
    const std::uint64_t inode = static_cast<std::uint64_t>(entry->InodeId());
    // Inode 0 is unknown: such entries are never taken for one another.
    const bool linked = entry->HardLinkCount() > 1 && inode != 0 && !IsFolderType(type);
    // Later names of an inode become hard links to its first copy, with no data read and no
    // metadata set, since they share both. If the link cannot be made, that failure is returned;
    // the data is not copied instead.
    if (linked) {
        const auto found = hard_links.find(inode);
        if (found != hard_links.end())
            return linkToFirstCopy(found->second, place);
    }

    int result = 0;
    UniqueFd item;
    switch (type) {
        case FILE_TYPE_REGULAR:
            result = copyFileAt(handle, place, item);
            break;
        case FILE_TYPE_DIRECTORY: {
            // sub owns the opened folder and the iterator copyContentsInto gives it; both are
            // freed when this scope ends, early returns included.
            OpenDirHandle sub;
            sub.dir = handle->dir->OpenDir(entry);
            if (sub.dir == nullptr) {
                Common::Error why = handle->dir->GetError();
                if (why.Code() == 0)
                    why = Common::Error(LINE_TAG, FILE_OPEN_ERROR);
                (void)setDravlinErrorMessage(
                    ("Unable to open parent directory for " + place.path).c_str(), why);
                log.put(1, "[QXABackupLister::copyDirectoryItem] %s", QXL::getErrorMessage());
                return 405;
            }
            // item receives the new folder's descriptor. copyContentsInto only borrows it, and it
            // stays open for applyMetadataAt.
            if (const int made = MakeChildFolder(place.folder.get(), place.name, kFolderMode, item);
                made != 0) {
                log.put(1, "[QXABackupLister::copyDirectory] failed to create destination directory (%d) %s",
                        made, place.path.c_str());
                return made;
            }
            result = copyContentsInto(&sub, item.get(), place.path);
            break;
        }
        case FILE_TYPE_SYMLINK: {
            const std::string target = toUTF8(utf16FromPointer(entry->SymbolicLinkTarget()));
            if (target.empty()) {
                QXL::setErrorMessage("Unable to determine link target for %s", place.path.c_str());
                log.put(1, "[QXABackupLister::copyDirectoryItem] %s", QXL::getErrorMessage());
                return 409;
            }
            // The link is made, never followed: its target is only text here.
            if (ClearForItem(place.folder.get(), place.name) != 0 ||
                ::symlinkat(target.c_str(), place.folder.get(), place.name.c_str()) != 0)
                result = -1;
            break;
        }
        case FILE_TYPE_CHAR_DEVICE:
        case FILE_TYPE_BLOCK_DEVICE:
        case FILE_TYPE_FIFO:
        case FILE_TYPE_SOCKET: {
            // Something already under the name would make mknodat fail with EEXIST. The device
            // number matters for the two device kinds and is ignored for the others.
            int failed = ClearForItem(place.folder.get(), place.name);
            if (failed == 0 &&
                ::mknodat(place.folder.get(), place.name.c_str(), NodeMode(type) | 0644,
                          gnu_dev_makedev(entry->DeviceMajor(), entry->DeviceMinor())) != 0)
                failed = errno;
            if (failed != 0) {
                log.put(1, "[QXABackupLister::copyDirectoryItem] mknod failed %s", std::strerror(failed));
                result = -1;
            }
            break;
        }
        default:
            // Other kinds (and folder kinds other than a plain folder) are
            // passed over.
            return 0;
    }
    if (result != 0)
        return result;
    if (linked) {
        // Recorded only once the first copy is complete, with the file it is.
        struct stat made {};
        // If this lookup fails nothing is recorded, and the next name of the inode is copied in
        // full.
        if (::fstatat(place.folder.get(), place.name.c_str(), &made, AT_SYMLINK_NOFOLLOW) == 0)
            hard_links[inode] = LinkedCopy{place.path, made.st_dev, made.st_ino};
    }
    // Metadata comes after the contents: adding children changes a folder's modification time, and
    // a mode without write permission would stop an unprivileged copy from filling it. Links and
    // nodes have no descriptor in item and are reached by name.
    return applyMetadataAt(entry, place, item.get());
}

int QXABackupLister::linkToFirstCopy(const LinkedCopy& first, const Place& place) {
    // The first copy must still be the file this lister made there.
    UniqueFd folder;
    std::string name;
    if (OpenPlaceOf(first.path, folder, name) != 0)
        return -1;
    struct stat status {};
    // The recorded path alone proves nothing, as a later item may have replaced what was there.
    // Device and inode must both match the recorded copy.
    if (::fstatat(folder.get(), name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0 ||
        status.st_dev != first.device || status.st_ino != first.inode || S_ISDIR(status.st_mode))
        return -1;
    if (ClearForItem(place.folder.get(), place.name) != 0)
        return -1;
    // linkat fails if the name exists, hence the clearing before it. With flags 0 a first copy
    // that is itself a symbolic link is linked as such, not its target.
    return ::linkat(folder.get(), name.c_str(), place.folder.get(), place.name.c_str(), 0) == 0 ? 0 : -1;
}

// Copies what is inside handle->dir; the destination folder does not get the source folder's own
// metadata. No current entry is needed, as the walk starts afresh. Returns -6, a positive errno,
// or the result of the first item that failed.
int QXABackupLister::copyDirectory(OpenDirHandle* handle, const std::string& destination) {
    const auto log = QXA_LOGGER(
        "int QXA::Jqr91::QXABackupLister::copyDirectory(QXA::Jqr91::QXABackupLister::OpenDirHandle*, "
        "const std::string&)");
    QXA_TRACE_CALL(
        "int QXA::Jqr91::QXABackupLister::copyDirectory(QXA::Jqr91::QXABackupLister::OpenDirHandle*, "
        "const std::string&)");
    if (handle == nullptr || handle->dir == nullptr || destination.empty()) {
        log.put(1, "[QXABackupLister::copyDirectory] invalid params, dir=%p, dst=%s",
                static_cast<void*>(handle), destination.c_str());
        return -6;
    }
    // Made with its missing parents; a link on the way is never followed.
    UniqueFd folder;
    if (const int made = OpenFolderNoFollow(destination, true, kFolderMode, folder); made != 0) {
        log.put(1, "[QXABackupLister::copyDirectory] failed to create destination directory (%d) %s",
                made, destination.c_str());
        return made;
    }
    return copyContentsInto(handle, folder.get(), destination);
}

int QXABackupLister::copyContentsInto(OpenDirHandle* handle, int folder, const std::string& path) {
    const auto log = QXA_LOGGER(
        "int QXA::Jqr91::QXABackupLister::copyDirectory(QXA::Jqr91::QXABackupLister::OpenDirHandle*, "
        "const std::string&)");
    // The walk starts at the first entry wherever the handle stood before, and setEntry frees the
    // old iterator. copyItemAt works on handle->entry, so the iterator must not move until it
    // returns.
    handle->setEntry(handle->dir->GetIterator());
    if (handle->entry == nullptr) {
        handle->dir->DiscardError();
        return 0;
    }
    for (; handle->entry->Good(); handle->entry->Next()) {
        const std::string name = SafeNameOf(handle->entry);
        // A refused name ends the whole copy with -6 instead of being skipped; entries copied
        // before it remain.
        if (name.empty()) {
            const std::string shown = toUTF8(utf16FromPointer(handle->entry->FileName()));
            QXL::setErrorMessage("Refused the archive name \"%s\" in %s: not one path component",
                                 shown.c_str(), path.c_str());
            log.put(1, "[QXABackupLister::copyDirectory] %s", QXL::getErrorMessage());
            return -6;
        }
        Place place;
        // The caller keeps its own descriptor, so the Place gets a duplicate. Setting
        // close-on-exec in the same call leaves no moment in which a new process could inherit it.
        place.folder = UniqueFd(::fcntl(folder, F_DUPFD_CLOEXEC, 0));
        if (!place.folder.valid())
            return -1;
        place.name = name;
        // The root is emptied first to avoid a double slash: "/" and "b" give "/b", "/tmp/a" and
        // "b" give "/tmp/a/b".
        place.path = (path == "/" ? std::string() : path) + "/" + name;
        if (const int result = copyItemAt(handle, place); result != 0)
            return result;
    }
    return 0;
}

// Meant for an item that already exists, such as one made by copyFile. It passes no descriptor, so
// the item is reached by name. Each path returns 0, so the caller cannot tell whether anything was
// applied.
int QXABackupLister::applyFileMetadata(OpenDirHandle* handle, const std::string& destination) {
    QXA_TRACE_CALL(
        "int QXA::Jqr91::QXABackupLister::applyFileMetadata(QXA::Jqr91::QXABackupLister::"
        "OpenDirHandle*, const std::string&)");
    if (handle == nullptr || handle->entry == nullptr)
        return 0;
    Place place;
    place.path = destination;
    if (OpenPlaceOf(destination, place.folder, place.name) != 0)
        return 0;
    return applyMetadataAt(handle->entry, place, -1);
}

// Best effort: failed calls are ignored and the result is 0, so a copy without the privilege to
// change owners still succeeds. A descriptor reaches the item itself even if its name has changed;
// without one, the name in the opened folder is used.
int QXABackupLister::applyMetadataAt(i_dir::iterator* entry, const Place& place, int fd) {
    const bool link = entry->FileType() == FILE_TYPE_SYMLINK;
    const int at = place.folder.get();
    const char* name = place.name.c_str();
    // The owner before the mode: a change of owner clears the set-id bits.
    const uid_t uid = entry->OwnerID();
    const gid_t gid = entry->GroupID();
    if (fd >= 0)
        (void)::fchown(fd, uid, gid);
    else
        (void)::fchownat(at, name, uid, gid, AT_SYMLINK_NOFOLLOW);
    const unsigned permissions = entry->UnixPermissions();
    // Linux gives symbolic links no usable mode of their own. Unknown permissions leave the mode
    // from creation; known ones keep 12 bits, set-id and sticky included.
    if (!link && permissions != kFileValueNotKnown) {
        const mode_t mode = static_cast<mode_t>(permissions & 07777u);
        if (fd >= 0)
            (void)::fchmod(fd, mode);
        else if (::fchmodat(at, name, mode, AT_SYMLINK_NOFOLLOW) != 0 && errno == ENOTSUP)
            (void)::fchmodat(at, name, mode, 0);  // not a link: checked above
    }
    // The archive keeps modification times but not always access times: a
    // missing access time must not cost the copy its modification time.
    const file_time_t modified = entry->ModificationTime();
    const file_time_t accessed = entry->AccessTime();
    // Without a modification time neither time is set, even if the access time is known. The array
    // order, access then modification, is fixed by futimens and utimensat.
    if (modified > 0) {
        struct timespec times[2] = {TimeOf(accessed), TimeOf(modified)};
        if (fd >= 0)
            (void)::futimens(fd, times);
        else
            (void)::utimensat(at, name, times, AT_SYMLINK_NOFOLLOW);
    }
    return 0;
}

}  // namespace QXA::Jqr91
