/*
 * Steps through the entries of a held folder, or presents one single item, and answers questions
 * about names, types, sizes, times, owners and links. OpenListing makes a readable stream from a
 * folder handle; iterator queues entries and takes them from the front, while self_iterator reads
 * its one item at construction. Both load a status through DoStat, which asks a listing memo first
 * and the file system otherwise, and leaves the status, name and path the getters share.
 * ForgetItem has to run before the current item changes, because converted names and link targets
 * are kept per item. While an error stands, the status getters return fallback values.
 */
#include "file/unix/posix_dir_iterators.h"

#include <fcntl.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>
#include <utility>

#include "file/identifier.h"
#include "file/listing_read_ahead.h"
#include "file/unix/file_name_encoding.h"
#include "file/unix/posix_error.h"
#include "file/unix/posix_path.h"
#include "file/unix/posix_time.h"

namespace {

// Links followed by ResolveLink before it stops.
constexpr unsigned kMaxLinkSteps = 128;

file_time_t Milliseconds(const timespec& time) {
    return posix_time::ToMilliseconds(time);
}

file_type TypeOfMode(mode_t mode) {
    switch (mode & S_IFMT) {
        case S_IFIFO:
            return FILE_TYPE_FIFO;
        case S_IFCHR:
            return FILE_TYPE_CHAR_DEVICE;
        case S_IFDIR:
            return FILE_TYPE_DIRECTORY;
        case S_IFBLK:
            return FILE_TYPE_BLOCK_DEVICE;
        case S_IFLNK:
            return FILE_TYPE_SYMLINK;
        case S_IFSOCK:
            return FILE_TYPE_SOCKET;
        // A format not listed above counts as a regular file, so callers get no "unknown" type
        // from a mode.
        default:
            return FILE_TYPE_REGULAR;
    }
}

// The contents of the link name in folder (AT_FDCWD: a path); false when it
// cannot be read. readlink writes no terminator: the text ends at the length
// it reports.
bool ReadLink(int folder, const char* name, std::string& target) {
    // The longest target symlink can make on Linux fits: PATH_MAX is 4096 and counts the
    // terminator, which leaves 4095 bytes of text.
    char buffer[4096];
    const ssize_t length = ::readlinkat(folder, name, buffer, sizeof buffer - 1);
    if (length < 0) {
        return false;
    }
    target.assign(buffer, static_cast<std::size_t>(length));
    return true;
}

// The path up to its last "/", or "/".
std::string DirectoryOf(const std::string& path) {
    // "/a/b" gives "/a". For "/a" the cut is 0, and an empty string would no longer name a folder,
    // so the answer is "/"; a path without a slash gives "/" too.
    const std::size_t cut = path.rfind('/');
    return cut == 0 || cut == std::string::npos ? std::string("/") : path.substr(0, cut);
}

}  // namespace

DIR* OpenListing(posix_dir_handle& folder) {
    // The held descriptor is an O_PATH one, which cannot be read from, so it only serves as the
    // starting point of a second open. The handle keeps owning it; on failure its errno is passed
    // on to the caller.
    const int held = folder.Descriptor();
    if (held < 0) {
        return nullptr;
    }
    // A new open of the held folder itself: no name is looked up again. "."
    // of the folder is the cheap way; it needs search permission on the
    // folder too, so a folder that may only be read is reopened through its
    // /proc magic link instead.
    int descriptor = ::openat(held, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (descriptor < 0 && errno == EACCES) {
        // Large enough for each int: 14 characters of prefix, at most 10 digits and the terminator
        // make 25.
        char magic[32];
        std::snprintf(magic, sizeof magic, "/proc/self/fd/%d", held);
        descriptor = ::open(magic, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (descriptor < 0 && errno == ENOENT) {
            errno = EACCES;  // no /proc: the folder's own refusal stands
        }
    }
    if (descriptor < 0) {
        return nullptr;
    }
    // On success the stream owns descriptor, and closedir closes it. On failure it still belongs
    // to this function and must be closed here, with errno saved first because close may overwrite
    // it.
    DIR* stream = ::fdopendir(descriptor);
    if (stream == nullptr) {
        const int error = errno;
        ::close(descriptor);
        errno = error;
    }
    return stream;
}

// ---- stat_iterator

void posix_dir::stat_iterator::DoStat(int folder, const char* name, std::string path,
                                      posix_dir_handle* holder, bool once) {
    // recording stays null unless a memo is being recorded, and held stays null when the folder's
    // own status cannot be read. In that last case the memo is passed over and the item is read
    // directly.
    ListingMemo* recording = nullptr;
    const struct stat* held = nullptr;
    const struct stat* recorded = nullptr;
    if (holder != nullptr) {
        if (ListingMemo* replaying = ListingMemo::Replaying()) {
            held = holder->Status();
            recorded = held != nullptr ? replaying->FindStatus(*held, name, once) : nullptr;
        } else if ((recording = ListingMemo::Recording()) != nullptr) {
            held = holder->Status();
            // Read with a prefetched listing, if that is what was recorded.
            recorded = held != nullptr ? recording->ListedStatus(*held, name) : nullptr;
        }
    }
    // Both must be set before ItemFolder() is called below, since it reads them to decide whether
    // the folder has to be opened.
    item_folder_ = folder;
    item_holder_ = holder;
    if (recorded != nullptr) {
        status_ = *recorded;
    } else if (const int at = ItemFolder();
               at == kHeldFolder || ::fstatat(at, name, &status_, AT_SYMLINK_NOFOLLOW) != 0) {
        // Name and path are not set on this way out; has_status_ is what tells the getters that
        // status_ holds nothing usable.
        has_status_ = false;
        SetError(posix_file::ConvertErrorCode(LINE_TAG, FILE_READ_ERROR));
        return;
    } else if (recording != nullptr && held != nullptr) {
        // Only a status just read from the file system is noted; one that came from the memo is
        // not written back.
        recording->NoteStatus(*held, name, status_);
    }
    ClearError();
    has_status_ = true;
    item_name_ = name;
    item_path_ = std::move(path);
}

// Opens the holder's descriptor only when it is needed and keeps it in item_folder_. An item whose
// status came from the memo thus costs no open unless its link text is read later.
int posix_dir::stat_iterator::ItemFolder() {
    if (item_folder_ == kHeldFolder && item_holder_ != nullptr) {
        item_folder_ = item_holder_->Descriptor();
    }
    return item_folder_;
}

void posix_dir::stat_iterator::ForgetItem() {
    name_.reset();
    link_target_.reset();
    has_status_ = false;
    item_folder_ = kHeldFolder;
    item_holder_ = nullptr;
    item_name_.clear();
    item_path_.clear();
}

// Common gate of the status getters: an error already standing is left as it is and nothing is
// read, otherwise the derived class's StatFile supplies the status.
bool posix_dir::stat_iterator::StatusReady() {
    if (Bad()) {
        return false;
    }
    StatFile();
    return Good() && has_status_;
}

file_identifier* posix_dir::stat_iterator::GetIdentifier() {
    const file_char_t* name = FileName();
    const char* native = GetFileName();
    if (name == nullptr || native == nullptr) {
        return nullptr;
    }
    // The native name with its terminator is the identity the directory reads back.
    return new (std::nothrow)
        the_identifier(name, native, static_cast<unsigned>(std::strlen(native) + 1));
}

// Converts the native name at the first call and keeps the result. The returned pointer belongs to
// the iterator and lasts until ForgetItem drops it.
const file_char_t* posix_dir::stat_iterator::FileName() {
    if (Bad()) {
        return nullptr;
    }
    if (name_ == nullptr) {
        const char* native = GetFileName();
        if (native == nullptr) {
            return nullptr;
        }
        name_ = FileNameFromNative(native);
    }
    return name_.get();
}

file_off_t posix_dir::stat_iterator::Size() {
    return StatusReady() ? static_cast<file_off_t>(status_.st_size) : 0;
}

file_off_t posix_dir::stat_iterator::SizeOnDisk() {
    // st_blocks counts units of 512 bytes on Linux, whatever the file system's block size: 8
    // blocks are 4096 bytes. A sparse file can therefore give less than Size().
    return StatusReady() ? static_cast<file_off_t>(status_.st_blocks) * 512 : 0;
}

file_type posix_dir::stat_iterator::FileType() {
    return StatusReady() ? TypeOfMode(status_.st_mode) : FILE_TYPE_REGULAR;
}

file_time_t posix_dir::stat_iterator::ModificationTime() {
    return StatusReady() ? Milliseconds(status_.st_mtim) : 0;
}

file_time_t posix_dir::stat_iterator::StatusChangeTime() {
    return StatusReady() ? Milliseconds(status_.st_ctim) : 0;
}

file_time_t posix_dir::stat_iterator::AccessTime() {
    return StatusReady() ? Milliseconds(status_.st_atim) : 0;
}

unsigned posix_dir::stat_iterator::UnixPermissions() {
    // The whole mode is returned, type bits included: a regular file with permissions 0644 gives
    // 0100644.
    return StatusReady() ? status_.st_mode : kFileValueNotKnown;
}

// Goes by the leading dot alone and needs no status. An item without a usable name counts as
// hidden.
bool posix_dir::stat_iterator::IsHidden() {
    if (Bad()) {
        return true;
    }
    const char* native = GetFileName();
    return native == nullptr || native[0] == '.';
}

unsigned posix_dir::stat_iterator::OwnerID() {
    return StatusReady() ? status_.st_uid : kFileValueNotKnown;
}

unsigned posix_dir::stat_iterator::GroupID() {
    return StatusReady() ? status_.st_gid : kFileValueNotKnown;
}

unsigned posix_dir::stat_iterator::HardLinkCount() {
    return StatusReady() ? static_cast<unsigned>(status_.st_nlink) : 1;
}

unsigned posix_dir::stat_iterator::DeviceMajor() {
    // st_rdev is the device that a device node stands for, not the volume the item lies on
    // (st_dev).
    return StatusReady() ? major(status_.st_rdev) : 0;
}

unsigned posix_dir::stat_iterator::DeviceMinor() {
    return StatusReady() ? minor(status_.st_rdev) : 0;
}

file_off_t posix_dir::stat_iterator::InodeId() {
    return StatusReady() ? static_cast<file_off_t>(status_.st_ino) : 0;
}

const file_char_t* posix_dir::stat_iterator::SymbolicLinkTarget() {
    if (!StatusReady() || !S_ISLNK(status_.st_mode)) {
        return nullptr;
    }
    if (link_target_ == nullptr) {
        std::string target;
        // ItemFolder() may open the folder here for the first time, when the status came from the
        // memo. A failed read returns null without setting an error.
        if (!ReadLink(ItemFolder(), item_name_.c_str(), target)) {
            return nullptr;
        }
        link_target_ = FileNameFromNative(target.c_str());
    }
    return link_target_.get();
}

i_dir::dir_and_ident posix_dir::stat_iterator::ResolveLink(bool) {
    // Without a slash in the path there is no folder from which a relative target could be
    // counted.
    if (!StatusReady() || !S_ISLNK(status_.st_mode) || item_path_.find('/') == std::string::npos) {
        return {};
    }
    // Following links is what was asked: the first one is read in its folder,
    // the further ones by the paths they lead to.
    std::string link = item_path_;
    std::string directory = DirectoryOf(link);
    // Each round replaces link by what it points to. A chain that runs in a circle ends at the
    // limit, and the result is then the path reached so far, not an error.
    for (unsigned steps = 0; steps < kMaxLinkSteps; ++steps) {
        std::string target;
        const bool read = steps == 0 ? ReadLink(ItemFolder(), item_name_.c_str(), target)
                                     : ReadLink(AT_FDCWD, link.c_str(), target);
        if (!read) {
            break;  // the end of the chain: not a link, or missing
        }
        if (steps == 0 && link_target_ == nullptr) {
            link_target_ = FileNameFromNative(target.c_str());
        }
        // A relative target counts from the folder of the link just read, so link restarts from
        // directory, and directory is renewed only after the new path is built.
        link = directory;
        GetPosixPath(link, target.c_str());
        directory = DirectoryOf(link);
    }
    const char* last = GetLastPosixPathComponent(link.c_str());
    const auto name = FileNameFromNative(last);
    std::unique_ptr<posix_dir> dir(new (std::nothrow) posix_dir(directory));
    std::unique_ptr<the_identifier> ident(
        name != nullptr ? new (std::nothrow) the_identifier(
                              name.get(), last, static_cast<unsigned>(std::strlen(last) + 1))
                        : nullptr);
    // Both objects stay in their unique_ptr until both exist, so a failure of one frees the other.
    // A name that could not be converted is reported the same way.
    if (dir == nullptr || ident == nullptr) {
        SetError(LINE_TAG, FILE_OUT_OF_MEMORY);
        return {};
    }
    return {dir.release(), ident.release()};
}

// ---- iterator

posix_dir::iterator::iterator(std::shared_ptr<posix_dir_handle> folder, DIR* stream)
    : prefix_(folder->Path() == "/" ? folder->Path() : folder->Path() + '/'),
      holder_(std::move(folder)),
      stream_(stream),
      folder_(::dirfd(stream)),
      hints_(ListingReadAhead::Worker()),
      window_(hints_.Active() ? kReadAheadFiles : 0) {
    // Recording has to start before Next(), which already reads entries. After construction the
    // iterator stands on the first entry, or has FILE_EOF set for an empty folder.
    StartRecord();
    Next();
}

posix_dir::iterator::~iterator() {
    if (stream_ != nullptr) {
        ::closedir(stream_);
    }
    EndMemo();
}

bool posix_dir::iterator::ReadEntry() {
    for (;;) {
        const char* name = nullptr;
        unsigned char type = DT_UNKNOWN;
        if (!NextListed(name, type)) {
            ended_ = true;
            // errno is saved before the calls below can change it; 0 stands for the plain end of
            // the listing.
            end_error_ = errno;
            EndRecord();
            hints_.Flush();
            return false;
        }
        if (std::strcmp(name, ".") != 0 && std::strcmp(name, "..") != 0) {
            RecordEntry(name, type);
            ahead_.push_back(entry{name, type});
            if (window_ != 0) {
                ReadAhead(ahead_.back());
            }
            return true;
        }
    }
}

void posix_dir::iterator::ReadAhead(const entry& listed) {
    // Only what the entry says is a regular file.
    if (listed.type == DT_REG) {
        // folder_: a replayed listing has no stream, only the held folder.
        hints_.Add(folder_, listed.name);
    }
}

void posix_dir::iterator::Next() {
    // Any standing error stops the walk here, the end of the listing as well as a failed status
    // read, until the error is cleared.
    if (Bad()) {
        return;
    }
    ForgetItem();
    has_current_ = false;
    // Keeps window_ entries queued behind the current one. With window_ 0 one entry is read per
    // step; with 2, the first step reads three and each later one reads one more, until the
    // listing ends.
    while (!ended_ && ahead_.size() <= window_) {
        (void)ReadEntry();
    }
    // A read error is held back until the entries queued before it have been handed out.
    if (ahead_.empty()) {
        if (end_error_ != 0) {
            errno = end_error_;
            SetError(posix_file::ConvertErrorCode(LINE_TAG, FILE_READ_ERROR));
        } else {
            SetError(LINE_TAG, FILE_EOF);
        }
        return;
    }
    current_ = std::move(ahead_.front());
    ahead_.pop_front();
    has_current_ = true;
}

file_type posix_dir::iterator::FileType() {
    // The type given by the listing saves a status read; once a status is loaded, that one
    // decides.
    if (Good() && has_current_ && !HasStatus()) {
        switch (current_.type) {
            case DT_FIFO:
                return FILE_TYPE_FIFO;
            case DT_CHR:
                return FILE_TYPE_CHAR_DEVICE;
            case DT_DIR:
                return FILE_TYPE_DIRECTORY;
            case DT_BLK:
                return FILE_TYPE_BLOCK_DEVICE;
            case DT_REG:
                return FILE_TYPE_REGULAR;
            case DT_LNK:
                return FILE_TYPE_SYMLINK;
            case DT_SOCK:
                return FILE_TYPE_SOCKET;
            default:
                break;  // not known from the entry: read the status
        }
    }
    return stat_iterator::FileType();
}

const char* posix_dir::iterator::GetFileName() {
    return has_current_ ? current_.name.c_str() : nullptr;
}

void posix_dir::iterator::StatFile() {
    if (!has_current_) {
        SetError(LINE_TAG, FILE_READ_ERROR);
        return;
    }
    DoStat(folder_, current_.name.c_str(), prefix_ + current_.name, holder_.get());
}

// ---- self_iterator

posix_dir::self_iterator::self_iterator(posix_item item, std::string path)
    : item_(std::move(item)), name_(GetLastPosixPathComponent(path.c_str())) {
    // The root "/" has no last component, so it is named by the slash itself.
    if (name_.empty()) {
        name_.assign(1, '/');  // not = "/": GCC 12 warns wrongly (-Wrestrict)
    }
    // A held folder is opened only if the status is not recorded.
    const int folder = item_.folder == nullptr ? AT_FDCWD : kHeldFolder;
    DoStat(folder, item_.name.c_str(), std::move(path), item_.folder.get(), true);
}

void posix_dir::self_iterator::Next() {
    // There is no second item. An error already standing is kept rather than replaced.
    if (Good()) {
        SetError(LINE_TAG, FILE_UNSUPPORTED);
    }
}

const char* posix_dir::self_iterator::GetFileName() {
    return name_.c_str();
}

void posix_dir::self_iterator::StatFile() {
    // The constructor made the only attempt to read the status; it is not repeated here.
    if (!HasStatus()) {
        SetError(LINE_TAG, FILE_UNSUPPORTED);
    }
}
