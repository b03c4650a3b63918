// What a tree copy that makes its files durable once per run, instead of once
// per file, still owes before its items are complete (file/advanced_copy_dirs.cpp).
//
// Items are restored without a flush, under temporary names; folders get their
// own attributes only after every item inside them has its final name (a move
// changes a folder's times, and a read-only mode would keep the move out). So
// the copy collects: files to be moved from their temporary names over their
// final names, and folders whose attributes are still to be copied. Commit()
// syncs each target volume once (sync_volume_ioctl), then moves the files, then
// copies the folders' attributes in the order they were added (an inner folder
// before its parent). Nothing takes its final name before its data is on the
// medium, which is what a flush per file followed by a move gave.
//
// The directories the entries need are held until the commit; Full() says when
// enough are held that the copy should commit before it goes on. A batch
// destroyed uncommitted (the copy was left by an exception) removes the
// temporary items it holds.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <unordered_set>
#include <vector>

#include "file/dir.h"
#include "file/file_error.h"
#include "file/identifier.h"

class copy_commits {
  public:
    copy_commits() = default;
    copy_commits(const copy_commits&) = delete;
    copy_commits& operator=(const copy_commits&) = delete;
    ~copy_commits();

    // A file restored without a flush in dir: under temp, to be moved over
    // name; or under its final name already (temp empty), to be synced only.
    void AddFile(const std::shared_ptr<rio_dir>& dir, std::u16string temp, std::u16string name);
    // A folder whose own attributes (item id of source) are to be copied onto
    // name in target once its items are final.
    void AddFolder(const std::shared_ptr<i_dir>& source, std::unique_ptr<file_identifier> id,
                   const std::shared_ptr<rio_dir>& target, std::u16string name);

    bool Full() const noexcept;
    bool Empty() const noexcept { return files_.empty() && folders_.empty(); }

    // Syncs, moves, copies the folders' attributes, and empties the batch. When
    // the sync fails the temporary items are removed and nothing is moved;
    // otherwise every step is tried and the first failure is returned.
    // rename_pending as for RestoreFile with via_temp.
    [[nodiscard]] file_error Commit(bool& rename_pending);

    // Directories held before Full() is true, and files (their names are small).
    static constexpr std::size_t kMaxHeldDirs = 256;
    static constexpr std::size_t kMaxFiles = 16384;

  private:
    struct file_entry {
        std::shared_ptr<rio_dir> dir;
        std::u16string temp;
        std::u16string name;
    };
    struct folder_entry {
        std::shared_ptr<i_dir> source;
        std::unique_ptr<file_identifier> id;
        std::shared_ptr<rio_dir> target;
        std::u16string name;
    };

    // Counts a directory the batch now holds.
    void Hold(const void* dir);
    file_error SyncVolumes();
    void RemoveTemporaries();

    std::vector<file_entry> files_;
    std::vector<folder_entry> folders_;
    std::unordered_set<const void*> held_;
};
