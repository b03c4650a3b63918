// Folders of the local tree held open, and items named through them.
//
// Every posix_dir stands on a posix_dir_handle, and every operation on the
// folder's items goes through the handle's descriptor with the *at calls, so a
// folder that is renamed, or replaced by a symbolic link, after the tree
// reached it cannot lead the tree anywhere else.
//
// Roots and children. A root is a folder named by a deliberate absolute path
// (what a caller named: a source or target given on a command line, a path
// given to OSFiles()): it is opened as the path says, following links, once.
// Every other handle is a folder reached from its parent handle by one name
// and opened relative to the parent's descriptor with O_NOFOLLOW, so a
// symbolic link in its place is refused (ENOTDIR), never followed.
//
// Lifetime and limits. The descriptor (O_PATH|O_DIRECTORY: it gives no access
// to the contents by itself, and needs no permission on the folder) is opened
// at the first call of Descriptor() that succeeds; a failure is not kept, so a
// folder made after its handle was made opens at its next use. A handle keeps
// its parent (the folder ".." leads back to) and closes its descriptor when
// the last directory on it or below it is gone: a walk holds one descriptor
// per level of the folders in use, plus one per open listing. A folder whose
// status is all that is asked is never opened (ReadStatus names it in its
// parent); a name replaced between that read and a later open gives the open
// the new folder, as if the folder changed right after its status was read:
// either way the folder is the name's in the held parent.
//
// Handles are shared by clones of a directory and by the directories below it,
// which may live on different threads: Descriptor() is thread-safe, the rest is
// fixed at construction.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <string>

class posix_dir_handle {
  public:
    // A root over an absolute, folded native path.
    static std::shared_ptr<posix_dir_handle> Root(const std::string& path);
    // The folder called name (one component) in parent.
    static std::shared_ptr<posix_dir_handle> Child(std::shared_ptr<posix_dir_handle> parent,
                                                   const std::string& name);

    posix_dir_handle(const posix_dir_handle&) = delete;
    posix_dir_handle& operator=(const posix_dir_handle&) = delete;
    ~posix_dir_handle();

    // The folder's descriptor, opened now if it is not yet; -1 with errno when
    // it cannot be opened (ENOTDIR for a symbolic link in a child's place).
    int Descriptor();

    // Asked only while a listing memo is at work (file/listing_memo.h): the
    // device and inode say which folder a record is of, the times whether the
    // folder changed since it was recorded.
    // The folder's status read now: of the descriptor when it is open, else
    // of the name in the held parent (not following a link; ENOTDIR for
    // anything but a folder there); false with errno when it cannot be read.
    // The first one read is kept for Status().
    bool ReadStatus(struct stat& out);
    // The status read first and kept (reading it now when none is); null
    // with errno when it cannot be read.
    const struct stat* Status();

    // The folder's absolute native path: where it was named or reached.
    const std::string& Path() const noexcept { return path_; }
    // Null for a root.
    const std::shared_ptr<posix_dir_handle>& Parent() const noexcept { return parent_; }
    // The name in the parent; for a root its path.
    const std::string& Name() const noexcept { return name_; }

  private:
    posix_dir_handle(std::shared_ptr<posix_dir_handle> parent, std::string name, std::string path);

    const std::shared_ptr<posix_dir_handle> parent_;
    const std::string name_;
    const std::string path_;
    std::mutex open_lock_;
    std::atomic<int> descriptor_{-1};
    std::atomic<bool> has_status_{false};
    struct stat status_ = {};
};

// One item as the *at calls name it: a name (one component, or "." for the
// folder itself) inside a held folder, or, with no folder, an absolute path
// resolved as given (a deliberate path).
struct posix_item {
    std::shared_ptr<posix_dir_handle> folder;
    std::string name;

    // The folder's descriptor, AT_FDCWD for a path; false with errno when the
    // folder cannot be opened.
    bool At(int& descriptor) const;
    // The item's absolute native path.
    std::string Path() const;
    // The item that a folder is in its own parent (a root: its path).
    static posix_item Of(const std::shared_ptr<posix_dir_handle>& handle);
};
