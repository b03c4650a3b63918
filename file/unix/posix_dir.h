// The local tree: a directory over an absolute native path of this machine,
// implementing rio_dir with the C library's file calls. It is the source tree
// of backups and the target tree of restores; OSFiles() (file/unix/os_files.h)
// gives the process-wide one over the current directory.
//
// Names are converted with the file-name encoding (file/unix/file_name_encoding.h)
// and folded into the directory's path (GetPosixPath): "/" and ".." inside a
// name are resolved, so callers may pass deliberate paths. Names from outside
// must be checked with IsSafeFileNameComponent first (file/safe_name.h).
//
// Errors: every operation that builds the path of a name first clears the
// directory's error and leaves its own outcome there, cleared on success; the
// others set the error only on failure. System-call failures use the errno map
// of file/unix/posix_error.h. Nothing is skipped because of an earlier error.
//
// Links: items are examined with lstat and changed on the link itself (owner,
// mode, times). Two opens never follow a link at the final name:
//  - OpenI by iterator or identifier (the read that backs up a listed item)
//    expects a regular file: it opens with O_NOFOLLOW|O_NONBLOCK, checks the
//    opened item with fstat and only then makes the descriptor blocking, so a
//    symbolic link, FIFO or device swapped in after the listing is refused
//    (FILE_OPEN_ERROR) instead of being read or waited on;
//  - Create (the restore of a file) fails with FILE_CREATE_ERROR at an existing
//    symbolic link instead of writing through it.
// OpenI by name, OpenO and OpenIO follow links as the paths given to them say.
// Directories on the way to an item are always followed.
//
// A posix_dir and its iterators are used by one thread at a time, except the
// OSFiles() directory, whose error is per thread.
#pragma once

#include <sys/stat.h>

#include <memory>
#include <mutex>
#include <string>

#include "file/dir.h"
#include "file/dir_iterator.h"
#include "file/unix/posix_file.h"

struct NotificationItem;  // file/unix/dir_notification.cpp

class posix_dir : public rio_dir {
  public:
    class stat_iterator;
    class iterator;
    class self_iterator;

    // path: absolute native path, "/" for the root; taken as given, nothing is
    // checked on disk.
    explicit posix_dir(const std::string& path);
    posix_dir(const posix_dir&) = delete;
    posix_dir& operator=(const posix_dir&) = delete;
    ~posix_dir() override;

    // Read only; by iterator or identifier: a regular file, never through a link.
    posix_file* OpenI(const file_char_t* name, bool share) override;
    posix_file* OpenI(i_dir::iterator* item, bool share) override;
    posix_file* OpenI(const file_identifier* item, bool share) override;
    // A new directory over the folded path; the disk is not consulted. By name
    // the result is a rio_dir, so that a derived tree may lead elsewhere (the
    // machine tree's roots, file/unix/root_dir.h); here it is a posix_dir.
    rio_dir* OpenDir(const file_char_t* name) override;
    posix_dir* OpenDir(i_dir::iterator* item) override;
    posix_dir* OpenDir(const file_identifier* item) override;
    // The holding directory comes from OpenDir(name).
    rio_dir* OpenDirOfFile(const file_char_t*& path) override;
    // FILE_TYPE_SYSTEM_CONFIG "/etc", FILE_TYPE_HOME(_2) $HOME (absolute),
    // FILE_TYPE_TEMP "/tmp"; others FILE_UNSUPPORTED. Success keeps the error.
    posix_dir* OpenSpecialDir(file_type type) override;
    i_dir::iterator* GetIterator() override;
    // Stands on the item at directory path + "/" + name (not folded); null
    // with the item's status error (FILE_NOT_FOUND when missing).
    i_dir::iterator* GetIterator(const file_char_t* name) override;
    i_dir::iterator* GetIterator(const file_identifier* item) override;
    i_dir::iterator* GetSelfIterator() override;
    // The path with a trailing "/" (except "/"), owned by the directory.
    const file_char_t* FullPath() override;
    // By path for another posix_dir; DIR_COMPARE_UNRELATED for other trees.
    dir_compare CompareDir(i_dir* other) override;
    // Order of the native names.
    int CompareIDs(const file_identifier* a, const file_identifier* b) override;
    file_type DriveType() override;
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

    // Write only.
    posix_file* OpenO(const file_char_t* name, bool share) override;
    posix_file* OpenO(i_dir::iterator* item, bool share) override;
    posix_file* OpenO(const file_identifier* item, bool share) override;
    // Read-write.
    posix_file* OpenIO(const file_char_t* name, bool share) override;
    posix_file* OpenIO(i_dir::iterator* item, bool share) override;
    posix_file* OpenIO(const file_identifier* item, bool share) override;
    // Read-write, created or truncated; mode from access (0644 when null).
    posix_file* Create(const file_char_t* name, bool share,
                       const file_access_internals* access) override;
    void Remove(const file_char_t* name) override;
    void Rename(const file_char_t* from, const file_char_t* to) override;
    void CreateHardLink(const file_char_t* name, const file_char_t* existing) override;
    // target is stored as given (converted to native bytes, never folded).
    void CreateSymLink(const file_char_t* name, const file_char_t* target, file_type type,
                       const file_access_internals* access) override;
    // Mode from access (0755 when null).
    void CreateDir(const file_char_t* name, const file_access_internals* access) override;
    void RemoveDir(const file_char_t* name) override;
    // Of the item itself (lchown).
    void SetUnixOwner(const file_char_t* name, unsigned uid, unsigned gid) override;
    // Of the item itself (_lchmod).
    void SetUnixPermissions(const file_char_t* name, unsigned mode) override;
    void CreateDeviceNode(const file_char_t* name, file_type type, unsigned mode, unsigned major,
                          unsigned minor) override;

    // Opens a native path: open(path, flags | O_CLOEXEC, mode) wrapped in a new
    // posix_file. A derived directory may replace how native paths are opened.
    virtual posix_file* Open(const std::string& native_path, int flags, int mode);

    const std::string& NativePath() const noexcept { return path_; }

  protected:
    // Clear the error, then build the folded path of a name, an item of one of
    // this class's iterators, or a the_identifier. False with the error set
    // (FILE_OUT_OF_MEMORY for a name that cannot be converted, FILE_OPEN_ERROR
    // for an unusable iterator or identifier).
    bool GetPath(std::string& out, const file_char_t* name);
    bool GetPath(std::string& out, i_dir::iterator* item);
    bool GetPath(std::string& out, const file_identifier* item);

  private:
    // The directory's path, "/" (unless the path is "/") and native_name.
    std::string ItemPath(const char* native_name) const;
    // The read that backs up a listed item (see the file comment).
    posix_file* OpenRegularForReading(const std::string& native_path);
    // Opens an existing item (by name, iterator or identifier) with the
    // given open(2) flags, following links: deliberate opens.
    posix_file* OpenExisting(const file_char_t* name, int flags);
    template <class Item>
    posix_file* OpenExisting(Item item, int flags);
    // A new self_iterator over native_path; the directory takes its error.
    i_dir::iterator* MakeSelfIterator(const std::string& native_path);
    void SetSystemTimes(ioctl_argument& request);
    void GetSystemPath(ioctl_argument& request);
    void SyncVolume(ioctl_argument& request);

    const std::string path_;
    std::once_flag full_path_once_;
    std::unique_ptr<char16_t[]> full_path_;
    // The watch of EnableNotification, null while not watched; guarded by the
    // notification machinery's lock.
    NotificationItem* watch_ = nullptr;
};
