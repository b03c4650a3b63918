// The iterators of the local tree. Both read an item's status relative to the
// folder that holds it (fstatat without following), so links are never
// followed unless asked (ResolveLink).
//
// stat_iterator: the shared queries. Every attribute query except FileName,
// GetIdentifier and IsHidden first brings the status up to date (StatFile); a
// bad iterator answers neutral values and stays bad.
// iterator: the listing of a held folder (readdir, "." and ".." skipped); it
// reads the status afresh on each query, and answers FileType from the
// directory entry while it has not read the status. Made while a
// ListingReadAhead is active on the thread (file/listing_read_ahead.h), it
// reads up to kReadAheadFiles entries ahead of the one it stands on and hands
// the names of the regular ones among them to the scope's thread, which asks
// the kernel to start reading each one's first bytes in this very folder
// (file/unix/read_ahead_worker.h): a listing is at most that many files
// ahead, and a failure to read ahead is ignored. An error of the folder's
// read met ahead is reported when the listing reaches it.
// self_iterator: one named item, or the directory itself; status read once.
//
// OpenListing opens a listing of a held folder: the folder's own descriptor is
// reopened for reading ("." of it, or through its /proc magic link when the
// folder may not be searched), so the listing is of that very folder and
// needs read permission on it only (a folder that may be listed but not
// entered lists, and its items fail one by one).
#pragma once

#include <dirent.h>
#include <sys/stat.h>

#include <cstddef>
#include <deque>
#include <memory>
#include <string>

#include "file/unix/posix_dir.h"
#include "file/unix/read_ahead_worker.h"

// A directory stream over the folder, or null with errno.
DIR* OpenListing(posix_dir_handle& folder);

class posix_dir::stat_iterator : public i_dir::iterator {
  public:
    // The current item's native name; null when there is none.
    virtual const char* GetFileName() = 0;
    // Brings the status record up to date, or sets the error.
    virtual void StatFile() = 0;

    file_identifier* GetIdentifier() override;
    const file_char_t* FileName() override;
    file_off_t Size() override;
    file_off_t SizeOnDisk() override;
    file_type FileType() override;
    file_time_t ModificationTime() override;
    file_time_t StatusChangeTime() override;
    file_time_t AccessTime() override;
    unsigned UnixPermissions() override;
    bool IsHidden() override;
    unsigned OwnerID() override;
    unsigned GroupID() override;
    unsigned HardLinkCount() override;
    // glibc major()/minor() of st_rdev.
    unsigned DeviceMajor() override;
    unsigned DeviceMinor() override;
    // Follows at most 128 links from the item; a dangling link resolves to the
    // missing target's directory and name.
    i_dir::dir_and_ident ResolveLink(bool flag) override;
    file_off_t InodeId() override;
    // The link's contents as stored (not resolved).
    const file_char_t* SymbolicLinkTarget() override;

  protected:
    // The status of name in the folder held by descriptor (AT_FDCWD: name is
    // a path), without following a link; path is the item's full path. The
    // error is the errno map with base FILE_READ_ERROR; cleared on success.
    // The descriptor must stay open while the iterator may read the link.
    void DoStat(int folder, const char* name, const std::string& path);
    // Forgets the current item (name, link target, status).
    void ForgetItem();
    // Good, and the status is read.
    bool StatusReady();
    bool HasStatus() const noexcept { return has_status_; }
    const struct stat& Status() const noexcept { return status_; }

  private:
    std::unique_ptr<char16_t[]> name_;
    std::unique_ptr<char16_t[]> link_target_;
    bool has_status_ = false;
    struct stat status_ = {};
    int item_folder_ = -1;
    std::string item_name_;
    std::string item_path_;
};

class posix_dir::iterator : public posix_dir::stat_iterator {
  public:
    // Takes the open stream and moves to the first item.
    iterator(const std::string& directory_path, DIR* stream);
    ~iterator() override;

    // FILE_EOF after the last item; a failing read of the directory is
    // FILE_READ_ERROR, so a listing is never cut short silently.
    void Next() override;
    file_type FileType() override;
    const char* GetFileName() override;
    void StatFile() override;

    static constexpr std::size_t kReadAheadFiles = 32;

  private:
    // One entry as the folder's read gave it.
    struct entry {
        std::string name;
        unsigned char type = DT_UNKNOWN;  // d_type
    };

    // Reads the next entry into ahead_ (reading it ahead when asked); false
    // at the end of the folder or on a read error (end_error_).
    bool ReadEntry();
    void ReadAhead(const entry& listed);

    std::string prefix_;  // the directory's path and "/" (nothing added to "/")
    DIR* stream_;
    read_ahead_hints hints_;
    const std::size_t window_;  // entries read before the current one is taken
    std::deque<entry> ahead_;
    entry current_;
    bool has_current_ = false;
    bool ended_ = false;
    int end_error_ = 0;  // errno of a failed read; 0 at the end
};

class posix_dir::self_iterator : public posix_dir::stat_iterator {
  public:
    // Reads the status of the item once; path is its full path, and its name
    // the text after the last "/" of it ("/" when that is empty). The item's
    // folder is kept (for its link).
    self_iterator(const posix_item& item, const std::string& path);

    // There is no next item: FILE_UNSUPPORTED.
    void Next() override;
    const char* GetFileName() override;
    void StatFile() override;

  private:
    posix_item item_;
    std::string name_;
};
