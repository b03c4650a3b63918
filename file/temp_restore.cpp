/*
 * Puts a restored item in place of an existing one by renames within a single directory. A plain
 * rename is tried first, then moving the old item aside, then a deferred rename. Each error is
 * read from the directory before the cleanup runs, because the cleanup discards it.
 */
#include "file/temp_restore.h"

#include <memory>

#include "file/dir_iterator.h"
#include "file/ioctl_requests.h"
#include "file/restore_file.h"

void RemoveTemporary(ro_dir* dir, const file_char_t* name) {
    dir->Remove(name);
    if (dir->Bad()) {
        dir->DiscardError();
        dir->RemoveDir(name);
    }
    dir->DiscardError();
}

void FreshTempName(ro_dir* dir, file_char_t* buffer) {
    auto* view = dynamic_cast<i_dir*>(dir);
    for (int attempt = 0; attempt < 8; ++attempt) {
        GenerateTempName(buffer);
        if (view == nullptr) {
            return;
        }
        std::unique_ptr<i_dir::iterator> existing(view->GetIterator(buffer));
        // A name that is not found may leave an error in dir, which the caller's next Bad() would
        // take for its own.
        view->DiscardError();
        if (existing == nullptr) {
            return;
        }
    }
}

file_error MoveTempOver(ro_dir* dir, const file_char_t* temp, const file_char_t* name,
                        bool& rename_pending) {
    dir->Rename(temp, name);
    file_error error = dir->GetError();
    if (error.Code() == 0) {
        return error;
    }
    if (error.Code() != FILE_ALREADY_EXIST) {
        RemoveTemporary(dir, temp);
        return error;
    }

    // The target exists and cannot be replaced in one step: move it aside.
    file_char_t aside[13];
    FreshTempName(dir, aside);
    dir->Rename(name, aside);
    if (dir->Bad()) {
        dir->DiscardError();
        pend_rename_ioctl pending;
        pending.source = temp;
        pending.target = name;
        dir->IOCTL(pending);
        if (dir->Bad()) {
            error = dir->GetError();
            RemoveTemporary(dir, temp);
            return error;
        }
        // temp is kept on this path, since the deferred rename still needs it.
        rename_pending = true;
        return file_error();
    }
    dir->Rename(temp, name);
    if (dir->Bad()) {
        error = dir->GetError();
        // The old item gets its name back before temp goes; the caller sees the error of the
        // failed move, not of this step.
        dir->Rename(aside, name);
        dir->DiscardError();
        RemoveTemporary(dir, temp);
        return error;
    }
    dir->SetDOSAttributes(aside, 0);
    dir->DiscardError();
    RemoveTemporary(dir, aside);
    return file_error();
}
