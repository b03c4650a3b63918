// posix_dir: creating, renaming and removing items, links, device nodes, owners
// and modes; each relative to the folder that holds the item.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "file/unix/file_name_encoding.h"
#include "file/unix/link_safe.h"
#include "file/unix/posix_dir.h"
#include "file/unix/posix_error.h"

namespace {

// Changes what the tree holds, with one system call for each change, made relative to the held
// folder. The methods share one pattern: Locate resolves the name and clears the error, FolderOf
// gets the folder's descriptor, the call runs, and a failure is converted from errno. The chained
// conditions keep this order and stop at the first failure; FolderOf has then already set the
// error, so nothing is added. On success the error stays as Locate left it, clear.
constexpr mode_t kDefaultFileMode = 0644;
// Both defaults are upper limits, since the process's umask ordinarily takes bits away: with umask
// 077 a folder gets 0700 and a file 0600.
constexpr mode_t kDefaultDirMode = 0755;

}  // namespace

// A name that cannot be resolved is reported as a create failure, replacing the code Locate set.
posix_file* posix_dir::Create(const file_char_t* name, bool, const file_access_internals* access) {
    posix_item item;
    if (!Locate(item, name)) {
        SetError(LINE_TAG, FILE_CREATE_ERROR);
        return nullptr;
    }
    const int mode = access != nullptr ? static_cast<int>(access->unix_mode) : kDefaultFileMode;
    // Never through a symbolic link at the final name: a restore would write
    // wherever the link points. Exclusive: never into anything already there.
    const bool exclusive = access != nullptr && access->exclusive;
    // An exclusive create needs no O_TRUNC, as its file is always new. The mode applies only to a
    // file made by this call; an existing one is emptied but keeps its mode.
    posix_file* file =
        OpenItem(item, O_RDWR | O_CREAT | O_NOFOLLOW | (exclusive ? O_EXCL : O_TRUNC), mode);
    // Opening reports its general failures as FILE_OPEN_ERROR, and only that code is turned into a
    // create error, with the system's error kept beneath it. A link at the final name takes this
    // way; specific codes such as FILE_ALREADY_EXIST pass unchanged.
    if (file == nullptr && CurrentError().Code() == FILE_OPEN_ERROR) {
        file_error error(LINE_TAG, FILE_CREATE_ERROR);
        error.AddSuberror(CurrentError().Suberror());
        SetError(error);
    }
    return file;
}

// Removes one name and not a folder; a symbolic link goes itself while its target stays.
void posix_dir::Remove(const file_char_t* name) {
    posix_item item;
    int folder = -1;
    if (!Locate(item, name)) {
        SetError(LINE_TAG, FILE_REMOVE_ERROR);
    } else if (FolderOf(item, folder, FILE_REMOVE_ERROR) &&
               ::unlinkat(folder, item.name.c_str(), 0) != 0) {
        SetError(posix_file::ConvertErrorCode(LINE_TAG, FILE_REMOVE_ERROR));
    }
}

void posix_dir::Rename(const file_char_t* from, const file_char_t* to) {
    RenameWith(from, to, 0);
}

void posix_dir::RenameNoReplace(const file_char_t* from, const file_char_t* to) {
    RenameWith(from, to, RENAME_NOREPLACE);
}

void posix_dir::RenameExchange(const file_char_t* first, const file_char_t* second) {
    // Locating the names clears older errors, so the check below concerns this exchange alone.
    RenameWith(first, second, RENAME_EXCHANGE);
    // A file system that cannot swap says EINVAL: the caller's other way.
    if (Bad()) {
        const file_error error = CurrentError();
        // The code field is an errno only when the suberror comes from the platform, so that is
        // tested first. Other failures, such as a missing item, stay as they were set.
        if (error.Suberror().Code() == Common::kPlatformErrorCode &&
            error.Suberror().GetNumberField("code") == EINVAL) {
            file_error unsupported(LINE_TAG, FILE_UNSUPPORTED);
            unsupported.AddSuberror(error.Suberror());
            SetError(unsupported);
        }
    }
}

// With flags 0 an existing destination file is replaced in one step; with RENAME_NOREPLACE it
// makes the call fail. Both names are resolved before either folder's descriptor is asked for, so
// a bad second name moves nothing.
void posix_dir::RenameWith(const file_char_t* from, const file_char_t* to, unsigned flags) {
    posix_item from_item;
    posix_item to_item;
    int from_folder = -1;
    int to_folder = -1;
    if (!Locate(from_item, from) || !Locate(to_item, to)) {
        SetError(LINE_TAG, FILE_RENAME_ERROR);
    } else if (FolderOf(from_item, from_folder, FILE_RENAME_ERROR) &&
               FolderOf(to_item, to_folder, FILE_RENAME_ERROR) &&
               ::renameat2(from_folder, from_item.name.c_str(), to_folder, to_item.name.c_str(),
                           flags) != 0) {
        SetError(posix_file::ConvertErrorCode(LINE_TAG, FILE_RENAME_ERROR));
    }
}

// Makes the last component only: the holding folder must exist, and any item already under the
// name, even a link, is a failure.
void posix_dir::CreateDir(const file_char_t* name, const file_access_internals* access) {
    posix_item item;
    int folder = -1;
    const mode_t mode = access != nullptr ? access->unix_mode : kDefaultDirMode;
    if (!Locate(item, name)) {
        SetError(LINE_TAG, FILE_CREATE_ERROR);
    } else if (FolderOf(item, folder, FILE_CREATE_ERROR) &&
               ::mkdirat(folder, item.name.c_str(), mode) != 0) {
        SetError(posix_file::ConvertErrorCode(LINE_TAG, FILE_CREATE_ERROR));
    }
}

// The folder must be empty. A name that folds to a held folder arrives here as ".", which the
// system refuses to remove.
void posix_dir::RemoveDir(const file_char_t* name) {
    posix_item item;
    int folder = -1;
    if (!Locate(item, name)) {
        SetError(LINE_TAG, FILE_REMOVE_ERROR);
    } else if (FolderOf(item, folder, FILE_REMOVE_ERROR) &&
               ::unlinkat(folder, item.name.c_str(), AT_REMOVEDIR) != 0) {
        SetError(posix_file::ConvertErrorCode(LINE_TAG, FILE_REMOVE_ERROR));
    }
}

// Changing the owner can clear the set-user-ID and set-group-ID bits, so a caller that wants them
// sets the permissions afterwards. An id with all bits set leaves that id as it is.
void posix_dir::SetUnixOwner(const file_char_t* name, unsigned uid, unsigned gid) {
    posix_item item;
    int folder = -1;
    if (!Locate(item, name)) {
        SetError(LINE_TAG, FILE_OPEN_ERROR);
    } else if (FolderOf(item, folder, FILE_ACCESS_DENIED) &&
               ::fchownat(folder, item.name.c_str(), uid, gid, AT_SYMLINK_NOFOLLOW) != 0) {
        SetError(posix_file::ConvertErrorCode(LINE_TAG, FILE_ACCESS_DENIED));
    }
}

void posix_dir::SetUnixPermissions(const file_char_t* name, unsigned mode) {
    posix_item item;
    int folder = -1;
    if (!Locate(item, name)) {
        // An unresolved name gives FILE_OPEN_ERROR, while failures of the folder or of the change
        // itself start from FILE_ACCESS_DENIED.
        SetError(LINE_TAG, FILE_OPEN_ERROR);
    } else if (FolderOf(item, folder, FILE_ACCESS_DENIED) &&
               _lchmodat(folder, item.name.c_str(), mode) != 0) {
        SetError(posix_file::ConvertErrorCode(LINE_TAG, FILE_ACCESS_DENIED));
    }
}

// The type is settled before the name is looked at, so an unsupported one fails without touching
// the disk. The device numbers count only for character and block devices.
void posix_dir::CreateDeviceNode(const file_char_t* name, file_type type, unsigned mode,
                                 unsigned major, unsigned minor) {
    mode_t type_bits = 0;
    switch (type) {
        case FILE_TYPE_REGULAR:
            // This makes an empty regular file, without opening it.
            type_bits = S_IFREG;
            break;
        case FILE_TYPE_CHAR_DEVICE:
            type_bits = S_IFCHR;
            break;
        case FILE_TYPE_BLOCK_DEVICE:
            type_bits = S_IFBLK;
            break;
        case FILE_TYPE_FIFO:
            type_bits = S_IFIFO;
            break;
        case FILE_TYPE_SOCKET:
            type_bits = S_IFSOCK;
            break;
        default:
            SetError(LINE_TAG, FILE_CREATE_ERROR);
            return;
    }
    posix_item item;
    if (!Locate(item, name)) {
        SetError(LINE_TAG, FILE_CREATE_ERROR);
        return;
    }
    int folder = -1;
    if (!FolderOf(item, folder, FILE_CREATE_ERROR)) {
        return;
    }
    // makedev keeps majors and minors above 255 (the values below 256 are the
    // same as in the old 8-bit form).
    const mode_t node_mode = (static_cast<mode_t>(mode) & ~static_cast<mode_t>(S_IFMT)) | type_bits;
    // The type bits in the caller's mode are dropped in favour of those chosen above: 0100644 with
    // FILE_TYPE_FIFO becomes 0010644.
    if (::mknodat(folder, item.name.c_str(), node_mode, makedev(major, minor)) != 0) {
        SetError(posix_file::ConvertErrorCode(LINE_TAG, FILE_CREATE_ERROR));
    }
}

// The system call takes the existing item first, the reverse of this method. Without a follow
// flag, an existing symbolic link is itself linked and not its target. Both names must lie on one
// file system, and the new one must be free.
void posix_dir::CreateHardLink(const file_char_t* name, const file_char_t* existing) {
    posix_item link;
    posix_item target;
    int link_folder = -1;
    int target_folder = -1;
    if (!Locate(link, name) || !Locate(target, existing)) {
        SetError(LINE_TAG, FILE_CREATE_ERROR);
    } else if (FolderOf(link, link_folder, FILE_CREATE_ERROR) &&
               FolderOf(target, target_folder, FILE_CREATE_ERROR) &&
               ::linkat(target_folder, target.name.c_str(), link_folder, link.name.c_str(), 0) !=
                   0) {
        SetError(posix_file::ConvertErrorCode(LINE_TAG, FILE_CREATE_ERROR));
    }
}

void posix_dir::CreateSymLink(const file_char_t* name, const file_char_t* target, file_type,
                              const file_access_internals*) {
    posix_item item;
    int folder = -1;
    // Only converted, not resolved: the target need not exist, and a relative one is later read
    // from the folder holding the link, not from this directory.
    const auto native_target = FileNameToNative(target);
    if (native_target == nullptr || !Locate(item, name)) {
        SetError(LINE_TAG, FILE_CREATE_ERROR);
    } else if (FolderOf(item, folder, FILE_CREATE_ERROR) &&
               ::symlinkat(native_target.get(), folder, item.name.c_str()) != 0) {
        SetError(posix_file::ConvertErrorCode(LINE_TAG, FILE_CREATE_ERROR));
    }
}
