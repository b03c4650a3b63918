// posix_dir: where names lead, opening items and directories, listing,
// comparison.
#include "file/unix/posix_dir.h"

#include <fcntl.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <cstring>
#include <new>
#include <utility>

#include "file/identifier.h"
#include "file/unix/file_name_encoding.h"
#include "file/unix/posix_dir_iterators.h"
#include "file/unix/posix_path.h"

// Turns a name, a listed item or an identifier into a posix_item, a held folder plus one
// component, and opens, lists or examines the item relative to that folder. An open runs from its
// public method through Locate, which clears the error, then FolderOf, which gets the folder's
// descriptor, and ends in OpenAt. Opening a directory stops earlier: it only makes an object
// around a held, child or root folder, so a missing folder shows up at first use. Clones and
// listings share handle_, which keeps them on the same folder. Errors must be set after Locate,
// because Locate wipes what was there.
posix_dir::posix_dir(const std::string& path) : handle_(posix_dir_handle::Root(path)) {}

posix_dir::posix_dir(std::shared_ptr<posix_dir_handle> handle) : handle_(std::move(handle)) {}

// The watch is ended first, while the members are still alive. volume_descriptor_ starts at -1, so
// a directory that never synced its volume has nothing to close; 0 counts as a real descriptor.
posix_dir::~posix_dir() {
    if (watch_ != nullptr) {
        EnableNotification(nullptr);
    }
    if (volume_descriptor_ >= 0) {
        ::close(volume_descriptor_);
    }
}

posix_dir* posix_dir::MakeDir(std::shared_ptr<posix_dir_handle> handle) {
    auto* dir = new (std::nothrow) posix_dir(std::move(handle));
    if (dir == nullptr) {
        SetError(LINE_TAG, FILE_OUT_OF_MEMORY);
    }
    return dir;
}

// With a tree rooted at /data and this directory at /data/a/b, the name "../c/d" folds to
// /data/a/c/d. The climb passes /data/a/b, stops at /data/a, makes the child "c" and returns that
// folder with "d".
posix_item posix_dir::Resolve(const char* native) const {
    const bool deliberate = DeliberateNames();
    if (!deliberate && IsOnePosixPathComponent(native)) {
        return {handle_, native};  // the common case: one item of this folder
    }
    // A copy, since folding the name in changes it while the held folder's own path must stay as
    // it is.
    std::string folded = handle_->Path();
    GetPosixPath(folded, native);
    if (deliberate) {
        // A null folder marks a path to be opened as it says. The directory's own path is the
        // exception: it stays on the held folder, so it means the same folder even after a rename
        // on disk.
        return folded == handle_->Path() ? posix_item{handle_, "."} : posix_item{nullptr, folded};
    }
    // The deepest folder of this directory's tree that holds the result; from
    // there each further component is a folder reached without following links.
    for (std::shared_ptr<posix_dir_handle> folder = handle_; folder != nullptr;
         folder = folder->Parent()) {
        const dir_compare relation = ComparePosixPaths(folder->Path(), folded);
        if (relation == DIR_COMPARE_SAME) {
            return {folder, "."};
        }
        if (relation != DIR_COMPARE_INSIDE) {
            continue;
        }
        // For /data/a this is 7, the slash, and the loop below steps to 8. For the root "/" it is
        // 1, already past the slash, so both cases start at a component.
        std::size_t begin = folder->Path().size();
        for (;;) {
            while (begin < folded.size() && folded[begin] == '/') {
                ++begin;
            }
            const std::size_t end = folded.find('/', begin);
            if (end == std::string::npos) {
                // No slash is left, so this is the item itself. It stays a name for the caller to
                // act on and is not turned into a folder.
                return {folder, folded.substr(begin)};
            }
            // Once the descent has begun it ends in a return, so the outer loop never climbs from
            // a child made here.
            folder = posix_dir_handle::Child(std::move(folder), folded.substr(begin, end - begin));
            begin = end;
        }
    }
    return {nullptr, folded};  // outside the tree: a deliberate path
}

bool posix_dir::Locate(posix_item& out, const file_char_t* name) {
    ClearError();
    const auto native = FileNameToNative(name);
    if (native == nullptr) {
        SetError(LINE_TAG, FILE_OUT_OF_MEMORY);
        return false;
    }
    out = Resolve(native.get());
    return true;
}

bool posix_dir::Locate(posix_item& out, i_dir::iterator* item) {
    ClearError();
    // The cast gives null for a null pointer and for an iterator of another class. Both then pass
    // a null name to the component check, which has to refuse it, and end in the same error as an
    // iterator that is not good.
    auto* listed = dynamic_cast<stat_iterator*>(item);
    const char* native = listed != nullptr && listed->Good() ? listed->GetFileName() : nullptr;
    // A listed item is one item of this folder, whatever its name says.
    if (!IsOnePosixPathComponent(native)) {
        SetError(LINE_TAG, FILE_OPEN_ERROR);
        return false;
    }
    out = {handle_, native};
    return true;
}

bool posix_dir::Locate(posix_item& out, const file_identifier* item) {
    ClearError();
    const auto* identifier = dynamic_cast<const the_identifier*>(item);
    const char* native = identifier != nullptr ? identifier->Data() : nullptr;
    if (!IsOnePosixPathComponent(native)) {
        SetError(LINE_TAG, FILE_OPEN_ERROR);
        return false;
    }
    out = {handle_, native};
    return true;
}

// Three outcomes: a null folder becomes a new root that may follow links, "." shares the held
// folder itself, and anything else becomes a child that is opened without following a link.
bool posix_dir::LocateDir(std::shared_ptr<posix_dir_handle>& out, const file_char_t* name) {
    posix_item item;
    if (!Locate(item, name)) {
        return false;
    }
    if (item.folder == nullptr) {
        out = posix_dir_handle::Root(item.name);
    } else if (item.name == ".") {
        out = item.folder;
    } else {
        out = posix_dir_handle::Child(item.folder, item.name);
    }
    return true;
}

bool posix_dir::FolderOf(const posix_item& item, int& descriptor, unsigned base) {
    if (item.At(descriptor)) {
        return true;
    }
    // The conversion takes errno, so no other system call may come between the failed At and this
    // line.
    SetError(posix_file::ConvertErrorCode(LINE_TAG, base));
    return false;
}

posix_file* posix_dir::Open(const std::string& native_path, int flags, int mode) {
    return OpenAt(AT_FDCWD, native_path.c_str(), flags, mode);
}

posix_file* posix_dir::OpenItem(const posix_item& item, int flags, int mode) {
    int folder = -1;
    return FolderOf(item, folder, FILE_OPEN_ERROR) ? OpenAt(folder, item.name.c_str(), flags, mode)
                                                   : nullptr;
}

posix_file* posix_dir::OpenAt(int folder, const char* name, int flags, int mode) {
    // The mode matters only when the flags can create a file. O_CLOEXEC is added here, so a
    // program started by this process does not inherit the descriptor, whichever method asked for
    // it.
    const int descriptor = ::openat(folder, name, flags | O_CLOEXEC, mode);
    if (descriptor < 0) {
        SetError(posix_file::ConvertErrorCode(LINE_TAG, FILE_OPEN_ERROR));
        return nullptr;
    }
    // Nobody owns the descriptor until this object exists, so a failed allocation must close it by
    // hand.
    auto* file = new (std::nothrow) posix_file(descriptor);
    if (file == nullptr) {
        ::close(descriptor);
        SetError(LINE_TAG, FILE_OUT_OF_MEMORY);
    }
    return file;
}

// The type is checked on the open descriptor and not by name beforehand: what was checked is then
// what gets read, even if the name is replaced in between.
posix_file* posix_dir::OpenRegularForReading(const posix_item& item) {
    // Non-blocking, so that a FIFO swapped in does not wait for a writer; no
    // controlling terminal from a terminal device either.
    constexpr int kFlags = O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY;
    // Held by a unique_ptr so that each early return below closes the descriptor. The error is set
    // before that happens, while errno still belongs to fstat.
    std::unique_ptr<posix_file> file(OpenItem(item, kFlags, 0));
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
    // O_NONBLOCK is left on: it changes nothing in how a regular file reads,
    // and clearing it would cost a call per file.
    return file.release();
}

posix_file* posix_dir::OpenExisting(const file_char_t* name, int flags) {
    posix_item item;
    if (!Locate(item, name)) {
        SetError(LINE_TAG, FILE_OPEN_ERROR);  // an unconvertible name opens nothing
        return nullptr;
    }
    return OpenItem(item, flags, 0);
}

// Serves iterators and identifiers; a plain name picks the non-template overload, which follows a
// final link. Unlike that overload, this one keeps the error Locate set.
template <class Item>
posix_file* posix_dir::OpenExisting(Item listed, int flags) {
    posix_item item;
    return Locate(item, listed) ? OpenItem(item, flags | O_NOFOLLOW, 0) : nullptr;
}

posix_file* posix_dir::OpenI(const file_char_t* name, bool) {
    return OpenExisting(name, O_RDONLY);
}

posix_file* posix_dir::OpenI(i_dir::iterator* listed, bool) {
    posix_item item;
    return Locate(item, listed) ? OpenRegularForReading(item) : nullptr;
}

posix_file* posix_dir::OpenI(const file_identifier* listed, bool) {
    posix_item item;
    return Locate(item, listed) ? OpenRegularForReading(item) : nullptr;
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
    // The clone of a directory (file/dir.h Clone) is asked for a lot: "." is
    // the held folder itself, whatever the tree.
    if (name != nullptr && name[0] == u'.' && name[1] == 0) {
        // This shortcut does not pass through Locate, so it has to clear the old error itself.
        ClearError();
        return MakeDir(handle_);
    }
    std::shared_ptr<posix_dir_handle> folder;
    return LocateDir(folder, name) ? MakeDir(std::move(folder)) : nullptr;
}

// The result is made without asking the disk whether the item is a folder. If it is not, the
// failure comes at the new directory's first use.
template <class Item>
posix_dir* posix_dir::OpenListedDir(Item listed) {
    posix_item item;
    if (!Locate(item, listed)) {
        return nullptr;
    }
    return MakeDir(posix_dir_handle::Child(item.folder, item.name));
}

posix_dir* posix_dir::OpenDir(i_dir::iterator* item) {
    return OpenListedDir(item);
}

posix_dir* posix_dir::OpenDir(const file_identifier* item) {
    return OpenListedDir(item);
}

// Splits the path and moves the caller's pointer to the last component, but only on success. For
// "a/b/c.txt" it opens "a/b/" and leaves path at "c.txt"; after a failure path is unchanged.
rio_dir* posix_dir::OpenDirOfFile(const file_char_t*& path) {
    if (path == nullptr) {
        SetError(LINE_TAG, FILE_OPEN_ERROR);
        return nullptr;
    }
    const file_char_t* last = GetLastPosixPathComponent(path);
    // No folder part: the file lies in this directory, so a clone is returned and path already
    // points at the name.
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
    if (const unsigned code = GetSpecialPosixPath(type, path); code != 0) {
        SetError(LINE_TAG, code);
        return nullptr;
    }
    // Made directly and not through MakeDir, so a derived tree gets a plain posix_dir here too.
    auto* dir = new (std::nothrow) posix_dir(path);
    if (dir == nullptr) {
        SetError(LINE_TAG, FILE_OUT_OF_MEMORY);
    }
    return dir;
}

// Three sources are tried in order, and a null from either of the first two only means going on to
// the next. Only the last one opens a stream here and can set an error.
i_dir::iterator* posix_dir::GetIterator() {
    if (iterator* replayed = ReplayListing(handle_)) {
        return replayed;
    }
    if (iterator* prefetched = PrefetchedListing(handle_)) {
        return prefetched;
    }
    DIR* stream = OpenListing(*handle_);
    if (stream == nullptr) {
        SetError(posix_file::ConvertErrorCode(LINE_TAG, FILE_OPEN_ERROR));
        return nullptr;
    }
    // The listing takes over the stream; if it cannot be made, the stream has to be closed here.
    auto* listing = new (std::nothrow) iterator(handle_, stream);
    if (listing == nullptr) {
        ::closedir(stream);
        SetError(LINE_TAG, FILE_OUT_OF_MEMORY);
    }
    return listing;
}

i_dir::iterator* posix_dir::MakeSelfIterator(posix_item item, std::string path) {
    std::unique_ptr<self_iterator> self(new (std::nothrow)
                                            self_iterator(std::move(item), std::move(path)));
    if (self == nullptr) {
        SetError(LINE_TAG, FILE_OUT_OF_MEMORY);
        return nullptr;
    }
    // The item's status becomes the directory's error, on success as well, which clears an older
    // one. Good() then asks about that copied status, and a failed iterator is deleted on return.
    SetError(self->GetError());
    return Good() ? self.release() : nullptr;
}

i_dir::iterator* posix_dir::GetIterator(const file_char_t* name) {
    posix_item item;
    if (!Locate(item, name)) {
        SetError(LINE_TAG, FILE_OPEN_ERROR);
        return nullptr;
    }
    // Taken before the call because the item is moved into it: in one argument list the order of
    // the two is not fixed, and the path could be read from an emptied item.
    std::string path = item.Path();
    return MakeSelfIterator(std::move(item), std::move(path));
}

i_dir::iterator* posix_dir::GetIterator(const file_identifier* listed) {
    posix_item item;
    if (!Locate(item, listed)) {
        return nullptr;
    }
    std::string path = item.Path();
    return MakeSelfIterator(std::move(item), std::move(path));
}

i_dir::iterator* posix_dir::GetSelfIterator() {
    return MakeSelfIterator(posix_item::Of(handle_), handle_->Path());
}

// The release store publishes the pointer only after the characters are written, and the acquire
// load sees them without the lock. The text is never replaced once made, so callers may keep the
// pointer while the directory lives. A failed conversion returns null and is tried again at the
// next call.
const file_char_t* posix_dir::FullPath() {
    // Made once even when the directory is shared between threads (OSFiles()).
    // Not std::call_once: glibc's ends every first call with a futex wake, a
    // system call for each folder a walk asks its path of.
    if (const char16_t* made = full_path_made_.load(std::memory_order_acquire)) {
        return made;
    }
    const std::lock_guard<std::mutex> hold(full_path_lock_);
    if (full_path_ == nullptr) {
        const std::string& path = handle_->Path();
        // "/data" becomes "/data/", while "/" stays as it is instead of becoming "//". The joined
        // temporary lives until the conversion returns.
        full_path_ = FileNameFromNative(path == "/" ? path.c_str() : (path + '/').c_str());
        full_path_made_.store(full_path_.get(), std::memory_order_release);
    }
    return full_path_.get();
}

dir_compare posix_dir::CompareDir(i_dir* other) {
    if (other == nullptr) {
        return DIR_COMPARE_UNRELATED;
    }
    if (other == this) {
        return DIR_COMPARE_SAME;
    }
    // A directory of a class derived from posix_dir passes this cast too and is compared by its
    // path.
    const auto* local = dynamic_cast<const posix_dir*>(other);
    return local != nullptr ? ComparePosixPaths(NativePath(), local->NativePath())
                            : DIR_COMPARE_UNRELATED;
}

int posix_dir::CompareIDs(const file_identifier* a, const file_identifier* b) {
    // An identifier of another class names nothing: it sorts as the empty name.
    const auto native_name = [](const file_identifier* item) {
        const auto* identifier = dynamic_cast<const the_identifier*>(item);
        const char* data = identifier != nullptr ? identifier->Data() : nullptr;
        return data != nullptr ? data : "";
    };
    // Byte order, without regard to locale: "B" sorts before "a", and bytes above 127 after all
    // ASCII. Two identifiers of other classes compare as equal.
    return std::strcmp(native_name(a), native_name(b));
}

file_type posix_dir::DriveType() {
    return FILE_TYPE_FIXED;
}

void posix_dir::GetDriveSize(file_off_t& total, file_off_t& free, file_off_t& available) {
    // Zeroed first, so a caller that ignores the error reads zeros and not leftovers.
    total = 0;
    free = 0;
    available = 0;
    const int folder = handle_->Descriptor();
    struct statfs info;
    // The order matters: a folder that could not be opened skips fstatfs, which leaves the errno
    // of the failed open for the conversion.
    if (folder < 0 || ::fstatfs(folder, &info) != 0) {
        SetError(posix_file::ConvertErrorCode(LINE_TAG, FILE_READ_ERROR));
        return;
    }
    const auto block = static_cast<file_off_t>(info.f_bsize);
    // Widened before multiplying, so the product is computed in file_off_t: 1000 blocks of 4096
    // bytes give 4096000. Available can be less than free, because a file system may keep a
    // reserve for the superuser.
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
