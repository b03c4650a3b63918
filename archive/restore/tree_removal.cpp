/*
 * Deletes one named item of a directory, working depth first. RemoveTree enters RemoveAt at depth
 * 0; RemoveAt looks the name up, removes a non-folder at once, and for a folder gathers the child
 * names, calls itself on each and then removes the emptied folder. Results travel back up as an
 * Error whose code 0 means success.
 */
#include "archive/restore/tree_removal.h"

#include <memory>
#include <vector>

#include "file/dir_iterator.h"
#include "file/file_error.h"

namespace Archive {

namespace {

// A tree deeper than this is left as it is: the restore that made it goes no
// deeper either (one held folder per level).
constexpr unsigned kMaxDepth = 1024;

// Uses fallback when dir holds no error code, so a step known to have failed is never answered as
// success.
Common::Error ErrorOf(rio_dir& dir, unsigned fallback) {
    Common::Error error = dir.GetError();
    return error.Code() != 0 ? error : Common::Error(LINE_TAG, fallback);
}

Common::Error RemoveAt(rio_dir* dir, const std::u16string& name, unsigned depth) {
    std::unique_ptr<i_dir::iterator> self(dir->GetIterator(name.c_str()));
    if (self == nullptr) {
        Common::Error error = dir->GetError();
        if (error.Code() == FILE_NOT_FOUND) {
            return Common::Error();
        }
        return error.Code() != 0 ? error : Common::Error(LINE_TAG, FILE_REMOVE_ERROR);
    }
    if (self->FileType() != FILE_TYPE_DIRECTORY) {
        self.reset();
        dir->Remove(name.c_str());
        return dir->Bad() ? ErrorOf(*dir, FILE_REMOVE_ERROR) : Common::Error();
    }
    // Only folders reach this check: with the top item at depth 0, a file at depth 1024 is still
    // removed, while a folder there is refused before its mode is touched.
    if (depth >= kMaxDepth) {
        return Common::Error(LINE_TAG, FILE_REMOVE_ERROR);
    }
    // Its entries go, whatever its mode says.
    dir->SetUnixPermissions(name.c_str(), 0700);
    // A failed mode change is not fatal; its error is dropped so that the Bad() check below judges
    // the open alone.
    dir->DiscardError();
    std::unique_ptr<rio_dir> inner(dir->OpenDir(self.get()));
    if (inner == nullptr || dir->Bad()) {
        return ErrorOf(*dir, FILE_OPEN_ERROR);
    }
    self.reset();
    // The names first, then the removals: the listing is not disturbed.
    std::vector<std::u16string> names;
    {
        std::unique_ptr<i_dir::iterator> entry(inner->GetIterator());
        if (entry == nullptr) {
            Common::Error error = inner->GetError();
            // FILE_EOF with no iterator means an empty folder: names stays empty and the folder
            // itself is still removed.
            if (error.Code() != FILE_EOF) {
                return error.Code() != 0 ? error : Common::Error(LINE_TAG, FILE_OPEN_ERROR);
            }
        }
        for (; entry != nullptr && entry->Good(); entry->Next()) {
            const file_char_t* listed = entry->FileName();
            if (listed == nullptr) {
                continue;
            }
            std::u16string child = listed;
            if (child.empty() || child == u"." || child == u"..") {
                continue;
            }
            names.push_back(std::move(child));
        }
        // A listing that broke off ends the removal here, before any child has been touched.
        if (entry != nullptr && entry->Bad() && !entry->Empty()) {
            return entry->GetError();
        }
    }
    Common::Error first;
    for (const std::u16string& child : names) {
        Common::Error error = RemoveAt(inner.get(), child, depth + 1);
        if (error.Code() != 0 && first.Code() == 0) {
            first = error;
        }
    }
    inner.reset();
    dir->RemoveDir(name.c_str());
    if (dir->Bad()) {
        Common::Error error = ErrorOf(*dir, FILE_REMOVE_ERROR);
        // A child left behind usually makes RemoveDir fail too, so the child's error, the cause,
        // is preferred.
        return first.Code() != 0 ? first : error;
    }
    return first;
}

}  // namespace

Common::Error RemoveTree(rio_dir* dir, const std::u16string& name) {
    return RemoveAt(dir, name, 0);
}

}  // namespace Archive
