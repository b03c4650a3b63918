// A tree through per-file backup streams: every item of the source becomes a
// stream (BackupFile) and is restored from it under the target (RestoreFile),
// both through the local tree.
//
// Order, so that any tree comes back as it was:
//  - a folder is created owner-only first; its own stream, taken before its
//    items are read, is restored after all its items, so that a read-only
//    folder can still receive them and its times are not changed by them;
//  - the source root's stream is restored last, onto the target itself;
//  - later members of a hard-link group become hard links to the first.
// The data of files larger than 256 KiB goes through a scratch file in the
// target (removed at once), so large files are never held in memory; smaller
// files, folders and other items go through memory. Files are not flushed one by one: the tree is
// built under a temporary name beside the target, the volume is synced once, and only then does the
// tree get the target's name.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>

#include "file/dir.h"
#include "file/file_backup.h"
#include "file/memory_backup_stream.h"
#include "spool_stream.h"

struct roundtrip_counts {
    std::uint64_t files = 0;
    std::uint64_t folders = 0;
    std::uint64_t links = 0;
    std::uint64_t others = 0;  // FIFOs, sockets, device nodes
    std::uint64_t hard_links = 0;
    std::uint64_t data_bytes = 0;    // file sizes as listed
    std::uint64_t stream_bytes = 0;  // bytes of all chunks
    std::uint64_t failures = 0;
};

class tree_roundtrip {
  public:
    // Told about each item (its path relative to the source, native bytes) once
    // it is restored, or made a hard link to an earlier one; about a failure
    // with the error.
    using item_report = std::function<void(const std::string& path, file_type type,
                                           std::uint64_t stream_bytes, bool hard_link)>;
    using failure_report = std::function<void(const std::string& path, const file_error& error)>;

    tree_roundtrip(item_report on_item, failure_report on_failure)
        : on_item_(std::move(on_item)), on_failure_(std::move(on_failure)) {}

    // Copies the tree at source into target, which must not exist yet. Both
    // paths are resolved once, links and all, before anything is made; a
    // target that really lies inside the source is refused. An item that fails
    // is reported and the copy goes on with the next one. False when anything
    // failed (each failure was reported); when the sync fails the tree keeps
    // its temporary name.
    bool Run(const std::string& source, const std::string& target);

    const roundtrip_counts& Counts() const noexcept { return counts_; }

  private:
    // The items of one folder.
    void CopyItems(i_dir& source, rio_dir& target, const std::string& path);
    void CopyFolder(i_dir& source, i_dir::iterator& item, rio_dir& target, const file_char_t* name,
                    const std::string& path);
    void CopyNonFolder(i_dir& source, i_dir::iterator& item, rio_dir& target,
                       const file_char_t* name, const std::string& path,
                       std::pair<std::uint64_t, std::uint64_t> device);
    // The stream of an item (null: the directory itself) in memory.
    file_error BackupToMemory(i_dir& source, const file_identifier* item,
                              memory_backup_chunks& chunks);
    file_error RestoreFromMemory(rio_dir& target, const file_char_t* name,
                                 memory_backup_chunks chunks);
    void Fail(const std::string& path, const file_error& error);

    item_report on_item_;
    failure_report on_failure_;
    roundtrip_counts counts_;
    std::unique_ptr<rio_file> spool_file_;
    std::unique_ptr<spool_writer> spool_;
    // Hard-link groups: (device, inode) to the target path of the first member.
    std::map<std::tuple<std::uint64_t, std::uint64_t, std::uint64_t>, std::u16string> linked_;
};
