/*
 * Restores one item under a fixed name in a directory: a create call makes it and records its
 * kind, setters then add owner, mode, flags and times, and destruction removes a failed item that
 * is not a folder. The steps share created_, which stops a second creation, and error_, which
 * stops creations and setters once it is set. A regular file also stays open as target_, and mode,
 * owner and times go through it rather than through the name. Creation therefore comes first, and
 * the times belong after the data, since later writes would change them.
 */
#include "file/easy_file_restorer.h"

#include "file/dir_iterator.h"
#include "file/ioctl_requests.h"

// view_ is the same object as dir_ seen through its reading interface, or null if it has none;
// existing items then count as unseen.
EasyFileRestorer::EasyFileRestorer(ro_dir* dir, const file_char_t* name, bool exclusive) noexcept
    : exclusive_(exclusive), dir_(dir), name_(name), view_(dynamic_cast<i_dir*>(dir)) {}

EasyFileRestorer::~EasyFileRestorer() {
    // The file is closed before the removal, since some systems refuse to delete an open file.
    target_.reset();
    // After a failed create call created_ is still -1, so an item that already held the name is
    // left alone. A regular file that CreateFile took over does count as created and is removed.
    if (Failed() && created_ != -1 && created_ != FILE_TYPE_DIRECTORY) {
        dir_->Remove(name_);
        // The restore's own error is what the caller gets.
        dir_->DiscardError();
    }
}

bool EasyFileRestorer::MayCreate(file_type kind) {
    if (created_ == -1 || created_ == kind) {
        return true;
    }
    error_ = file_error(LINE_TAG, FILE_CORRUPTED);
    return false;
}

bool EasyFileRestorer::ProceedError(unsigned tolerated) {
    return ProceedError(-1, tolerated);
}

bool EasyFileRestorer::ProceedError(int kind, unsigned tolerated) {
    // This overwrites error_, so callers test Failed() before they act; otherwise a success here
    // would wipe out an earlier failure.
    error_ = dir_->GetError();
    if (error_.Code() != 0 && error_.Code() != tolerated) {
        return false;
    }
    error_ = file_error();
    if (kind != -1) {
        created_ = kind;
    }
    return true;
}

int EasyFileRestorer::ExistingType() {
    if (view_ == nullptr) {
        return -1;
    }
    std::unique_ptr<i_dir::iterator> item(view_->GetIterator(name_));
    const int type = item != nullptr && item->Good() ? item->FileType() : -1;
    // A lookup that finds nothing may leave an error behind, and the next GetError would blame it
    // on the following operation.
    view_->DiscardError();
    return type;
}

bool EasyFileRestorer::CreateDirectory() {
    if (Failed() || !MayCreate(FILE_TYPE_DIRECTORY)) {
        return false;
    }
    if (IsCreated()) {
        return true;
    }
    file_access_internals access;
    access.unix_mode = kDirCreateMode;
    dir_->CreateDir(name_, &access);
    // Taken before ExistingType runs, because that clears the directory's error. error_ thus still
    // holds FILE_ALREADY_EXIST when the item turns out not to be a folder, or cannot be seen.
    error_ = dir_->GetError();
    if (error_.Code() == FILE_ALREADY_EXIST && !exclusive_) {
        // Only a real folder may take the place of the restored one: a file, a
        // device or a link to a folder elsewhere must not receive its owner,
        // mode and items.
        if (ExistingType() != FILE_TYPE_DIRECTORY) {
            return false;
        }
        error_ = file_error();
    }
    if (Failed()) {
        return false;
    }
    created_ = FILE_TYPE_DIRECTORY;
    return true;
}

bool EasyFileRestorer::CreateFile() {
    if (Failed() || !MayCreate(FILE_TYPE_REGULAR)) {
        return false;
    }
    if (IsCreated()) {
        return true;
    }
    // Data goes only into a regular file: opening a FIFO would block, and a
    // device node would take the bytes onto its device. An exclusive create
    // opens nothing that exists, so there is nothing to look at.
    const int existing = exclusive_ ? -1 : ExistingType();
    // -1 passes, whether nothing stands there or the item could not be looked at; CreateO then
    // decides.
    if (existing != -1 && existing != FILE_TYPE_REGULAR) {
        error_ = file_error(LINE_TAG, FILE_ALREADY_EXIST);
        return false;
    }
    if (existing == FILE_TYPE_REGULAR) {
        // A file that is overwritten keeps its mode when opened: it becomes
        // owner-only too before the new data goes in.
        dir_->SetUnixPermissions(name_, kFileCreateMode);
        // A refused mode change does not end the restore, and its error must not be mistaken for
        // CreateO's below.
        dir_->DiscardError();
    }
    file_access_internals access;
    access.unix_mode = kFileCreateMode;
    access.exclusive = exclusive_;
    target_.reset(dir_->CreateO(name_, false, &access));
    if (!ProceedError(FILE_TYPE_REGULAR, 0)) {
        target_.reset();
        created_ = -1;
        return false;
    }
    if (target_ == nullptr) {
        // A directory that reports success without a file.
        error_ = file_error(LINE_TAG, FILE_CREATE_ERROR);
        return false;
    }
    // A second pointer to the file that target_ owns, null if it cannot seek. It must not outlive
    // that ownership, which is why ReleaseTarget clears it.
    seekable_ = dynamic_cast<ro_file*>(target_.get());
    return true;
}

bool EasyFileRestorer::CreateFileIfNot() {
    // True does not promise an open file: after CreateDirectory it is true while Target() is null.
    return IsCreated() || CreateFile();
}

bool EasyFileRestorer::CreateSymLink(const file_char_t* target, file_type kind,
                                     const file_access_internals* access) {
    if (Failed() || !MayCreate(kind)) {
        return false;
    }
    if (IsCreated()) {
        return true;
    }
    dir_->CreateSymLink(name_, target, kind, access);
    // No error is tolerated, so a taken name that the directory reports fails here, and kind is
    // not recorded.
    return ProceedError(kind, 0);
}

bool EasyFileRestorer::CreateDeviceNode(file_type kind, unsigned major, unsigned minor) {
    if (Failed() || !MayCreate(kind)) {
        return false;
    }
    if (IsCreated()) {
        return true;
    }
    dir_->CreateDeviceNode(name_, kind, kNodeCreateMode, major, minor);
    return ProceedError(kind, 0);
}

bool EasyFileRestorer::SetDOSAttributes(unsigned attributes) {
    if (Failed()) {
        return false;
    }
    dir_->SetDOSAttributes(name_, attributes);
    return ProceedError(FILE_UNSUPPORTED);
}

bool EasyFileRestorer::OnTarget(ioctl_argument& request) {
    if (target_ == nullptr) {
        return false;
    }
    target_->IOCTL(request);
    error_ = target_->GetError();
    // Only FILE_UNSUPPORTED sends the caller on to the directory; a real failure of the file
    // counts as its answer and is kept.
    if (error_.Code() != FILE_UNSUPPORTED) {
        return true;
    }
    error_ = file_error();
    return false;
}

bool EasyFileRestorer::SetUnixPermissions(unsigned mode) {
    if (Failed()) {
        return false;
    }
    set_file_mode_ioctl request;
    request.mode = mode;
    // OnTarget's true means that the file answered, not that it succeeded, hence the look at
    // Failed().
    if (OnTarget(request)) {
        return !Failed();
    }
    dir_->SetUnixPermissions(name_, mode);
    return ProceedError(FILE_UNSUPPORTED);
}

// On Unix a change of owner can clear the set-user-ID and set-group-ID bits, so a mode that has
// them must be set after the owner.
bool EasyFileRestorer::SetUnixOwner(unsigned owner, unsigned group) {
    if (Failed()) {
        return false;
    }
    set_file_owner_ioctl request;
    request.owner = owner;
    request.group = group;
    if (OnTarget(request)) {
        return !Failed();
    }
    dir_->SetUnixOwner(name_, owner, group);
    return ProceedError(FILE_UNSUPPORTED);
}

bool EasyFileRestorer::SetUnixFlags(unsigned flags) {
    if (Failed()) {
        return false;
    }
    set_unix_flags_ioctl request;
    request.name = name_;
    request.flags = flags;
    dir_->IOCTL(request);
    return ProceedError(FILE_UNSUPPORTED);
}

// May fill in one time and still return false; SetTimes builds on such a partial result.
bool EasyFileRestorer::CurrentTimes(file_time_t& modification, file_time_t& access) {
    if (view_ == nullptr) {
        return false;
    }
    std::unique_ptr<i_dir::iterator> item(view_->GetIterator(name_));
    const bool seen = item != nullptr && item->Good();
    if (seen) {
        if (modification == 0) {
            modification = item->ModificationTime();
        }
        if (access == 0) {
            access = item->AccessTime();
        }
    }
    view_->DiscardError();
    return seen && modification != 0 && access != 0;
}

bool EasyFileRestorer::SetTimes(file_time_t modification, file_time_t creation,
                                file_time_t access) {
    if (Failed()) {
        return false;
    }
    // Trees take the two times together; 0 would be written as 1970.
    if ((modification == 0 || access == 0) && !CurrentTimes(modification, access)) {
        if (modification == 0 && access == 0) {
            return true;  // nothing known that a tree could set
        }
        // One time is known and stands in for the other: modification 0 and access 500 become 500
        // and 500 when the item's own times cannot be read. Had the item shown a modification time
        // of 900, the pair would be 900 and 500.
        if (modification == 0) {
            modification = access;
        } else if (access == 0) {
            access = modification;
        }
    }
    if (target_ != nullptr) {
        set_file_time_ioctl request;
        request.modification_time = modification;
        // Passed on even when it is 0; only the other two times are filled in.
        request.creation_time = creation;
        request.access_time = access;
        target_->IOCTL(request);
        error_ = target_->GetError();
        return !Failed();
    }
    set_time_ioctl request;
    request.name = name_;
    request.modification_time = modification;
    request.creation_time = creation;
    request.access_time = access;
    dir_->IOCTL(request);
    return ProceedError(FILE_UNSUPPORTED);
}
