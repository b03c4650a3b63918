// posix_dir: creating, renaming and removing items, links, device nodes, owners
// and modes.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>

#include "file/unix/file_name_encoding.h"
#include "file/unix/link_safe.h"
#include "file/unix/posix_dir.h"
#include "file/unix/posix_error.h"

namespace {

constexpr mode_t kDefaultFileMode = 0644;
constexpr mode_t kDefaultDirMode = 0755;

}  // namespace

posix_file* posix_dir::Create(const file_char_t* name, bool, const file_access_internals* access) {
    std::string path;
    if (!GetPath(path, name)) {
        SetError(LINE_TAG, FILE_CREATE_ERROR);
        return nullptr;
    }
    const int mode = access != nullptr ? static_cast<int>(access->unix_mode) : kDefaultFileMode;
    // Never through a symbolic link at the final name: a restore would write
    // wherever the link points.
    posix_file* file = Open(path, O_RDWR | O_CREAT | O_TRUNC | O_NOFOLLOW, mode);
    if (file == nullptr && CurrentError().Code() == FILE_OPEN_ERROR) {
        file_error error(LINE_TAG, FILE_CREATE_ERROR);
        error.AddSuberror(CurrentError().Suberror());
        SetError(error);
    }
    return file;
}

void posix_dir::Remove(const file_char_t* name) {
    std::string path;
    if (!GetPath(path, name)) {
        SetError(LINE_TAG, FILE_REMOVE_ERROR);
    } else if (::unlink(path.c_str()) != 0) {
        SetError(posix_file::ConvertErrorCode(LINE_TAG, FILE_REMOVE_ERROR));
    }
}

void posix_dir::Rename(const file_char_t* from, const file_char_t* to) {
    std::string from_path;
    std::string to_path;
    if (!GetPath(from_path, from) || !GetPath(to_path, to)) {
        SetError(LINE_TAG, FILE_RENAME_ERROR);
    } else if (::rename(from_path.c_str(), to_path.c_str()) != 0) {
        SetError(posix_file::ConvertErrorCode(LINE_TAG, FILE_RENAME_ERROR));
    }
}

void posix_dir::CreateDir(const file_char_t* name, const file_access_internals* access) {
    std::string path;
    const mode_t mode = access != nullptr ? access->unix_mode : kDefaultDirMode;
    if (!GetPath(path, name)) {
        SetError(LINE_TAG, FILE_CREATE_ERROR);
    } else if (::mkdir(path.c_str(), mode) != 0) {
        SetError(posix_file::ConvertErrorCode(LINE_TAG, FILE_CREATE_ERROR));
    }
}

void posix_dir::RemoveDir(const file_char_t* name) {
    std::string path;
    if (!GetPath(path, name)) {
        SetError(LINE_TAG, FILE_REMOVE_ERROR);
    } else if (::rmdir(path.c_str()) != 0) {
        SetError(posix_file::ConvertErrorCode(LINE_TAG, FILE_REMOVE_ERROR));
    }
}

void posix_dir::SetUnixOwner(const file_char_t* name, unsigned uid, unsigned gid) {
    std::string path;
    if (!GetPath(path, name)) {
        SetError(LINE_TAG, FILE_OPEN_ERROR);
    } else if (::lchown(path.c_str(), uid, gid) != 0) {
        SetError(posix_file::ConvertErrorCode(LINE_TAG, FILE_ACCESS_DENIED));
    }
}

void posix_dir::SetUnixPermissions(const file_char_t* name, unsigned mode) {
    std::string path;
    if (!GetPath(path, name)) {
        SetError(LINE_TAG, FILE_OPEN_ERROR);
    } else if (_lchmod(path.c_str(), mode) != 0) {
        SetError(posix_file::ConvertErrorCode(LINE_TAG, FILE_ACCESS_DENIED));
    }
}

void posix_dir::CreateDeviceNode(const file_char_t* name, file_type type, unsigned mode,
                                 unsigned major, unsigned minor) {
    mode_t type_bits = 0;
    switch (type) {
        case FILE_TYPE_REGULAR:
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
    std::string path;
    if (!GetPath(path, name)) {
        SetError(LINE_TAG, FILE_CREATE_ERROR);
        return;
    }
    // makedev keeps majors and minors above 255 (the values below 256 are the
    // same as in the old 8-bit form).
    const mode_t node_mode = (static_cast<mode_t>(mode) & ~static_cast<mode_t>(S_IFMT)) | type_bits;
    if (::mknod(path.c_str(), node_mode, makedev(major, minor)) != 0) {
        SetError(posix_file::ConvertErrorCode(LINE_TAG, FILE_CREATE_ERROR));
    }
}

void posix_dir::CreateHardLink(const file_char_t* name, const file_char_t* existing) {
    std::string link_path;
    std::string existing_path;
    if (!GetPath(link_path, name) || !GetPath(existing_path, existing)) {
        SetError(LINE_TAG, FILE_CREATE_ERROR);
    } else if (::link(existing_path.c_str(), link_path.c_str()) != 0) {
        SetError(posix_file::ConvertErrorCode(LINE_TAG, FILE_CREATE_ERROR));
    }
}

void posix_dir::CreateSymLink(const file_char_t* name, const file_char_t* target, file_type,
                              const file_access_internals*) {
    std::string path;
    const auto native_target = FileNameToNative(target);
    if (native_target == nullptr || !GetPath(path, name)) {
        SetError(LINE_TAG, FILE_CREATE_ERROR);
    } else if (::symlink(native_target.get(), path.c_str()) != 0) {
        SetError(posix_file::ConvertErrorCode(LINE_TAG, FILE_CREATE_ERROR));
    }
}
