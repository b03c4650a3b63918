/*
 * Collects restored files and folders in a batch and completes them together in Commit: sync,
 * move, then folder attributes. The entries share ownership of their directories, while held_ only
 * counts distinct addresses to tell when the batch is full. Commit leaves the batch empty and
 * ready for use again.
 */
#include "file/copy_commits.h"

#include <algorithm>
#include <cstdint>
#include <utility>

#include "file/advanced_copy.h"
#include "file/ioctl_requests.h"
#include "file/temp_restore.h"

namespace {

// One volume of the target: its device when the directory tells it, else the
// directory itself (synced on its own).
struct volume_key {
    std::uint32_t major = 0;
    std::uint32_t minor = 0;
    const void* dir = nullptr;

    bool operator==(const volume_key&) const = default;
};

// Two directories on one device give equal keys, so their volume is synced once; the address in
// the fallback key matches no other directory.
volume_key VolumeOf(rio_dir& dir) {
    get_system_path_ioctl request;
    dir.IOCTL(request);
    if (dir.GetError().Code() == 0) {
        return {request.device_major, request.device_minor, nullptr};
    }
    return {0, 0, &dir};
}

}  // namespace

copy_commits::~copy_commits() {
    RemoveTemporaries();
}

// A set, so a directory with a thousand files counts once.
void copy_commits::Hold(const void* dir) {
    held_.insert(dir);
}

void copy_commits::AddFile(const std::shared_ptr<rio_dir>& dir, std::u16string temp,
                           std::u16string name) {
    Hold(dir.get());
    files_.push_back({dir, std::move(temp), std::move(name)});
}

void copy_commits::AddFolder(const std::shared_ptr<i_dir>& source,
                             std::unique_ptr<file_identifier> id,
                             const std::shared_ptr<rio_dir>& target, std::u16string name) {
    Hold(source.get());
    Hold(target.get());
    folders_.push_back({source, std::move(id), target, std::move(name)});
}

// Compared with >=, since AddFolder can hold two new directories at once and take the count from
// 255 to 257.
bool copy_commits::Full() const noexcept {
    return held_.size() >= kMaxHeldDirs || files_.size() >= kMaxFiles;
}

file_error copy_commits::SyncVolumes() {
    std::vector<volume_key> synced;
    const void* last = nullptr;
    for (const file_entry& file : files_) {
        // Saves the query for consecutive files of one directory; the search below catches the
        // other repeats.
        if (file.dir.get() == last) {
            continue;
        }
        last = file.dir.get();
        const volume_key key = VolumeOf(*file.dir);
        if (std::find(synced.begin(), synced.end(), key) != synced.end()) {
            continue;
        }
        sync_volume_ioctl request;
        file.dir->IOCTL(request);
        if (file_error error = file.dir->GetError(); error.Code() != 0) {
            return error;
        }
        synced.push_back(key);
    }
    return file_error();
}

void copy_commits::RemoveTemporaries() {
    for (const file_entry& file : files_) {
        // An empty temp means the file already has its final name, so there is nothing to remove.
        if (!file.temp.empty()) {
            RemoveTemporary(file.dir.get(), file.temp.c_str());
        }
    }
    files_.clear();
}

file_error copy_commits::Commit(bool& rename_pending) {
    file_error first = SyncVolumes();
    const bool synced = first.Code() == 0;
    if (!synced) {
        // This also empties files_, so the loop below has nothing left to move.
        RemoveTemporaries();
    }
    for (const file_entry& file : files_) {
        if (file.temp.empty()) {
            continue;
        }
        file_error error =
            MoveTempOver(file.dir.get(), file.temp.c_str(), file.name.c_str(), rename_pending);
        if (error.Code() != 0 && first.Code() == 0) {
            first = error;
        }
    }
    files_.clear();
    if (synced) {
        for (folder_entry& folder : folders_) {
            // One flag per folder, OR-ed in below, so that a later folder cannot clear what a move
            // or an earlier folder has set.
            bool pending = false;
            advanced_copy_options options;
            options.durability = file_durability::caller_syncs;
            options.listed_type = FILE_TYPE_DIRECTORY;
            file_error error =
                AdvancedCopyFile(folder.source.get(), folder.id.get(), folder.target.get(),
                                 folder.name.c_str(), false, pending, nullptr, 0, options);
            rename_pending = rename_pending || pending;
            if (error.Code() != 0 && first.Code() == 0) {
                first = error;
            }
        }
    }
    // Cleared after a failed sync too; those folders do not get their attributes.
    folders_.clear();
    held_.clear();
    return first;
}
