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
// Under a listing memo (file/listing_memo.h) a listing records the entries it
// reads and the statuses read of them, or replays a folder's record without
// opening the folder (posix_dir_memo.cpp); a replayed listing names its
// entries through the held folder's own descriptor. While a listing prefetch
// is active too (file/listing_prefetch.h), a recording listing takes the
// folder's whole prefetched record as its recording and answers its entries'
// statuses from it.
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

#include "file/listing_memo.h"
#include "file/unix/posix_dir.h"
#include "file/unix/read_ahead_worker.h"

// A directory stream over the folder, or null with errno.
DIR* OpenListing(posix_dir_handle& folder);
// The replay of the folder's record when a listing memo replays on this
// thread and holds a complete record of it (file/listing_memo.h); else null
// (also when it cannot be made).
posix_dir::iterator* ReplayListing(const std::shared_ptr<posix_dir_handle>& folder);
// A listing of the folder from a whole record that a listing prefetch read
// (file/listing_prefetch.h) when a memo records on this thread and such a
// record of the folder as it is now can be had; the record is adopted into
// the memo as this listing's recording. Else null (the folder is then read
// as usual).
posix_dir::iterator* PrefetchedListing(const std::shared_ptr<posix_dir_handle>& folder);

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
    // holder, when given, is the held folder the descriptor is of: a status
    // recorded by a listing memo for it is used, or one read is recorded;
    // once: a lookup of this one entry (file/listing_memo.h FindStatus).
    // With a holder, folder may be kHeldFolder: the holder's descriptor,
    // opened only when the status has to be read or the link target is
    // asked (a replayed listing needs neither). The holder must outlive the
    // item.
    static constexpr int kHeldFolder = -1;
    void DoStat(int folder, const char* name, std::string path,
                posix_dir_handle* holder = nullptr, bool once = false);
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
    // The descriptor the item is named in: kHeldFolder is the holder's,
    // opened at the first use (a status not recorded, a link read).
    int ItemFolder();

    int item_folder_ = kHeldFolder;
    posix_dir_handle* item_holder_ = nullptr;
    std::string item_name_;
    std::string item_path_;
};

class posix_dir::iterator : public posix_dir::stat_iterator {
  public:
    // Takes the open stream of the held folder and moves to the first item.
    // Made while a listing memo records on this thread, it records what it
    // reads (file/listing_memo.h).
    iterator(std::shared_ptr<posix_dir_handle> folder, DIR* stream);
    // Replays a folder's complete record instead of reading the folder; the
    // record is dropped from the memo when the listing ends, unless it was
    // adopted (a prefetched record that stands for this listing's recording).
    iterator(std::shared_ptr<posix_dir_handle> folder, std::shared_ptr<ListingMemo> memo,
             std::shared_ptr<const ListingMemo::Folder> record, bool adopted);
    ~iterator() override;

    // FILE_EOF after the last item; a failing read of the directory is
    // FILE_READ_ERROR, so a listing is never cut short silently.
    void Next() override;
    // A self_iterator on the current item, as the held folder's
    // GetIterator(identifier) makes it (posix_dir_stand_alone.cpp).
    i_dir::iterator* StandAlone() override;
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
    // The next entry of the folder, from the stream or the replayed record;
    // false at the end (errno set on a read error, 0 at the end).
    bool NextListed(const char*& name, unsigned char& type);
    // Starts a record of the folder when a memo records on this thread.
    void StartRecord();
    // Keeps a listed entry in the record being made, if any.
    void RecordEntry(const char* name, unsigned char type);
    // The listing is at its end (end_error_ set): the record is complete, or
    // dropped after a read error.
    void EndRecord();
    // The listing goes: a record left unfinished and a replayed one are dropped.
    void EndMemo();
    void ReadAhead(const entry& listed);

    std::string prefix_;  // the directory's path and "/" (nothing added to "/")
    std::shared_ptr<posix_dir_handle> holder_;
    DIR* stream_ = nullptr;  // null for a replayed listing
    // Where the entries are named: the stream's descriptor; for a replayed
    // listing the held one, kHeldFolder until it is needed.
    int folder_ = kHeldFolder;
    std::shared_ptr<ListingMemo> memo_;
    std::shared_ptr<ListingMemo::Folder> record_;        // being recorded
    std::shared_ptr<const ListingMemo::Folder> replay_;  // being replayed
    std::size_t replay_next_ = 0;
    bool adopted_ = false;  // replay_ is the memo's recording, kept at the end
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
    self_iterator(posix_item item, std::string path);

    // There is no next item: FILE_UNSUPPORTED.
    void Next() override;
    const char* GetFileName() override;
    void StatFile() override;

  private:
    posix_item item_;
    std::string name_;
};
