// The local tree: a directory of this machine, implementing rio_dir with the
// C library's file calls. It is the source tree of backups and the target tree
// of restores; OSFiles() (file/unix/os_files.h) gives the process-wide one over
// the current directory.
//
// Held folders. A posix_dir stands on a folder held open (file/unix/
// posix_dir_handle.h) and does everything to its items relative to that
// folder's descriptor (openat, fstatat, mkdirat, renameat, unlinkat, linkat,
// symlinkat, readlinkat, fchownat, utimensat, mknodat). The folder is opened
// at the directory's first use, not when the directory is made: OpenDir never
// touches the disk. Once opened it stays the same folder for the directory's
// life, even if its path is renamed or replaced meanwhile.
//
// How names lead to folders:
//  - A directory made over a path (the constructor, OSFiles(), the machine
//    tree) is a root: a deliberate path, opened as it says, following links.
//  - Items of a listing and identifiers name one item of this folder: their
//    native name must be a single component (FILE_OPEN_ERROR otherwise), and
//    a folder among them is opened without following a link: a folder swapped
//    for a symbolic link after the listing gives an error (FILE_OPEN_ERROR,
//    errno ENOTDIR) at the directory's first use, never another folder.
//  - A name is folded into this directory's path ("/" and ".." resolved, as
//    GetPosixPath does; FullPath() and CompareDir use the folded paths). When
//    the result lies inside the tree this directory was reached in (its root
//    or below), it is walked from the deepest folder of that tree that holds
//    it, one component at a time and never through a symbolic link; ".." thus
//    climbs to the folder the directory was actually reached from. A name
//    that leads outside the tree (absolute elsewhere, or climbing above the
//    root) is a deliberate path, resolved as it says. OSFiles() takes every
//    name as a deliberate path. Names from outside (an archive, a listing of
//    another tree) must still be checked with IsSafeFileNameComponent
//    (file/safe_name.h), so that they can never become deliberate paths.
//
// Errors: every operation that resolves a name first clears the directory's
// error and leaves its own outcome there, cleared on success; the others set
// the error only on failure. System-call failures use the errno map of
// file/unix/posix_error.h with the operation's base code; a held folder that
// cannot be opened counts as that operation's failure (FILE_NOT_FOUND for a
// missing folder). Nothing is skipped because of an earlier error.
//
// Links at the final name: items are examined with lstat semantics and changed
// on the link itself (owner, mode, times). Never followed at the final name:
//  - OpenI, OpenO and OpenIO by iterator or identifier (a listed item): a
//    symbolic link is refused; OpenI also expects a regular file: it opens
//    with O_NONBLOCK and checks the opened item with fstat, so a FIFO or
//    device swapped in after the listing is refused (FILE_OPEN_ERROR) instead
//    of being read or waited on; the flag stays on the descriptor of the
//    regular file, whose reads it does not change;
//  - Create (the restore of a file) fails with FILE_CREATE_ERROR at an
//    existing symbolic link instead of writing through it; an exclusive
//    Create (file_access_internals::exclusive) fails with FILE_ALREADY_EXIST
//    at any existing item and leaves it as it is.
// OpenI, OpenO and OpenIO by name follow a link at the final name, as the name
// given to them says (only there: the folders on the way are held ones).
//
// Change notification polls the folder by its path (file/unix/dir_notification.h).
//
// A posix_dir and its iterators are used by one thread at a time, except the
// OSFiles() directory, whose error is per thread. Clones share the held folder.
#pragma once

#include <sys/stat.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <string>

#include "file/dir.h"
#include "file/dir_iterator.h"
#include "file/unix/posix_dir_handle.h"
#include "file/unix/posix_file.h"

struct NotificationItem;  // file/unix/dir_notification.cpp

class posix_dir : public rio_dir {
  public:
    class stat_iterator;
    class iterator;
    class self_iterator;

    // A root over path: absolute native path, "/" for the root; taken as
    // given, nothing is checked on disk until the first use.
    explicit posix_dir(const std::string& path);
    posix_dir(const posix_dir&) = delete;
    posix_dir& operator=(const posix_dir&) = delete;
    ~posix_dir() override;

    // Read only; by iterator or identifier: a regular file, never through a link.
    posix_file* OpenI(const file_char_t* name, bool share) override;
    posix_file* OpenI(i_dir::iterator* item, bool share) override;
    posix_file* OpenI(const file_identifier* item, bool share) override;
    // A new directory for the name (see the file comment); the disk is not
    // consulted. By name the result is a rio_dir, so that a derived tree may
    // lead elsewhere (the machine tree's roots, file/machine_tree/root_dir.h); here it
    // is a posix_dir.
    rio_dir* OpenDir(const file_char_t* name) override;
    posix_dir* OpenDir(i_dir::iterator* item) override;
    posix_dir* OpenDir(const file_identifier* item) override;
    // The holding directory comes from OpenDir(name).
    rio_dir* OpenDirOfFile(const file_char_t*& path) override;
    // FILE_TYPE_SYSTEM_CONFIG "/etc", FILE_TYPE_HOME(_2) $HOME (absolute),
    // FILE_TYPE_TEMP "/tmp"; others FILE_UNSUPPORTED. Success keeps the error.
    posix_dir* OpenSpecialDir(file_type type) override;
    // Opens the held folder; errno map with base FILE_OPEN_ERROR.
    i_dir::iterator* GetIterator() override;
    // Stands on the named item; null with the item's status error
    // (FILE_NOT_FOUND when missing).
    i_dir::iterator* GetIterator(const file_char_t* name) override;
    i_dir::iterator* GetIterator(const file_identifier* item) override;
    // Stands on this directory as an item of its parent folder (a root: its
    // path, examined without following a link at the end).
    i_dir::iterator* GetSelfIterator() override;
    // The path with a trailing "/" (except "/"), owned by the directory.
    const file_char_t* FullPath() override;
    // By path for another posix_dir; DIR_COMPARE_UNRELATED for other trees.
    dir_compare CompareDir(i_dir* other) override;
    // Order of the native names.
    int CompareIDs(const file_identifier* a, const file_identifier* b) override;
    file_type DriveType() override;
    // Of the volume holding the held folder.
    void GetDriveSize(file_off_t& total, file_off_t& free, file_off_t& available) override;
    bool IsPathSeparator(const file_char_t c) const override;
    file_char_t PathSeparator() const override;
    bool IsNativePath() const override;
    // Answers STME, GSYP and SYFS.
    void IOCTL(ioctl_argument& request) override;
    // Change notification (file/unix/dir_notification.h): the directory is
    // polled by its modification time on one process-wide thread and the
    // listener hears of a change once, until ResumeNotification. Success
    // clears the error; FILE_OPEN_ERROR when the thread cannot be started,
    // FILE_OUT_OF_MEMORY when the watch cannot be made.
    void EnableNotification(notification* listener) override;
    void ResumeNotification() override;

    // Write only; by iterator or identifier never through a link.
    posix_file* OpenO(const file_char_t* name, bool share) override;
    posix_file* OpenO(i_dir::iterator* item, bool share) override;
    posix_file* OpenO(const file_identifier* item, bool share) override;
    // Read-write; by iterator or identifier never through a link.
    posix_file* OpenIO(const file_char_t* name, bool share) override;
    posix_file* OpenIO(i_dir::iterator* item, bool share) override;
    posix_file* OpenIO(const file_identifier* item, bool share) override;
    // Read-write, created or truncated (created only, when access says
    // exclusive); mode from access (0644 when null).
    posix_file* Create(const file_char_t* name, bool share,
                       const file_access_internals* access) override;
    void Remove(const file_char_t* name) override;
    void Rename(const file_char_t* from, const file_char_t* to) override;
    void RenameNoReplace(const file_char_t* from, const file_char_t* to) override;
    // renameat2 with RENAME_EXCHANGE; a file system without it gives
    // FILE_UNSUPPORTED (errno EINVAL), and nothing moves.
    void RenameExchange(const file_char_t* first, const file_char_t* second) override;
    void CreateHardLink(const file_char_t* name, const file_char_t* existing) override;
    // target is stored as given (converted to native bytes, never folded).
    void CreateSymLink(const file_char_t* name, const file_char_t* target, file_type type,
                       const file_access_internals* access) override;
    // Mode from access (0755 when null).
    void CreateDir(const file_char_t* name, const file_access_internals* access) override;
    void RemoveDir(const file_char_t* name) override;
    // Of the item itself (fchownat without following).
    void SetUnixOwner(const file_char_t* name, unsigned uid, unsigned gid) override;
    // Of the item itself (_lchmodat).
    void SetUnixPermissions(const file_char_t* name, unsigned mode) override;
    void CreateDeviceNode(const file_char_t* name, file_type type, unsigned mode, unsigned major,
                          unsigned minor) override;

    // Opens a native path as given (a deliberate path, following links):
    // OpenAt(AT_FDCWD, path, flags, mode).
    virtual posix_file* Open(const std::string& native_path, int flags, int mode);

    const std::string& NativePath() const noexcept { return handle_->Path(); }

  protected:
    // Every open of the directory: openat(folder, name, flags | O_CLOEXEC,
    // mode) wrapped in a new posix_file; errno map with base FILE_OPEN_ERROR,
    // FILE_OUT_OF_MEMORY when the object cannot be made (the descriptor is
    // closed). A derived directory may replace how its items are opened.
    virtual posix_file* OpenAt(int folder, const char* name, int flags, int mode);

    // A directory on a held folder (a child, or a clone's shared one).
    explicit posix_dir(std::shared_ptr<posix_dir_handle> handle);
    // Makes the directory object for a folder this one leads to; a derived
    // tree makes its own class. Null with FILE_OUT_OF_MEMORY.
    virtual posix_dir* MakeDir(std::shared_ptr<posix_dir_handle> handle);
    // True when every name is a deliberate path (OSFiles()).
    virtual bool DeliberateNames() const { return false; }

    // Clear the error, then find where a name, an item of one of this class's
    // iterators, or a the_identifier leads. False with the error set
    // (FILE_OUT_OF_MEMORY for a name that cannot be converted, FILE_OPEN_ERROR
    // for an unusable iterator or identifier, or a native name of them that is
    // not one component).
    bool Locate(posix_item& out, const file_char_t* name);
    bool Locate(posix_item& out, i_dir::iterator* item);
    bool Locate(posix_item& out, const file_identifier* item);
    // The folder a name leads to: a held one, a new child, or a new root.
    bool LocateDir(std::shared_ptr<posix_dir_handle>& out, const file_char_t* name);

  private:
    // renameat2 with flags (0, RENAME_NOREPLACE or RENAME_EXCHANGE).
    void RenameWith(const file_char_t* from, const file_char_t* to, unsigned flags);
    // Where a folded native name leads: the holding folder and the last
    // component, or (leading to a held folder itself) that folder and ".".
    posix_item Resolve(const char* native) const;
    // The item's folder descriptor into descriptor, or false with the
    // operation's error (base code) set.
    bool FolderOf(const posix_item& item, int& descriptor, unsigned base);
    // Opens an item through OpenAt; a folder that cannot be held is the
    // open's failure.
    posix_file* OpenItem(const posix_item& item, int flags, int mode);
    // The read that backs up a listed item (see the file comment).
    posix_file* OpenRegularForReading(const posix_item& item);
    // Opens an existing item (by name, iterator or identifier) with the
    // given open(2) flags.
    posix_file* OpenExisting(const file_char_t* name, int flags);
    template <class Item>
    posix_file* OpenExisting(Item item, int flags);
    template <class Item>
    posix_dir* OpenListedDir(Item item);
    // A new self_iterator over the item; the directory takes its error.
    i_dir::iterator* MakeSelfIterator(posix_item item, std::string path);
    void SetSystemTimes(ioctl_argument& request);
    void GetSystemPath(ioctl_argument& request);
    void SyncVolume(ioctl_argument& request);
    void SyncFolder(ioctl_argument& request);

    const std::shared_ptr<posix_dir_handle> handle_;
    // The folder opened for the volume's syncs at the first SYFS (a query
    // too), kept: a sync reports the volume's write-back failures since then.
    std::mutex volume_lock_;
    int volume_descriptor_ = -1;  // under volume_lock_
    std::mutex full_path_lock_;
    std::unique_ptr<char16_t[]> full_path_;  // under full_path_lock_
    std::atomic<const char16_t*> full_path_made_{nullptr};
    // The watch of EnableNotification, null while not watched; guarded by the
    // notification machinery's lock.
    NotificationItem* watch_ = nullptr;
};
