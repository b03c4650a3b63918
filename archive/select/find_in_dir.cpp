// Paths inside a tree turned into the pairs a selection is built from.
#include "archive/select/sel_dir.h"

namespace Archive {

bool FindInDirectory(i_dir* root, const file_char_t* path, std::unique_ptr<i_dir>* dir,
                     std::unique_ptr<file_identifier>* ident) {
    dir->reset();
    if (ident != nullptr) {
        ident->reset();
    }
    std::u16string trimmed(path);
    while (!trimmed.empty() && root->IsPathSeparator(trimmed.back())) {
        trimmed.pop_back();
    }
    const file_char_t* last = trimmed.c_str();
    dir->reset(root->OpenDirOfFile(last));
    std::unique_ptr<i_dir::iterator> entry;
    if (*dir != nullptr && *last != u'\0') {
        entry.reset((*dir)->GetIterator(last));
        if (entry != nullptr && entry->Bad()) {
            entry.reset();
        }
    }
    bool wantIdent = ident != nullptr;
    if (entry == nullptr) {
        // The path as a directory: then it names that directory itself, and
        // only when the directory is really there (a tree may make objects
        // for folders it has not looked at).
        dir->reset(root->OpenDir(path));
        if (*dir != nullptr) {
            const std::unique_ptr<i_dir::iterator> self((*dir)->GetSelfIterator());
            if (self != nullptr ? self->Bad() : (*dir)->Bad()) {
                dir->reset();
            }
        }
        wantIdent = false;
    }
    if (wantIdent) {
        ident->reset(entry->GetIdentifier());
        if (*ident == nullptr) {
            dir->reset();
        }
    }
    root->DiscardError();  // the failed lookups are the answer, not the root's state
    return *dir != nullptr;
}

void ResolvePaths(i_dir* root, const std::list<std::u16string>& paths,
                  std::list<DirAndIdent>& out) {
    for (const std::u16string& path : paths) {
        DirAndIdent found;
        if (FindInDirectory(root, path.c_str(), &found.dir, &found.ident)) {
            out.push_back(std::move(found));
        }
    }
}

std::unique_ptr<i_dir> CreateSelectedDir(i_dir* dir, const std::list<std::u16string>& include,
                                         const std::list<std::u16string>& exclude,
                                         Common::Error* error) {
    if (dir == nullptr) {
        if (error != nullptr) {
            *error = Common::Error(LINE_TAG, FILE_OPEN_ERROR);
        }
        return nullptr;
    }
    const bool whole = include.empty() || (include.size() == 1 && include.front().empty());
    if (whole && exclude.empty()) {
        return nullptr;  // nothing to select: the directory itself is the answer
    }
    std::list<DirAndIdent> included;
    if (whole) {
        DirAndIdent all;
        all.dir.reset(Clone(dir));
        if (all.dir != nullptr) {
            included.push_back(std::move(all));
        }
    } else {
        ResolvePaths(dir, include, included);
    }
    std::list<DirAndIdent> excluded;
    ResolvePaths(dir, exclude, excluded);
    if (included.empty()) {
        // None of the paths exists: that is an error, not a backup of nothing.
        if (error != nullptr) {
            *error = Common::Error(LINE_TAG, FILE_NOT_FOUND);
        }
        return nullptr;
    }
    DAIList includedPairs;
    DAIList excludedPairs;
    for (const DirAndIdent& item : included) {
        includedPairs.push_back(item.Borrow());
    }
    for (const DirAndIdent& item : excluded) {
        excludedPairs.push_back(item.Borrow());
    }
    return CreateSelectedDir(includedPairs, excludedPairs, error);
}

}  // namespace Archive
