/*
 * Builds a read-only view over several local folders and answers directory calls on it. openDirs
 * turns each path into an opened folder through OpenFolder and stores it in members_; OpenI then
 * walks that vector by name, and Copy hands out further unions over the same folders. An outcome
 * travels both in the return value and in the error kept by the directory object, so successful
 * opens clear that error, while refused calls set it through Unsupported and return a neutral
 * value. Until openDirs has added a folder, OpenI finds nothing.
 */
#include "plugins/QXABackupCompat91/union/union_dir.h"

#include <new>

#include "file/dir_iterator.h"
#include "file/file_error.h"
#include "file/unix/file_name_encoding.h"
#include "file/unix/os_files.h"
#include "platform/agent/last_error.h"
#include "plugins/QXABackupCompat91/errors/bridge_log.h"
#include "plugins/QXABackupCompat91/errors/dravlin_error_message.h"

// Every directory operation of the union begins with its trace line.
#define UNION_TRACE(signature)                                     \
    do {                                                           \
        static constexpr char kSignature[] = signature;            \
        QXA_LOGGER(kSignature).put(4, "Calling [%s]", kSignature); \
    } while (false)

namespace QXA::Jqr91 {

namespace {

// The folder at path, opened now (a local directory is otherwise opened at
// its first use): null with the reason in error.
std::shared_ptr<rio_dir> OpenFolder(const std::string& path, Common::Error& error) {
    // A path that cannot be converted, or converts to an empty name, is refused here, before the
    // local tree is asked to open anything.
    std::unique_ptr<char16_t[]> name = FileNameFromNative(path.c_str());
    if (name == nullptr || name[0] == 0) {
        error = Common::Error(LINE_TAG, FILE_NOT_FOUND, "no folder path");
        return nullptr;
    }
    rio_dir* root = OSFiles();
    std::shared_ptr<rio_dir> folder(root->OpenDir(name.get()));
    if (folder == nullptr) {
        error = root->GetError();
        // A null folder with error code 0 would read as success to whoever checks the code, so it
        // is turned into FILE_NOT_FOUND.
        if (error.Code() == 0)
            error = Common::Error(LINE_TAG, FILE_NOT_FOUND);
        return nullptr;
    }
    root->DiscardError();
    // Asking for a listing forces the folder to be opened now. Empty() counts as success beside
    // Good(), because a folder without entries is still a valid member.
    std::unique_ptr<i_dir::iterator> listing(folder->GetIterator());
    if (listing != nullptr && (listing->Good() || listing->Empty())) {
        listing.reset();
        folder->DiscardError();
        return folder;
    }
    // The iterator's own error is the closer reason when there is an iterator; without one, the
    // folder holds the error of the failed GetIterator call.
    error = listing != nullptr ? listing->GetError() : folder->GetError();
    if (error.Code() == 0)
        error = Common::Error(LINE_TAG, FILE_NOT_FOUND);
    return nullptr;
}

}  // namespace

// The order of paths decides which file wins: with folders A and B both holding "x", openDirs({A,
// B}) makes OpenI("x") return A's. Folders are appended, and those opened before a failure stay:
// if B fails in {A, B, C}, the result is -1 and members_ holds just A. A caller must therefore not
// read a -1 union as the complete set.
int QXAUnionDir::openDirs(const QXL::QXLStringList& paths) {
    const auto log =
        QXA_LOGGER("int QXA::Jqr91::QXAUnionDir::openDirs(const QXL::QXLStringList&)");
    log.put(4, "Calling [%s]", log.signature());
    for (const std::string& path : paths) {
        Common::Error error;
        std::shared_ptr<rio_dir> folder = OpenFolder(path, error);
        if (folder == nullptr) {
            (void)setDravlinErrorMessage("Failed to open directory", error);
            // The text printed here is the last-error message set just above, so the two calls
            // have to keep this order.
            log.put(2, "%s. %s", path.c_str(), QXL::getErrorMessage());
            return -1;
        }
        members_.push_back(std::move(folder));
    }
    return 0;
}

// The error set here is what marks a refusal. Values returned after it, such as 0 or an empty
// struct, can look like real answers, so callers have to check the error first.
void QXAUnionDir::Unsupported() {
    SetError(LINE_TAG, FILE_UNSUPPORTED);
}

// The caller owns the returned union. The member folders are shared through their shared_ptr and
// are not reopened.
QXAUnionDir* QXAUnionDir::Copy() {
    auto* copy = new (std::nothrow) QXAUnionDir(*this);
    if (copy == nullptr) {
        SetError(LINE_TAG, FILE_OUT_OF_MEMORY);
        return nullptr;
    }
    // The copy constructor also copies the error, so a failure left from an earlier call would
    // show up in the new union unless it is cleared there too.
    copy->ClearError();
    ClearError();
    return copy;
}

// With members A, B and C and a file held by B and C, A is asked and fails, B's file is returned
// and C is never asked. The caller owns the file.
ri_file* QXAUnionDir::OpenI(const file_char_t* name, bool share) {
    UNION_TRACE("virtual ri_file* QXA::Jqr91::QXAUnionDir::OpenI(const file_char_t*, bool)");
    for (const std::shared_ptr<rio_dir>& member : members_) {
        if (ri_file* file = member->OpenI(name, share)) {
            ClearError();
            return file;
        }
    }
    // This check has to come before back(), which is undefined on an empty vector.
    if (members_.empty()) {
        SetError(LINE_TAG, FILE_NOT_FOUND);
        return nullptr;
    }
    // Just the last member's reason is reported. If A fails on access and the last member lacks
    // the file, the caller sees the last member's error and not A's.
    SetError(members_.back()->GetError());
    return nullptr;
}

ri_file* QXAUnionDir::OpenI(iterator*, bool) {
    UNION_TRACE("virtual ri_file* QXA::Jqr91::QXAUnionDir::OpenI(i_dir::iterator*, bool)");
    Unsupported();
    return nullptr;
}

ri_file* QXAUnionDir::OpenI(const file_identifier*, bool) {
    UNION_TRACE("virtual ri_file* QXA::Jqr91::QXAUnionDir::OpenI(const file_identifier*, bool)");
    Unsupported();
    return nullptr;
}

// Success says nothing about whether the named folder exists, so this call cannot serve as an
// existence test. A wrong name shows up later, when OpenI fails.
rio_dir* QXAUnionDir::OpenDir(const file_char_t*) {
    UNION_TRACE("virtual rio_dir* QXA::Jqr91::QXAUnionDir::OpenDir(const file_char_t*)");
    return Copy();
}

rio_dir* QXAUnionDir::OpenDir(iterator*) {
    UNION_TRACE("virtual rio_dir* QXA::Jqr91::QXAUnionDir::OpenDir(i_dir::iterator*)");
    Unsupported();
    return nullptr;
}

rio_dir* QXAUnionDir::OpenDir(const file_identifier*) {
    UNION_TRACE("virtual rio_dir* QXA::Jqr91::QXAUnionDir::OpenDir(const file_identifier*)");
    Unsupported();
    return nullptr;
}

// Since the path pointer is not moved on, a following OpenI on the copy with the same pointer
// looks up the whole path in each member, not just its last part.
rio_dir* QXAUnionDir::OpenDirOfFile(const file_char_t*&) {
    UNION_TRACE("virtual rio_dir* QXA::Jqr91::QXAUnionDir::OpenDirOfFile(const file_char_t*&)");
    return Copy();
}

// A union cannot be listed in any of the GetIterator forms; its files are reached by a name the
// caller already knows.
i_dir::iterator* QXAUnionDir::GetIterator() {
    UNION_TRACE("virtual i_dir::iterator* QXA::Jqr91::QXAUnionDir::GetIterator()");
    Unsupported();
    return nullptr;
}

i_dir::iterator* QXAUnionDir::GetIterator(const file_char_t*) {
    UNION_TRACE("virtual i_dir::iterator* QXA::Jqr91::QXAUnionDir::GetIterator(const file_char_t*)");
    Unsupported();
    return nullptr;
}

i_dir::iterator* QXAUnionDir::GetIterator(const file_identifier*) {
    UNION_TRACE(
        "virtual i_dir::iterator* QXA::Jqr91::QXAUnionDir::GetIterator(const file_identifier*)");
    Unsupported();
    return nullptr;
}

i_dir::iterator* QXAUnionDir::GetSelfIterator() {
    UNION_TRACE("virtual i_dir::iterator* QXA::Jqr91::QXAUnionDir::GetSelfIterator()");
    Unsupported();
    return nullptr;
}

// Code that builds full names from a directory has to test for this null before using it.
const file_char_t* QXAUnionDir::FullPath() {
    UNION_TRACE("virtual const file_char_t* QXA::Jqr91::QXAUnionDir::FullPath()");
    Unsupported();
    return nullptr;
}

dir_compare QXAUnionDir::CompareDir(i_dir*) {
    UNION_TRACE("virtual dir_compare QXA::Jqr91::QXAUnionDir::CompareDir(i_dir*)");
    Unsupported();
    return dir_compare{};
}

// The 0 returned here comes with an error and does not mean that the two identifiers are equal.
int QXAUnionDir::CompareIDs(const file_identifier*, const file_identifier*) {
    UNION_TRACE("virtual int QXA::Jqr91::QXAUnionDir::CompareIDs(const file_identifier*, const "
                "file_identifier*)");
    Unsupported();
    return 0;
}

file_type QXAUnionDir::DriveType() {
    UNION_TRACE("virtual file_type QXA::Jqr91::QXAUnionDir::DriveType()");
    ClearError();
    return FILE_TYPE_FIXED;
}

// The three output references are not written, so they keep whatever the caller had in them.
void QXAUnionDir::GetDriveSize(file_off_t&, file_off_t&, file_off_t&) {
    UNION_TRACE("virtual void QXA::Jqr91::QXAUnionDir::GetDriveSize(file_off_t&, file_off_t&, "
                "file_off_t&)");
    Unsupported();
}

// The buffer is left untouched, without even a terminator, so it must not be read as a string
// after this call.
void QXAUnionDir::GetVolumeLabel(file_char_t*, unsigned) {
    UNION_TRACE("virtual void QXA::Jqr91::QXAUnionDir::GetVolumeLabel(file_char_t*, unsigned int)");
    Unsupported();
}

// Only the forward slash separates; a backslash is an ordinary character in a name. This has to
// agree with PathSeparator.
bool QXAUnionDir::IsPathSeparator(const file_char_t c) const {
    UNION_TRACE("virtual bool QXA::Jqr91::QXAUnionDir::IsPathSeparator(file_char_t) const");
    return c == u'/';
}

file_char_t QXAUnionDir::PathSeparator() const {
    UNION_TRACE("virtual file_char_t QXA::Jqr91::QXAUnionDir::PathSeparator() const");
    return u'/';
}

bool QXAUnionDir::IsNativePath() const {
    UNION_TRACE("virtual bool QXA::Jqr91::QXAUnionDir::IsNativePath() const");
    return false;
}

void QXAUnionDir::IOCTL(ioctl_argument&) {
    UNION_TRACE("virtual void QXA::Jqr91::QXAUnionDir::IOCTL(ioctl_argument&)");
    Unsupported();
}

// The listener is neither stored nor called, so waiting for a change notice from a union would
// never end.
void QXAUnionDir::EnableNotification(notification*) {
    UNION_TRACE("virtual void QXA::Jqr91::QXAUnionDir::EnableNotification(i_dir::notification*)");
    Unsupported();
}

void QXAUnionDir::ResumeNotification() {
    UNION_TRACE("virtual void QXA::Jqr91::QXAUnionDir::ResumeNotification()");
    Unsupported();
}

const void* QXAUnionDir::GetShellIDLIST(const file_identifier*, bool) {
    UNION_TRACE("virtual const void* QXA::Jqr91::QXAUnionDir::GetShellIDLIST(const "
                "file_identifier*, bool)");
    Unsupported();
    return nullptr;
}

i_dir::dir_and_ident QXAUnionDir::ResolveShellIDLIST(const void*) {
    UNION_TRACE(
        "virtual i_dir::dir_and_ident QXA::Jqr91::QXAUnionDir::ResolveShellIDLIST(const void*)");
    Unsupported();
    return {};
}

const void* QXAUnionDir::GetShellObject() {
    UNION_TRACE("virtual const void* QXA::Jqr91::QXAUnionDir::GetShellObject()");
    Unsupported();
    return nullptr;
}

// All forms of OpenO, OpenIO and Create are refused before a member is reached, so no stored file
// is opened for writing or created through them.
ro_file* QXAUnionDir::OpenO(const file_char_t*, bool) {
    UNION_TRACE("virtual ro_file* QXA::Jqr91::QXAUnionDir::OpenO(const file_char_t*, bool)");
    Unsupported();
    return nullptr;
}

ro_file* QXAUnionDir::OpenO(iterator*, bool) {
    UNION_TRACE("virtual ro_file* QXA::Jqr91::QXAUnionDir::OpenO(i_dir::iterator*, bool)");
    Unsupported();
    return nullptr;
}

ro_file* QXAUnionDir::OpenO(const file_identifier*, bool) {
    UNION_TRACE("virtual ro_file* QXA::Jqr91::QXAUnionDir::OpenO(const file_identifier*, bool)");
    Unsupported();
    return nullptr;
}

// This is refused even for a caller that means only to read; reading goes through OpenI by name.
rio_file* QXAUnionDir::OpenIO(const file_char_t*, bool) {
    UNION_TRACE("virtual rio_file* QXA::Jqr91::QXAUnionDir::OpenIO(const file_char_t*, bool)");
    Unsupported();
    return nullptr;
}

rio_file* QXAUnionDir::OpenIO(iterator*, bool) {
    UNION_TRACE("virtual rio_file* QXA::Jqr91::QXAUnionDir::OpenIO(i_dir::iterator*, bool)");
    Unsupported();
    return nullptr;
}

rio_file* QXAUnionDir::OpenIO(const file_identifier*, bool) {
    UNION_TRACE("virtual rio_file* QXA::Jqr91::QXAUnionDir::OpenIO(const file_identifier*, bool)");
    Unsupported();
    return nullptr;
}

rio_file* QXAUnionDir::Create(const file_char_t*, bool, const file_access_internals*) {
    UNION_TRACE("virtual rio_file* QXA::Jqr91::QXAUnionDir::Create(const file_char_t*, bool, const "
                "file_access_internals*)");
    Unsupported();
    return nullptr;
}

// This and the other void operations below return nothing, so the error state is the only sign
// that nothing was changed.
void QXAUnionDir::Remove(const file_char_t*) {
    UNION_TRACE("virtual void QXA::Jqr91::QXAUnionDir::Remove(const file_char_t*)");
    Unsupported();
}

void QXAUnionDir::Rename(const file_char_t*, const file_char_t*) {
    UNION_TRACE(
        "virtual void QXA::Jqr91::QXAUnionDir::Rename(const file_char_t*, const file_char_t*)");
    Unsupported();
}

void QXAUnionDir::RenameNoReplace(const file_char_t*, const file_char_t*) {
    UNION_TRACE("virtual void QXA::Jqr91::QXAUnionDir::RenameNoReplace(const file_char_t*, const "
                "file_char_t*)");
    Unsupported();
}

void QXAUnionDir::CreateDir(const file_char_t*, const file_access_internals*) {
    UNION_TRACE("virtual void QXA::Jqr91::QXAUnionDir::CreateDir(const file_char_t*, const "
                "file_access_internals*)");
    Unsupported();
}

void QXAUnionDir::RemoveDir(const file_char_t*) {
    UNION_TRACE("virtual void QXA::Jqr91::QXAUnionDir::RemoveDir(const file_char_t*)");
    Unsupported();
}

void QXAUnionDir::SetAccessRights(const file_char_t*, const file_access_internals*) {
    UNION_TRACE("virtual void QXA::Jqr91::QXAUnionDir::SetAccessRights(const file_char_t*, const "
                "file_access_internals*)");
    Unsupported();
}

}  // namespace QXA::Jqr91
