// posix_dir: paths, opening items and directories, listing, comparison.
#include "file/unix/posix_dir.h"

#include <fcntl.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <new>

#include "file/identifier.h"
#include "file/unix/file_name_encoding.h"
#include "file/unix/posix_dir_iterators.h"
#include "file/unix/posix_path.h"

posix_dir::posix_dir(const std::string& path) : path_(path) {}

posix_dir::~posix_dir() {
    if (watch_ != nullptr) {
        EnableNotification(nullptr);
    }
}

bool posix_dir::GetPath(std::string& out, const file_char_t* name) {
    ClearError();
    const auto native = FileNameToNative(name);
    if (native == nullptr) {
        SetError(LINE_TAG, FILE_OUT_OF_MEMORY);
        return false;
    }
    out = path_;
    GetPosixPath(out, native.get());
    return true;
}

bool posix_dir::GetPath(std::string& out, i_dir::iterator* item) {
    ClearError();
    auto* listed = dynamic_cast<stat_iterator*>(item);
    const char* native = listed != nullptr && listed->Good() ? listed->GetFileName() : nullptr;
    if (native == nullptr) {
        SetError(LINE_TAG, FILE_OPEN_ERROR);
        return false;
    }
    out = path_;
    GetPosixPath(out, native);
    return true;
}

bool posix_dir::GetPath(std::string& out, const file_identifier* item) {
    ClearError();
    const auto* identifier = dynamic_cast<const the_identifier*>(item);
    const char* native = identifier != nullptr ? identifier->Data() : nullptr;
    if (native == nullptr) {
        SetError(LINE_TAG, FILE_OPEN_ERROR);
        return false;
    }
    out = path_;
    GetPosixPath(out, native);
    return true;
}

std::string posix_dir::ItemPath(const char* native_name) const {
    std::string path = path_;
    if (path != "/") {
        path += '/';
    }
    path += native_name;
    return path;
}

posix_file* posix_dir::Open(const std::string& native_path, int flags, int mode) {
    const int descriptor = ::open(native_path.c_str(), flags | O_CLOEXEC, mode);
    if (descriptor < 0) {
        SetError(posix_file::ConvertErrorCode(LINE_TAG, FILE_OPEN_ERROR));
        return nullptr;
    }
    auto* file = new (std::nothrow) posix_file(descriptor);
    if (file == nullptr) {
        ::close(descriptor);
        SetError(LINE_TAG, FILE_OUT_OF_MEMORY);
    }
    return file;
}

posix_file* posix_dir::OpenRegularForReading(const std::string& native_path) {
    // Non-blocking, so that a FIFO swapped in does not wait for a writer; no
    // controlling terminal from a terminal device either.
    std::unique_ptr<posix_file> file(
        Open(native_path, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY, 0));
    if (file == nullptr) {
        return nullptr;
    }
    const int descriptor = file->Descriptor();
    struct stat status;
    if (::fstat(descriptor, &status) != 0) {
        SetError(posix_file::ConvertErrorCode(LINE_TAG, FILE_OPEN_ERROR));
        return nullptr;
    }
    if (!S_ISREG(status.st_mode)) {
        SetError(LINE_TAG, FILE_OPEN_ERROR);
        return nullptr;
    }
    const int flags = ::fcntl(descriptor, F_GETFL);
    if (flags < 0 || ::fcntl(descriptor, F_SETFL, flags & ~O_NONBLOCK) != 0) {
        SetError(posix_file::ConvertErrorCode(LINE_TAG, FILE_OPEN_ERROR));
        return nullptr;
    }
    return file.release();
}

posix_file* posix_dir::OpenExisting(const file_char_t* name, int flags) {
    std::string path;
    if (!GetPath(path, name)) {
        SetError(LINE_TAG, FILE_OPEN_ERROR);  // an unconvertible name opens nothing
        return nullptr;
    }
    return Open(path, flags, 0);
}

template <class Item>
posix_file* posix_dir::OpenExisting(Item item, int flags) {
    std::string path;
    return GetPath(path, item) ? Open(path, flags, 0) : nullptr;
}

posix_file* posix_dir::OpenI(const file_char_t* name, bool) {
    return OpenExisting(name, O_RDONLY);
}

posix_file* posix_dir::OpenI(i_dir::iterator* item, bool) {
    std::string path;
    return GetPath(path, item) ? OpenRegularForReading(path) : nullptr;
}

posix_file* posix_dir::OpenI(const file_identifier* item, bool) {
    std::string path;
    return GetPath(path, item) ? OpenRegularForReading(path) : nullptr;
}

posix_file* posix_dir::OpenO(const file_char_t* name, bool) {
    return OpenExisting(name, O_WRONLY);
}

posix_file* posix_dir::OpenO(i_dir::iterator* item, bool) {
    return OpenExisting(item, O_WRONLY);
}

posix_file* posix_dir::OpenO(const file_identifier* item, bool) {
    return OpenExisting(item, O_WRONLY);
}

posix_file* posix_dir::OpenIO(const file_char_t* name, bool) {
    return OpenExisting(name, O_RDWR);
}

posix_file* posix_dir::OpenIO(i_dir::iterator* item, bool) {
    return OpenExisting(item, O_RDWR);
}

posix_file* posix_dir::OpenIO(const file_identifier* item, bool) {
    return OpenExisting(item, O_RDWR);
}

rio_dir* posix_dir::OpenDir(const file_char_t* name) {
    std::string path;
    if (!GetPath(path, name)) {
        return nullptr;  // FILE_OUT_OF_MEMORY
    }
    auto* dir = new (std::nothrow) posix_dir(path);
    if (dir == nullptr) {
        SetError(LINE_TAG, FILE_OUT_OF_MEMORY);
    }
    return dir;
}

posix_dir* posix_dir::OpenDir(i_dir::iterator* item) {
    std::string path;
    if (!GetPath(path, item)) {
        return nullptr;
    }
    auto* dir = new (std::nothrow) posix_dir(path);
    if (dir == nullptr) {
        SetError(LINE_TAG, FILE_OUT_OF_MEMORY);
    }
    return dir;
}

posix_dir* posix_dir::OpenDir(const file_identifier* item) {
    std::string path;
    if (!GetPath(path, item)) {
        return nullptr;
    }
    auto* dir = new (std::nothrow) posix_dir(path);
    if (dir == nullptr) {
        SetError(LINE_TAG, FILE_OUT_OF_MEMORY);
    }
    return dir;
}

rio_dir* posix_dir::OpenDirOfFile(const file_char_t*& path) {
    if (path == nullptr) {
        SetError(LINE_TAG, FILE_OPEN_ERROR);
        return nullptr;
    }
    const file_char_t* last = GetLastPosixPathComponent(path);
    if (last == path) {
        return OpenDir(_CloneDirDot);
    }
    const std::u16string directory(path, static_cast<std::size_t>(last - path));
    rio_dir* dir = OpenDir(directory.c_str());
    if (dir != nullptr) {
        path = last;
    }
    return dir;
}

posix_dir* posix_dir::OpenSpecialDir(file_type type) {
    std::string path;
    switch (type) {
        case FILE_TYPE_SYSTEM_CONFIG:
            path = "/etc";
            break;
        case FILE_TYPE_HOME:
        case FILE_TYPE_HOME_2: {
            const char* home = std::getenv("HOME");
            if (home == nullptr || home[0] != '/') {
                SetError(LINE_TAG, FILE_OPEN_ERROR);
                return nullptr;
            }
            path = home;
            break;
        }
        case FILE_TYPE_TEMP:
            path = "/tmp";
            break;
        default:
            SetError(LINE_TAG, FILE_UNSUPPORTED);
            return nullptr;
    }
    auto* dir = new (std::nothrow) posix_dir(path);
    if (dir == nullptr) {
        SetError(LINE_TAG, FILE_OUT_OF_MEMORY);
    }
    return dir;
}

i_dir::iterator* posix_dir::GetIterator() {
    DIR* stream = ::opendir(path_.c_str());
    if (stream == nullptr) {
        SetError(posix_file::ConvertErrorCode(LINE_TAG, FILE_OPEN_ERROR));
        return nullptr;
    }
    auto* listing = new (std::nothrow) iterator(path_, stream);
    if (listing == nullptr) {
        ::closedir(stream);
        SetError(LINE_TAG, FILE_OUT_OF_MEMORY);
    }
    return listing;
}

i_dir::iterator* posix_dir::MakeSelfIterator(const std::string& native_path) {
    std::unique_ptr<self_iterator> item(new (std::nothrow) self_iterator(native_path));
    if (item == nullptr) {
        SetError(LINE_TAG, FILE_OUT_OF_MEMORY);
        return nullptr;
    }
    SetError(item->GetError());
    return Good() ? item.release() : nullptr;
}

i_dir::iterator* posix_dir::GetIterator(const file_char_t* name) {
    const auto native = FileNameToNative(name);
    if (native == nullptr) {
        SetError(LINE_TAG, FILE_OPEN_ERROR);
        return nullptr;
    }
    return MakeSelfIterator(ItemPath(native.get()));
}

i_dir::iterator* posix_dir::GetIterator(const file_identifier* item) {
    const auto* identifier = dynamic_cast<const the_identifier*>(item);
    if (identifier == nullptr || identifier->Data() == nullptr) {
        SetError(LINE_TAG, FILE_OPEN_ERROR);
        return nullptr;
    }
    return MakeSelfIterator(ItemPath(identifier->Data()));
}

i_dir::iterator* posix_dir::GetSelfIterator() {
    return MakeSelfIterator(path_);
}

const file_char_t* posix_dir::FullPath() {
    // Made once even when the directory is shared between threads (OSFiles()).
    std::call_once(full_path_once_, [this] {
        full_path_ = FileNameFromNative(path_ == "/" ? path_.c_str() : (path_ + '/').c_str());
    });
    return full_path_.get();
}

dir_compare posix_dir::CompareDir(i_dir* other) {
    if (other == nullptr) {
        return DIR_COMPARE_UNRELATED;
    }
    if (other == this) {
        return DIR_COMPARE_SAME;
    }
    const auto* local = dynamic_cast<const posix_dir*>(other);
    return local != nullptr ? ComparePosixPaths(path_, local->path_) : DIR_COMPARE_UNRELATED;
}

int posix_dir::CompareIDs(const file_identifier* a, const file_identifier* b) {
    // An identifier of another class names nothing: it sorts as the empty name.
    const auto native_name = [](const file_identifier* item) {
        const auto* identifier = dynamic_cast<const the_identifier*>(item);
        const char* data = identifier != nullptr ? identifier->Data() : nullptr;
        return data != nullptr ? data : "";
    };
    return std::strcmp(native_name(a), native_name(b));
}

file_type posix_dir::DriveType() {
    return FILE_TYPE_FIXED;
}

void posix_dir::GetDriveSize(file_off_t& total, file_off_t& free, file_off_t& available) {
    struct statfs info;
    if (::statfs(path_.c_str(), &info) != 0) {
        total = 0;
        free = 0;
        available = 0;
        SetError(posix_file::ConvertErrorCode(LINE_TAG, FILE_READ_ERROR));
        return;
    }
    const auto block = static_cast<file_off_t>(info.f_bsize);
    total = static_cast<file_off_t>(info.f_blocks) * block;
    free = static_cast<file_off_t>(info.f_bfree) * block;
    available = static_cast<file_off_t>(info.f_bavail) * block;
    ClearError();
}

bool posix_dir::IsPathSeparator(const file_char_t c) const {
    return c == u'/';
}

file_char_t posix_dir::PathSeparator() const {
    return u'/';
}

bool posix_dir::IsNativePath() const {
    return true;
}
