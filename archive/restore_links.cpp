/*
 * Remembers the path written for each hard-link group and turns later names of the group into
 * links to it. Record must come before Link for a group, or Link answers FILE_NOT_FOUND. Link
 * creates the link at once, under a work name if the entry existed and otherwise under its final
 * name, then passes both names to the context's ScheduleRename.
 */
#include "archive/restore_links.h"

#include "archive/restore_names.h"
#include "file/dir_iterator.h"
#include "file/file_error.h"
#include "file/safe_name.h"

namespace Archive {

void RestoreInodeMap::Record(std::uint64_t group, rio_dir* dir, const std::u16string& name) {
    const file_char_t* path = dir->FullPath();
    if (path == nullptr) {
        return;  // a tree without paths cannot be linked into
    }
    // Joined without a separator, so FullPath has to end in one; recording a group again replaces
    // its path.
    groups_[group] = std::u16string(path) + name;
}

Common::Error RestoreInodeMap::Link(std::uint64_t group, rio_dir* dir, const std::u16string& name,
                                    bool existed, RestoreContext& context, std::int64_t position) {
    if (!IsSafeFileNameComponent(name.c_str(), name.size())) {
        return Common::Error(LINE_TAG, FILE_CORRUPTED);
    }
    const auto found = groups_.find(group);
    if (found == groups_.end()) {
        return Common::Error(LINE_TAG, FILE_NOT_FOUND);
    }
    std::u16string work = name;
    if (existed) {
        // A fresh name: nothing of the target is touched before the commit.
        for (int attempt = 0;; ++attempt) {
            work = name;
            GenerateTempName(&work);
            std::unique_ptr<i_dir::iterator> there(dir->GetIterator(work.c_str()));
            static_cast<void>(dir->GetError());
            if (there == nullptr) {
                break;
            }
            // attempt starts at 0, so nine names are tried before giving up.
            if (attempt == 8) {
                return Common::Error(LINE_TAG, FILE_ALREADY_EXIST);
            }
        }
    }
    static_cast<void>(dir->GetError());
    dir->CreateHardLink(work.c_str(), found->second.c_str());
    if (dir->Bad()) {
        return dir->GetError();
    }
    return context.ScheduleRename(dir, work, name, position);
}

}  // namespace Archive
