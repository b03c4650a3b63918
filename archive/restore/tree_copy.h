// The copy of a plain directory tree into a target tree as a restore
// activity: the same overwrite rules, temporary names, commit and rollback as
// a restore out of an archive (archive/restore/restore_context.h), for sources that
// are directories rather than points in time.
//
// Each entry is copied by the file layer's advanced copy (file/advanced_copy.h).
// An entry whose folder existed in the target before, a new folder among
// them, is written under a fresh work name and renamed over its final name at
// the commit (a new folder's contents under their own names inside it); a
// copy that is cancelled or fails removes what it wrote and answers
// FILE_CANCELED or its error, also when the cancel came before Execute. Work
// names and the journal are a restore's: a copy first removes what killed
// runs left in its target. A full disk changes that: the copy switches to
// immediate renaming, every entry written so far takes its final name at once
// (what it replaced is removed) and every later one as soon as it is written,
// so a cancel after the switch still answers FILE_CANCELED but leaves those
// entries in place.
//
// Overwrite rules (flags, archive/restore/restore_params.h): RESTORE_NEVER_OVERWRITE
// keeps every existing entry; RESTORE_KEEP_NOT_OLDER keeps one that is newer
// than the source's (an entry of the same time is replaced, unlike in a
// restore out of an archive). A kept folder's contents are still copied, its
// own attributes are left alone; a folder that was there gets its attributes
// only after the commit.
//
// An entry of another kind than the source's (a file where a folder goes, a
// folder where a file goes, a link, a FIFO) is kept or replaced as a file is,
// by the rules of a restore (archive/restore/restore_context.h): replaced at
// the commit, a link as the link, an old folder removed with its contents
// once every rename is done; a kept one keeps a folder's contents out. What
// is never done: descending into a target entry that is not a real folder,
// or using a name from the source's listing that is not one component
// (FILE_CORRUPTED for that entry).
//
// Hard links: names that share an inode in the source (a link count above
// one and the same inode id, within one volume of the source) come out as
// hard links of one file. The first name met is copied; each later one is
// linked, by the rules of a restore (archive/restore/restore_links.h), to
// the file this run wrote for the first, never to anything else: a group
// whose first name was kept, skipped or failed gets its data from its next
// name, and so does a name that cannot be linked (another volume of the
// target): a lost link, never lost data. A name whose size or time differs
// from its group's first is copied on its own: it cannot be the same file.
//
// Progress: the source's size is added up on a second thread while the copy
// runs; the percent stays 0 until that sum is known.
#pragma once

#include <atomic>
#include <compare>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "archive/points/activity.h"
#include "archive/points/callbacks.h"
#include "archive/restore/restore_context.h"
#include "archive/restore/restore_links.h"
#include "file/dir.h"
#include "file/dir_iterator.h"
#include "file/identifier.h"

namespace Archive {

class Copier final : public ActivityImpl<RestoreContext> {
  public:
    // None is owned; source and target outlive the copier; callback may be null.
    Copier(i_dir* source, rio_dir* target, unsigned flags, RestoreCallback* callback);
    ~Copier() override;

    // Success, FILE_CANCELED, or the error that stopped the copy.
    Error Execute() override;

  private:
    enum class Outcome {
        Copied,   // the entry was written (under its work name)
        Kept,     // an existing entry stays; a folder's contents are still copied
        Dropped,  // the entry and its contents are passed over
        Stop,     // the copy ends with the error
    };

    // Copies entry of dir (and a folder's contents) into target; false stops.
    bool CopyEntry(i_dir* dir, i_dir::iterator* entry, rio_dir* target, unsigned flags,
                   bool existed, Common::Error& error);
    // Copies the entry itself under name.
    Outcome CopyItem(i_dir* dir, i_dir::iterator* entry, rio_dir* target, unsigned flags,
                     const std::u16string& name, Common::Error& error);
    // What becomes of a folder's own attributes once its contents are copied.
    enum class FolderAttributes {
        Keep,   // a kept folder: untouched
        Now,    // a new folder: copied again now (its contents changed its times)
        Later,  // a folder that was there: copied after the commit, so that a
                // cancel leaves it as it was
    };
    // The contents of a copied or kept folder.
    bool CopyContents(i_dir* dir, i_dir::iterator* entry, rio_dir* target, unsigned flags,
                      const std::u16string& name, bool existed, FolderAttributes attributes,
                      Common::Error& error);
    // Copies the attributes of the folders that were there.
    Common::Error CopyLaterAttributes();
    // What the callback answers for a failed entry: Dropped (skip), Stop, or
    // Copied standing for "try again".
    Outcome Ask(rio_dir* target, const std::u16string& name, Common::Error& error);
    bool Canceled() const;
    // The hard-link group of a non-folder entry whose inode has more than one
    // name (groups count from 1); kNoLinkGroup for an entry of one name, an
    // inode number of 0, or a name whose size or time differs from its
    // group's first.
    static constexpr std::uint64_t kNoLinkGroup = 0;
    std::uint64_t LinkGroup(i_dir* dir, i_dir::iterator* entry);

    i_dir* source_;
    rio_dir* target_;
    unsigned flags_;
    RestoreCallback* callback_;
    std::atomic<std::int64_t> total_{0};
    struct LaterFolder {
        std::shared_ptr<i_dir> source;
        std::unique_ptr<file_identifier> id;
        std::shared_ptr<rio_dir> target;
        std::u16string name;
        unsigned flags = 0;
    };
    std::vector<LaterFolder> later_;  // inner folders first

    // An inode of the source: its number within the volume the copy is in
    // (a drive entry's contents count as one, the device when the source's
    // folder tells it).
    struct SourceInode {
        std::uint32_t volume = 0;
        std::uint32_t device_major = 0;
        std::uint32_t device_minor = 0;
        file_off_t inode = 0;
        auto operator<=>(const SourceInode&) const = default;
    };
    struct LinkGroupInfo {
        std::uint64_t group = 0;
        std::int64_t size = 0;
        std::int64_t time = 0;
    };
    std::map<SourceInode, LinkGroupInfo> links_;
    // Where each group's first name was written; links only ever point there.
    RestoreInodeMap inodes_;
    std::uint32_t volume_ = 0;
    std::uint32_t volumes_ = 0;
};

// A new copier of source's contents into target.
std::unique_ptr<Operation> CopyDirs(i_dir* source, rio_dir* target, unsigned flags,
                                    RestoreCallback* callback);

}  // namespace Archive
