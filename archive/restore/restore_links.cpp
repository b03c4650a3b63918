#include "archive/restore/restore_links.h"

#include "archive/restore/restore_names.h"
#include "file/file_error.h"
#include "file/safe_name.h"

namespace Archive {

namespace {

constexpr int kLinkNameAttempts = 8;

}  // namespace

void RestoreInodeMap::Record(std::uint64_t group, rio_dir* dir, RestoreContext::RecordId record) {
    const file_char_t* path = dir->FullPath();
    if (path == nullptr) {
        return;  // a tree without paths cannot be linked into
    }
    groups_[group] = FirstMember{std::u16string(path), record};
}

Common::Error RestoreInodeMap::Link(std::uint64_t group, rio_dir* dir, const std::u16string& name,
                                    bool existed, RestoreContext& context, std::int64_t position,
                                    unsigned kind) {
    if (!IsSafeFileNameComponent(name.c_str(), name.size())) {
        return Common::Error(LINE_TAG, FILE_CORRUPTED);
    }
    const auto found = groups_.find(group);
    if (found == groups_.end()) {
        return Common::Error(LINE_TAG, FILE_NOT_FOUND);
    }
    const std::u16string placed = context.PlacedName(found->second.record);
    if (placed.empty()) {
        groups_.erase(found);
        return Common::Error(LINE_TAG, FILE_NOT_FOUND);
    }
    const std::u16string first = found->second.folder + placed;
    // Under a fresh name when something may stand under name: nothing of the
    // target is touched before the commit. A link never replaces an entry,
    // so a temporary name taken meanwhile is only passed over.
    std::u16string work = name;
    for (int attempt = 1;; ++attempt) {
        if (existed) {
            if (Common::Error named = context.WorkName(dir, name, &work); named.Code() != 0) {
                return named;
            }
        }
        dir->DiscardError();
        dir->CreateHardLink(work.c_str(), first.c_str());
        if (dir->Good()) {
            break;
        }
        Common::Error error = dir->GetError();
        if (error.Code() == FILE_NOT_FOUND) {
            groups_.erase(group);  // the first member is gone from its place
            return error;
        }
        if (!existed || error.Code() != FILE_ALREADY_EXIST || attempt == kLinkNameAttempts) {
            return error;
        }
    }
    return context.ScheduleRename(dir, work, name, position, nullptr, kind);
}

}  // namespace Archive
