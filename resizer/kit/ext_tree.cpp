/*
 * Presents an ext file system, read through libext2fs, as a read-only directory tree of the file
 * layer. Mounting opens the volume and returns the root ExtDir; there, names, iterator items and
 * identifiers all resolve to an ExtEntry, from which files, subdirectories and further iterators
 * are made. Directories, iterators and files share one ExtVolume by shared pointer, so it lives
 * until the last of them has gone. They also share its lock, a std::mutex that cannot be taken
 * twice by one thread, so it is held in short scopes and released before a helper that locks
 * again.
 */
#include "resizer/kit/ext_tree.h"

#include <ext2fs/ext2fs.h>

#include <cstddef>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "file/dir_iterator.h"
#include "file/identifier.h"
#include "file/safe_name.h"
#include "file/unix/file_name_encoding.h"
#include "resizer/kit/ext_volume.h"
#include "resizer/library/reserror.h"

namespace resizer::kit {

namespace {

using ExtVolumePtr = std::shared_ptr<ExtVolume>;

// A symbolic link longer than the system's path limit is damage, not a target.
constexpr std::uint64_t kExtLinkLimit = 4096;

// A directory entry reduced to what reopening needs. The name stays in raw bytes so that it can be
// compared exactly with the bytes on disk; conversion to UTF-16 happens when an iterator shows it.
struct ExtEntry {
    std::string name;  // the file system's bytes
    ext2_ino_t ino = 0;
};
using ExtEntries = std::shared_ptr<const std::vector<ExtEntry>>;

// A file-layer error with the image code's reason as its cause.
file_error ExtTreeError(Common::LineTag tag, unsigned code, const Common::Error& cause) {
    file_error error(tag, code);
    // A cause with code 0 means there is no reason to nest, so the file-layer error then stands
    // alone.
    if (cause.Code() != 0) {
        error.AddSuberror(cause);
    }
    return error;
}

// One inode, read under the volume's lock; the fields past the old 128 bytes
// are cleared when the file system's inodes do not hold them.
Common::Error ExtReadInode(ExtVolume& volume, ext2_ino_t ino, ext2_inode_large& inode) {
    // Cleared first, so that fields the library does not fill for a small inode read as zero and
    // not as stack contents.
    std::memset(&inode, 0, sizeof inode);
    ext2_filsys fs = volume.Fs();
    const errcode_t code = ext2fs_read_inode_full(
        fs, ino, reinterpret_cast<ext2_inode*>(&inode), static_cast<int>(sizeof inode));
    if (code != 0) {
        return volume.TakeFailure(code, ERR_CorruptInode);
    }
    const unsigned inodeSize = EXT2_INODE_SIZE(fs->super);
    // The extra size comes from the disk and is checked against the real inode size before use.
    // With 256-byte inodes at most 128 extra bytes are possible, so a stored 200 is treated as 0,
    // and ExtHolds then denies all the extended time fields.
    if (inodeSize <= EXT2_GOOD_OLD_INODE_SIZE ||
        inode.i_extra_isize > inodeSize - EXT2_GOOD_OLD_INODE_SIZE) {
        inode.i_extra_isize = 0;
    }
    return Common::Success;
}

// Whether the inode's extra area holds the field ending at `end` bytes.
bool ExtHolds(const ext2_inode_large& inode, std::size_t end) {
    // With i_extra_isize 32 the inode holds 128 + 32 = 160 bytes, so a field ending at byte 148 is
    // present; with 0 the limit is 128 and the same field is absent.
    return end <= EXT2_GOOD_OLD_INODE_SIZE + std::size_t{inode.i_extra_isize};
}

// Returns milliseconds since 1970. The base field is a signed 32-bit count of seconds; the extra
// field carries two more high bits of seconds at the bottom and nanoseconds in the 30 bits above
// them.
file_time_t ExtTime(std::uint32_t seconds, std::uint32_t extra, bool hasExtra) {
    std::int64_t s = static_cast<std::int32_t>(seconds);
    std::int64_t ms = 0;
    if (hasExtra) {
        // The epoch bits are added to the sign-extended value, not placed over it: seconds
        // 0x80000000 is -2147483648, and with epoch bits 1 the sum is -2147483648 + 4294967296 =
        // 2147483648. Nanoseconds 500000000 give 500 ms.
        s += static_cast<std::int64_t>(extra & 3u) << 32;
        ms = (extra >> 2) / 1000000;
    }
    return s * 1000 + ms;
}

// The type bits of the mode are one value and not separate flags, so at most one test matches and
// their order does not matter. A mode with none of the known types becomes FILE_TYPE_OTHER.
file_type ExtFileType(unsigned mode) {
    if (LINUX_S_ISREG(mode)) return FILE_TYPE_REGULAR;
    if (LINUX_S_ISDIR(mode)) return FILE_TYPE_DIRECTORY;
    if (LINUX_S_ISLNK(mode)) return FILE_TYPE_SYMLINK;
    if (LINUX_S_ISCHR(mode)) return FILE_TYPE_CHAR_DEVICE;
    if (LINUX_S_ISBLK(mode)) return FILE_TYPE_BLOCK_DEVICE;
    if (LINUX_S_ISFIFO(mode)) return FILE_TYPE_FIFO;
    if (LINUX_S_ISSOCK(mode)) return FILE_TYPE_SOCKET;
    return FILE_TYPE_OTHER;
}

// A name from the file system that may be shown: not ".", "..", empty, and
// without "/" or a zero byte.
bool ExtNameListed(const char* name, std::size_t length) {
    if (length == 0 || (length == 1 && name[0] == '.') ||
        (length == 2 && name[0] == '.' && name[1] == '.')) {
        return false;
    }
    return std::memchr(name, '/', length) == nullptr && std::memchr(name, '\0', length) == nullptr;
}

// The state handed through the library's untyped callback pointer: where to put entries, the
// highest valid inode number, the optional name filter, and a flag that brings an allocation
// failure back out.
struct ExtListing {
    std::vector<ExtEntry>* entries;
    ext2_ino_t inodes;
    // Not null: collect only the entry of this name, then stop.
    const std::string* wanted;
    bool outOfMemory;
};

// Called by the library for each directory entry. Returning 0 goes on to the next one, also after
// skipping an entry; DIRENT_ABORT ends the walk without making it a failure.
int ExtCollect(ext2_ino_t, int, ext2_dir_entry* dirent, int, int, char*, void* data) {
    auto& listing = *static_cast<ExtListing*>(data);
    const auto length = static_cast<std::size_t>(ext2fs_dirent_name_len(dirent));
    // Inode 0 marks an unused entry, and a number above the superblock's inode count cannot exist.
    // Such entries are skipped rather than failing the listing, so the rest of a damaged directory
    // stays readable.
    if (dirent->inode == 0 || dirent->inode > listing.inodes ||
        !ExtNameListed(dirent->name, length)) {
        return 0;
    }
    // Names on disk have a length and no terminator, so the length is compared first and then
    // exactly that many bytes. The match is therefore case-sensitive and takes no account of
    // Unicode normalisation.
    if (listing.wanted != nullptr &&
        (listing.wanted->size() != length ||
         std::memcmp(listing.wanted->data(), dirent->name, length) != 0)) {
        return 0;
    }
    // An exception must not pass through the C library's frames, so running out of memory is
    // recorded and the walk stopped.
    try {
        listing.entries->push_back(ExtEntry{std::string(dirent->name, length), dirent->inode});
    } catch (const std::bad_alloc&) {
        listing.outOfMemory = true;
        return DIRENT_ABORT;
    }
    return listing.wanted != nullptr ? DIRENT_ABORT : 0;
}

// The listed entries of directory ino (only the one named wanted when that
// is not null). The library walks a directory kept inside its inode only when
// asked to, and reports an ordinary one as damaged when asked to, so the
// inode says which walk to take. Call it holding the volume's lock.
Common::Error ExtListDir(ExtVolume& volume, ext2_ino_t ino, const std::string* wanted,
                         std::vector<ExtEntry>& entries) {
    // The inode is read before the walk for two reasons: its mode shows whether this is a
    // directory at all, and its flags choose the kind of walk.
    ext2_inode_large inode;
    if (Common::Error error = ExtReadInode(volume, ino, inode); error.Code() != 0) {
        return error;
    }
    if (!LINUX_S_ISDIR(inode.i_mode)) {
        return Error(ERR_CorruptDirectory);
    }
    ExtListing listing{&entries, volume.Fs()->super->s_inodes_count, wanted, false};
    const int flags = (inode.i_flags & EXT4_INLINE_DATA_FL) != 0 ? DIRENT_FLAG_INCLUDE_INLINE_DATA : 0;
    const errcode_t code = ext2fs_dir_iterate2(volume.Fs(), ino, flags, nullptr, ExtCollect, &listing);
    // Checked before the code, because an aborted walk still returns success and would pass a
    // cut-off list as complete.
    if (listing.outOfMemory) {
        return NotEnoughMemory();
    }
    if (code != 0) {
        return volume.TakeFailure(code, ERR_CorruptDirectory);
    }
    return Common::Success;
}

// A position in the tree that can be kept after its iterator has gone. The volume pointer is there
// to be compared with a directory's own volume; it does not keep the volume alive and is not
// followed here.
class ExtIdentifier final : public file_identifier {
  public:
    ExtIdentifier(const ExtVolume* volume, ExtEntry entry) : volume_(volume), entry_(std::move(entry)) {}
    ExtIdentifier* Clone() const override { return new ExtIdentifier(*this); }

    const ExtVolume* Volume() const noexcept { return volume_; }
    const ExtEntry& Entry() const noexcept { return entry_; }

  private:
    const ExtVolume* volume_;
    ExtEntry entry_;
};

// An open regular file. It owns the library's file handle and holds the volume, and keeps its own
// position, so several files can be read in turn on the one volume.
class ExtFile final : public ri_file {
  public:
    ExtFile(ExtVolumePtr volume, ext2_file_t file, std::uint64_t size)
        : volume_(std::move(volume)), file_(file), size_(size) {}
    ~ExtFile() override {
        // The handle is closed in the body, under the lock, while volume_ still holds the file
        // system; members are released after the body, so the volume cannot go first.
        std::lock_guard<std::mutex> hold(volume_->Lock());
        ext2fs_file_close(file_);
    }
    ExtFile(const ExtFile&) = delete;

    using i_file::Read;
    void Read(void* buffer, unsigned size, unsigned& got) override {
        got = 0;
        // Reading at or past the end yields 0 bytes and no error, which is how a caller sees the
        // end of the file. After an error each further read also yields 0.
        if (Bad() || size == 0 || position_ >= size_) {
            return;
        }
        std::lock_guard<std::mutex> hold(volume_->Lock());
        // The position is set again for each read, so the handle's own position need not match
        // position_ after a Seek or a failed read.
        errcode_t code = ext2fs_file_llseek(file_, position_, EXT2_SEEK_SET, nullptr);
        unsigned done = 0;
        if (code == 0) {
            code = ext2fs_file_read(file_, buffer, size, &done);
        }
        // On failure got stays 0 and position_ does not move, even if the library had delivered
        // part of the data.
        if (code != 0) {
            SetError(ExtTreeError(LINE_TAG, FILE_READ_ERROR,
                                  volume_->TakeFailure(code, ERR_InvalidBlockList)));
            return;
        }
        got = done;
        position_ += done;
    }
    file_off_t Size() override { return static_cast<file_off_t>(size_); }
    // A position past the end is accepted, and Read then gives nothing. A negative one sets the
    // error and leaves the old position in place; the 0 returned then is not a new position.
    file_off_t Seek(file_off_t position) override {
        if (position < 0) {
            SetError(LINE_TAG, FILE_SEEK_ERROR);
            return 0;
        }
        position_ = static_cast<std::uint64_t>(position);
        return position;
    }
    file_off_t SeekRel(file_off_t offset) override {
        return Seek(static_cast<file_off_t>(position_) + offset);
    }
    file_off_t SeekEnd(file_off_t offset) override {
        return Seek(static_cast<file_off_t>(size_) + offset);
    }

  private:
    ExtVolumePtr volume_;
    ext2_file_t file_;
    std::uint64_t size_;
    std::uint64_t position_ = 0;
};

// Walks a fixed list of entries taken when the iterator was made. Inode and name are read on the
// first question that needs them and kept until Next, so skipping over items costs no disk access.
class ExtIterator final : public i_dir::iterator {
  public:
    ExtIterator(ExtVolumePtr volume, ExtEntries entries) : volume_(std::move(volume)), entries_(std::move(entries)) {
        // An empty directory starts at its end: the error state is the end mark, and it also stops
        // the other methods from indexing the empty list.
        if (entries_->empty()) {
            SetError(LINE_TAG, FILE_EOF);
        }
    }

    void Next() override {
        if (Bad()) {
            return;
        }
        // Both cached parts belong to the item being left. Without the reset the next item would
        // answer with the previous inode or link target.
        loaded_ = false;
        linkLoaded_ = false;
        if (++index_ >= entries_->size()) {
            SetError(LINE_TAG, FILE_EOF);
        }
    }
    file_identifier* GetIdentifier() override {
        // Made from the entry alone, so no inode is read. The caller owns the identifier.
        return Good() ? new ExtIdentifier(volume_.get(), Current()) : nullptr;
    }
    const file_char_t* FileName() override {
        if (!Load()) {
            return nullptr;
        }
        return wideName_.c_str();
    }
    file_off_t Size() override { return Load() ? static_cast<file_off_t>(EXT2_I_SIZE(&inode_)) : 0; }
    file_type FileType() override { return Load() ? ExtFileType(inode_.i_mode) : FILE_TYPE_REGULAR; }
    file_time_t ModificationTime() override {
        // The 4 added to the field's offset is its size, giving the byte where it ends. An inode
        // too short for the extra field still gives its time in whole seconds.
        return Load() ? ExtTime(inode_.i_mtime, inode_.i_mtime_extra, Has(offsetof(ext2_inode_large, i_mtime_extra) + 4)) : 0;
    }
    file_time_t StatusChangeTime() override {
        return Load() ? ExtTime(inode_.i_ctime, inode_.i_ctime_extra, Has(offsetof(ext2_inode_large, i_ctime_extra) + 4)) : 0;
    }
    file_time_t AccessTime() override {
        return Load() ? ExtTime(inode_.i_atime, inode_.i_atime_extra, Has(offsetof(ext2_inode_large, i_atime_extra) + 4)) : 0;
    }
    file_time_t CreationTime() override {
        // The creation time lies wholly in the extra area, so unlike the other times it can be
        // missing altogether; 0 then stands for not known. Its extra word is tested separately, as
        // the area may end between the two.
        if (!Load() || !Has(offsetof(ext2_inode_large, i_crtime) + 4)) {
            return 0;
        }
        return ExtTime(inode_.i_crtime, inode_.i_crtime_extra,
                       Has(offsetof(ext2_inode_large, i_crtime_extra) + 4));
    }
    unsigned UnixPermissions() override { return Load() ? inode_.i_mode : kFileValueNotKnown; }
    unsigned OwnerID() override { return Load() ? inode_uid(inode_) : kFileValueNotKnown; }
    unsigned GroupID() override { return Load() ? inode_gid(inode_) : kFileValueNotKnown; }
    unsigned HardLinkCount() override { return Load() ? inode_.i_links_count : 0; }
    // Device numbers are kept in the block array in one of two forms. The old one is in word 0:
    // 0x0801 is major 8, minor 1. When that word is 0 the wider form in word 1 applies.
    unsigned DeviceMajor() override {
        if (!IsDevice()) return 0;
        const std::uint32_t old = inode_.i_block[0];
        return old != 0 ? (old >> 8) & 0xFFu : (inode_.i_block[1] & 0xFFF00u) >> 8;
    }
    unsigned DeviceMinor() override {
        if (!IsDevice()) return 0;
        const std::uint32_t old = inode_.i_block[0];
        const std::uint32_t now = inode_.i_block[1];
        // In the wide form the minor number is split around the major: 0x00110305 has major 0x103
        // = 259, low minor bits 0x05 and high bits 0x100, so minor 0x105 = 261.
        return old != 0 ? old & 0xFFu : (now & 0xFFu) | ((now >> 12) & 0xFFF00u);
    }
    unsigned HasSubdirectories() override {
        return Load() && LINUX_S_ISDIR(inode_.i_mode) ? 2 : 0;
    }
    file_off_t InodeId() override { return Good() ? static_cast<file_off_t>(Current().ino) : 0; }
    // The link is read on demand, apart from the inode, so listing a directory does not pay for
    // targets nobody asks for. The text returned belongs to the iterator and changes when a later
    // link is loaded.
    const file_char_t* SymbolicLinkTarget() override {
        if (!Load() || !LINUX_S_ISLNK(inode_.i_mode)) {
            return nullptr;
        }
        if (!linkLoaded_ && !LoadLink()) {
            return nullptr;
        }
        return linkTarget_.c_str();
    }
    // A separate iterator over a one-item list holding the current entry. It shares the volume but
    // not this list or its position, and starts with nothing loaded.
    i_dir::iterator* StandAlone() override {
        if (Bad()) {
            return nullptr;
        }
        auto one = std::make_shared<std::vector<ExtEntry>>(1, Current());
        return new ExtIterator(volume_, std::move(one));
    }

    const ExtEntry* CurrentEntry() const { return Good() ? &(*entries_)[index_] : nullptr; }
    const ExtVolume* Volume() const noexcept { return volume_.get(); }

  private:
    const ExtEntry& Current() const { return (*entries_)[index_]; }
    bool Has(std::size_t end) const { return ExtHolds(inode_, end); }
    bool IsDevice() {
        return Load() && (LINUX_S_ISCHR(inode_.i_mode) || LINUX_S_ISBLK(inode_.i_mode));
    }

    // Reads the current item's inode and name once; false when the iterator
    // is bad or that fails (the iterator is then bad).
    bool Load() {
        if (Bad()) {
            return false;
        }
        if (loaded_) {
            return true;
        }
        Common::Error error;
        {
            // The lock covers just the library call; the inode copy in inode_ belongs to this
            // iterator and needs none afterwards.
            std::lock_guard<std::mutex> hold(volume_->Lock());
            error = ExtReadInode(*volume_, Current().ino, inode_);
        }
        if (error.Code() != 0) {
            SetError(ExtTreeError(LINE_TAG, FILE_READ_ERROR, error));
            return false;
        }
        const auto wide = FileNameFromNative(Current().name.c_str());
        if (!wide) {
            SetError(LINE_TAG, FILE_CORRUPTED);
            return false;
        }
        wideName_ = wide.get();
        // Set last, after both inode and name are in place, so a failure halfway never leaves a
        // half-read item marked as loaded.
        loaded_ = true;
        return true;
    }

    // Expects Load to have filled inode_ for a symbolic link, which SymbolicLinkTarget checks.
    bool LoadLink() {
        const std::uint64_t size = EXT2_I_SIZE(&inode_);
        // The size is taken from the disk, so it is bounded before it decides an allocation. An
        // empty target is refused too, as a link must point somewhere.
        if (size == 0 || size > kExtLinkLimit) {
            SetError(ExtTreeError(LINE_TAG, FILE_CORRUPTED, Error(ERR_CorruptInode)));
            return false;
        }
        std::string target(size, '\0');
        // A short target is stored in the inode's block array itself, which has 15 words, 60
        // bytes. The size test keeps the copy inside that array even if the inode claims more;
        // other targets are read like file contents.
        if (ext2fs_is_fast_symlink(reinterpret_cast<ext2_inode*>(&inode_)) &&
            size < sizeof inode_.i_block) {
            std::memcpy(target.data(), inode_.i_block, size);
        } else {
            std::lock_guard<std::mutex> hold(volume_->Lock());
            ext2_file_t file = nullptr;
            errcode_t code = ext2fs_file_open2(volume_->Fs(), Current().ino,
                                               reinterpret_cast<ext2_inode*>(&inode_), 0, &file);
            unsigned got = 0;
            if (code == 0) {
                code = ext2fs_file_read(file, target.data(), static_cast<unsigned>(size), &got);
                // Closed before the result is judged, so the handle is released on a failed or
                // short read as well.
                ext2fs_file_close(file);
            }
            if (code != 0 || got != size) {
                SetError(ExtTreeError(LINE_TAG, FILE_READ_ERROR,
                                      volume_->TakeFailure(code, ERR_CorruptInode)));
                return false;
            }
        }
        // The conversion below stops at the first zero byte, so a target with one inside would be
        // shown cut short and seem to point elsewhere.
        if (target.find('\0') != std::string::npos) {
            SetError(ExtTreeError(LINE_TAG, FILE_CORRUPTED, Error(ERR_CorruptInode)));
            return false;
        }
        const auto wide = FileNameFromNative(target.c_str());
        if (!wide) {
            SetError(LINE_TAG, FILE_CORRUPTED);
            return false;
        }
        linkTarget_ = wide.get();
        linkLoaded_ = true;
        return true;
    }

    ExtVolumePtr volume_;
    ExtEntries entries_;
    std::size_t index_ = 0;
    bool loaded_ = false;
    bool linkLoaded_ = false;
    ext2_inode_large inode_{};
    std::u16string wideName_;
    std::u16string linkTarget_;
};

// One directory, known by its entry alone: nothing of its contents is cached, and each lookup or
// listing walks the disk again. Successful opens clear the object's error, so a failed lookup does
// not spoil later ones.
class ExtDir final : public ri_dir {
  public:
    ExtDir(ExtVolumePtr volume, ExtEntry self) : volume_(std::move(volume)), self_(std::move(self)) {}

    ri_file* OpenI(const file_char_t* name, bool) override {
        ExtEntry entry;
        return Lookup(name, entry) ? OpenFile(entry) : nullptr;
    }
    ri_file* OpenI(iterator* item, bool) override {
        const ExtEntry* entry = EntryOf(item);
        return entry != nullptr ? OpenFile(*entry) : nullptr;
    }
    ri_file* OpenI(const file_identifier* item, bool) override {
        const ExtEntry* entry = EntryOf(item);
        return entry != nullptr ? OpenFile(*entry) : nullptr;
    }
    ri_dir* OpenDir(const file_char_t* name) override {
        // Handled before Lookup, which could not find it: the entry "." is left out of what a
        // directory lists.
        if (name != nullptr && name[0] == u'.' && name[1] == 0) {
            ClearError();
            return new ExtDir(volume_, self_);
        }
        ExtEntry entry;
        return Lookup(name, entry) ? OpenSubdir(entry) : nullptr;
    }
    ri_dir* OpenDir(iterator* item) override {
        const ExtEntry* entry = EntryOf(item);
        return entry != nullptr ? OpenSubdir(*entry) : nullptr;
    }
    ri_dir* OpenDir(const file_identifier* item) override {
        const ExtEntry* entry = EntryOf(item);
        return entry != nullptr ? OpenSubdir(*entry) : nullptr;
    }
    // Opens the directory that holds the last component and moves path on to that component. For
    // "a/b/c.txt" it opens b and leaves path at "c.txt". On failure path is unchanged.
    ri_dir* OpenDirOfFile(const file_char_t*& path) override {
        if (path == nullptr) {
            SetError(LINE_TAG, FILE_NOT_FOUND);
            return nullptr;
        }
        const std::u16string whole(path);
        const std::size_t last = whole.rfind(u'/');
        if (last == std::u16string::npos) {
            ClearError();
            return new ExtDir(volume_, self_);
        }
        ExtEntry at = self_;
        std::size_t start = 0;
        // The last slash is at or after start whenever the loop runs, so the search finds one. A
        // leading slash gives an empty part and is passed over: "/a/x" starts from this directory,
        // not from the root of the volume.
        while (start < last) {
            std::size_t end = whole.find(u'/', start);
            const std::u16string part = whole.substr(start, end - start);
            start = end + 1;
            if (part.empty() || part == u".") {
                continue;
            }
            // A temporary directory stands for the level reached so far, so the ordinary lookup
            // can be used. Its error has to be copied out, since it is set on the temporary and
            // not on this object.
            ExtDir step(volume_, at);
            ExtEntry next;
            if (!step.Lookup(part.c_str(), next) || !step.IsDirectory(next)) {
                SetError(step.Bad() ? step.GetError() : file_error(LINE_TAG, FILE_NOT_FOUND));
                return nullptr;
            }
            // The step must be a real directory by this point. A symbolic link in the middle of a
            // path ends the walk as not found instead of being followed.
            at = next;
        }
        // The pointer moves within the caller's own string, not within the copy, which ends with
        // this call.
        path += last + 1;
        ClearError();
        return new ExtDir(volume_, at);
    }
    // Reads the whole directory in one go under the lock, so the iterator never holds the lock
    // between items. If the walk fails, the entries gathered up to then are dropped and no
    // iterator is returned.
    iterator* GetIterator() override {
        auto entries = std::make_shared<std::vector<ExtEntry>>();
        Common::Error error;
        {
            std::lock_guard<std::mutex> hold(volume_->Lock());
            error = ExtListDir(*volume_, self_.ino, nullptr, *entries);
        }
        if (error.Code() != 0) {
            SetError(ExtTreeError(LINE_TAG, error == ERR_NotEnoughMemory.Code() ? FILE_OUT_OF_MEMORY
                                                                              : FILE_READ_ERROR,
                                  error));
            return nullptr;
        }
        ClearError();
        return new ExtIterator(volume_, std::move(entries));
    }
    iterator* GetIterator(const file_char_t* name) override {
        ExtEntry entry;
        if (!Lookup(name, entry)) {
            return nullptr;
        }
        return new ExtIterator(volume_, std::make_shared<std::vector<ExtEntry>>(1, entry));
    }
    iterator* GetIterator(const file_identifier* item) override {
        const ExtEntry* entry = EntryOf(item);
        if (entry == nullptr) {
            return nullptr;
        }
        return new ExtIterator(volume_, std::make_shared<std::vector<ExtEntry>>(1, *entry));
    }
    // Describes the directory itself, under the name it was opened by; for the root that is the
    // name given at mounting.
    iterator* GetSelfIterator() override {
        ClearError();
        return new ExtIterator(volume_, std::make_shared<std::vector<ExtEntry>>(1, self_));
    }
    dir_compare CompareDir(i_dir* other) override {
        const auto* dir = dynamic_cast<const ExtDir*>(other);
        // Inode numbers have meaning within one volume only, so two mounts are unrelated even when
        // they show the same disk.
        if (dir == nullptr || dir->volume_ != volume_) {
            return DIR_COMPARE_UNRELATED;
        }
        if (dir->self_.ino == self_.ino) {
            return DIR_COMPARE_SAME;
        }
        // No parents are walked. The root contains every other directory of its volume, so that
        // case can be answered from the inode number alone; for other pairs no relation is
        // claimed.
        return self_.ino == EXT2_ROOT_INO ? DIR_COMPARE_INSIDE : DIR_COMPARE_UNRELATED;
    }
    // Orders by inode number, so two hard links to one file compare equal whatever their names. A
    // null or foreign identifier counts as inode 0, which no listed entry has, and so sorts first.
    int CompareIDs(const file_identifier* a, const file_identifier* b) override {
        const auto* left = dynamic_cast<const ExtIdentifier*>(a);
        const auto* right = dynamic_cast<const ExtIdentifier*>(b);
        const ext2_ino_t l = left != nullptr ? left->Entry().ino : 0;
        const ext2_ino_t r = right != nullptr ? right->Entry().ino : 0;
        return l < r ? -1 : (l > r ? 1 : 0);
    }
    void GetDriveSize(file_off_t& total, file_off_t& free, file_off_t& available) override {
        std::lock_guard<std::mutex> hold(volume_->Lock());
        ext2_filsys fs = volume_->Fs();
        const std::uint64_t block = fs->blocksize;
        total = static_cast<file_off_t>(ext2fs_blocks_count(fs->super) * block);
        free = static_cast<file_off_t>(ext2fs_free_blocks_count(fs->super) * block);
        available = 0;  // read-only: nothing can be written
        ClearError();
    }
    bool IsPathSeparator(const file_char_t c) const override { return c == u'/'; }
    file_char_t PathSeparator() const override { return u'/'; }

  private:
    // Finds one safe name of this directory; false with the error set.
    bool Lookup(const file_char_t* name, ExtEntry& entry) {
        // The name must be a single component before it is searched for; anything else is reported
        // as not found, the same answer as for a missing name.
        if (!IsSafeFileNameComponent(name)) {
            SetError(LINE_TAG, FILE_NOT_FOUND);
            return false;
        }
        const auto native = FileNameToNative(name);
        if (!native) {
            SetError(LINE_TAG, FILE_NOT_FOUND);
            return false;
        }
        const std::string wanted(native.get());
        std::vector<ExtEntry> found;
        Common::Error error;
        {
            std::lock_guard<std::mutex> hold(volume_->Lock());
            error = ExtListDir(*volume_, self_.ino, &wanted, found);
        }
        if (error.Code() != 0) {
            SetError(ExtTreeError(LINE_TAG, FILE_READ_ERROR, error));
            return false;
        }
        if (found.empty()) {
            SetError(LINE_TAG, FILE_NOT_FOUND);
            return false;
        }
        // The walk stops at its first match, so found holds at most one entry.
        entry = std::move(found.front());
        return true;
    }

    // Accepts an iterator of this kind on this same volume that still stands on an item. The
    // pointer returned points into the iterator's list, so it is used before the iterator goes
    // away.
    const ExtEntry* EntryOf(iterator* item) {
        auto* ours = dynamic_cast<ExtIterator*>(item);
        const ExtEntry* entry = ours != nullptr && ours->Volume() == volume_.get() ? ours->CurrentEntry() : nullptr;
        if (entry == nullptr) {
            SetError(LINE_TAG, FILE_NOT_FOUND);
        }
        return entry;
    }
    const ExtEntry* EntryOf(const file_identifier* item) {
        const auto* ours = dynamic_cast<const ExtIdentifier*>(item);
        // Inode numbers from another volume would silently name a different file here, so such
        // identifiers are refused.
        if (ours == nullptr || ours->Volume() != volume_.get()) {
            SetError(LINE_TAG, FILE_NOT_FOUND);
            return nullptr;
        }
        return &ours->Entry();
    }

    // Reads the entry's inode; false with the error set.
    bool Inode(const ExtEntry& entry, ext2_inode_large& inode) {
        Common::Error error;
        {
            std::lock_guard<std::mutex> hold(volume_->Lock());
            error = ExtReadInode(*volume_, entry.ino, inode);
        }
        if (error.Code() != 0) {
            SetError(ExtTreeError(LINE_TAG, FILE_OPEN_ERROR, error));
            return false;
        }
        return true;
    }
    // Reads the inode afresh, because an ExtEntry does not carry the type. Takes the volume's lock
    // inside Inode, so it must not be called with the lock held.
    bool IsDirectory(const ExtEntry& entry) {
        ext2_inode_large inode;
        if (!Inode(entry, inode)) {
            return false;
        }
        if (!LINUX_S_ISDIR(inode.i_mode)) {
            SetError(LINE_TAG, FILE_NOT_FOUND);
            return false;
        }
        return true;
    }

    ri_file* OpenFile(const ExtEntry& entry) {
        ext2_inode_large inode;
        if (!Inode(entry, inode)) {
            return nullptr;
        }
        // Only regular files open; a link is never followed.
        if (!LINUX_S_ISREG(inode.i_mode)) {
            SetError(LINE_TAG, FILE_OPEN_ERROR);
            return nullptr;
        }
        // Opening gets its own locked scope, since Inode above has already taken and released the
        // lock. The failure is fetched while the lock is still held, as it concerns the library's
        // state after this very call.
        ext2_file_t file = nullptr;
        errcode_t code = 0;
        Common::Error failure;
        {
            std::lock_guard<std::mutex> hold(volume_->Lock());
            code = ext2fs_file_open2(volume_->Fs(), entry.ino, reinterpret_cast<ext2_inode*>(&inode),
                                     0, &file);
            if (code != 0) {
                failure = volume_->TakeFailure(code, ERR_CorruptInode);
            }
        }
        if (code != 0) {
            SetError(ExtTreeError(LINE_TAG, FILE_OPEN_ERROR, failure));
            return nullptr;
        }
        // From here ExtFile owns the handle. If it cannot be allocated no destructor will run, so
        // the handle is closed by hand under the lock.
        auto* made = new (std::nothrow) ExtFile(volume_, file, EXT2_I_SIZE(&inode));
        if (made == nullptr) {
            std::lock_guard<std::mutex> hold(volume_->Lock());
            ext2fs_file_close(file);
            SetError(LINE_TAG, FILE_OUT_OF_MEMORY);
            return nullptr;
        }
        ClearError();
        return made;
    }
    ri_dir* OpenSubdir(const ExtEntry& entry) {
        if (!IsDirectory(entry)) {
            return nullptr;
        }
        ClearError();
        return new ExtDir(volume_, entry);
    }

    ExtVolumePtr volume_;
    ExtEntry self_;
};

}  // namespace

// Mounts count sectors of the disk from first on. The disk is only borrowed here: it must outlive
// root and whatever was opened from it. The root has an empty name, and root is null after any
// failure.
Common::Error MountExtFileSystem(Fdisk::SimpleDisk* disk, std::uint64_t first, std::uint64_t count,
                                 std::unique_ptr<ri_dir>& root) {
    root.reset();
    std::shared_ptr<ExtVolume> volume;
    const ExtVolume::OpenMeaning meaning{&ERR_UnsupportedFS, &ERR_InvalidFileSystem};
    if (Common::Error error = ExtVolume::Open(disk, first, count, nullptr, meaning, volume);
        error.Code() != 0) {
        return error;
    }
    try {
        root = std::make_unique<ExtDir>(std::move(volume), ExtEntry{std::string(), EXT2_ROOT_INO});
    } catch (const std::bad_alloc&) {
        return NotEnoughMemory();
    }
    return Common::Success;
}

Common::Error MountExtFileSystem(std::shared_ptr<Fdisk::SimpleDisk> disk,
                                 const std::string& rootName, std::unique_ptr<ri_dir>& root) {
    root.reset();
    if (disk == nullptr) {
        return Error(ERR_UnsupportedFS);
    }
    std::shared_ptr<ExtVolume> volume;
    const ExtVolume::OpenMeaning meaning{&ERR_UnsupportedFS, &ERR_InvalidFileSystem};
    // The disk reports its last sector, so the count is one more: a last sector of 2047 means 2048
    // sectors.
    if (Common::Error error = ExtVolume::Open(disk.get(), 0, disk->GetMaxAbsSector() + 1, nullptr,
                                              meaning, volume);
        error.Code() != 0) {
        return error;
    }
    // The volume takes over the disk after a successful opening, so the disk lives as long as
    // anything made from root. Had opening failed, this call's own reference would simply be
    // released on return.
    volume->KeepAlive(std::move(disk));
    try {
        root = std::make_unique<ExtDir>(std::move(volume), ExtEntry{rootName, EXT2_ROOT_INO});
    } catch (const std::bad_alloc&) {
        return NotEnoughMemory();
    }
    return Common::Success;
}

}  // namespace resizer::kit
