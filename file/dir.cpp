/*
 * Supplies what a directory answers when its tree does not override an optional operation.
 * Requests for work record FILE_UNSUPPORTED and change nothing in the tree, while queries such as
 * FullPath return a neutral value and leave the error alone, so null by itself does not mean
 * failure. For read-write trees the o_dir calls are routed into the rio_dir operations, and Clone
 * reopens a directory under the name ".".
 */
#include "file/dir.h"

#include "common/assert.h"

const file_char_t _CloneDirDot[] = u".";

rio_dir* i_dir::OpenRIODir() {
    return nullptr;
}

i_dir* i_dir::OpenSpecialDir(file_type) {
    SetError(LINE_TAG, FILE_UNSUPPORTED);
    return nullptr;
}

const file_char_t* i_dir::FullPath() {
    return nullptr;
}

file_type i_dir::DriveType() {
    return FILE_TYPE_UNKNOWN_DEVICE;
}

void i_dir::GetDriveSize(file_off_t& total, file_off_t& free, file_off_t& available) {
    // Cleared before the error is set, so a caller that passes over the error reads zeros, not
    // uninitialised values.
    total = 0;
    free = 0;
    available = 0;
    SetError(LINE_TAG, FILE_UNSUPPORTED);
}

void i_dir::GetVolumeLabel(file_char_t* buffer, unsigned capacity) {
    if (capacity != 0) {
        buffer[0] = 0;
    }
    SetError(LINE_TAG, FILE_UNSUPPORTED);
}

bool i_dir::IsPathSeparator(const file_char_t c) const {
    return c == u'/' || c == u'\\';
}

file_char_t i_dir::PathSeparator() const {
    return u'\\';
}

bool i_dir::IsNativePath() const {
    return false;
}

void i_dir::IOCTL(ioctl_argument&) {
    // Made once and shared, as file_object::UnsupportedRequest.
    static const file_error unsupported(LINE_TAG, FILE_UNSUPPORTED);
    SetError(unsupported);
}

void i_dir::EnableNotification(notification*) {
    SetError(LINE_TAG, FILE_UNSUPPORTED);
}

void i_dir::ResumeNotification() {}

const void* i_dir::GetShellIDLIST(const file_identifier*, bool) {
    return nullptr;
}

i_dir::dir_and_ident i_dir::ResolveShellIDLIST(const void*) {
    return {};
}

const void* i_dir::GetShellObject() {
    return nullptr;
}

i_dir::notification::~notification() = default;

void i_dir::notification::Release() noexcept {
    // The count starts at 0, so AddRef must come before the first Release: after two AddRefs, one
    // Release leaves 1 and the next leaves 0 and deletes. The listener must therefore come from
    // new.
    const std::int64_t left = Common::atomic_decrement(count_);
    QVA_ASSERT(left >= 0);
    if (left == 0) {
        delete this;
    }
}

si_dir* si_dir::OpenSpecialDir(file_type) {
    SetError(LINE_TAG, FILE_UNSUPPORTED);
    return nullptr;
}

ri_dir* ri_dir::OpenSpecialDir(file_type) {
    SetError(LINE_TAG, FILE_UNSUPPORTED);
    return nullptr;
}

void o_dir::RenameExchange(const file_char_t*, const file_char_t*) {
    SetError(LINE_TAG, FILE_UNSUPPORTED);
}

void o_dir::RenameNoReplace(const file_char_t*, const file_char_t*) {
    SetError(LINE_TAG, FILE_UNSUPPORTED);
}

void o_dir::CreateHardLink(const file_char_t*, const file_char_t*) {
    SetError(LINE_TAG, FILE_UNSUPPORTED);
}

void o_dir::CreateSymLink(const file_char_t*, const file_char_t*, file_type,
                          const file_access_internals*) {
    SetError(LINE_TAG, FILE_UNSUPPORTED);
}

void o_dir::SetAccessRights(const file_char_t*, const file_access_internals*) {
    SetError(LINE_TAG, FILE_UNSUPPORTED);
}

void o_dir::SetDOSAttributes(const file_char_t*, unsigned) {
    SetError(LINE_TAG, FILE_UNSUPPORTED);
}

void o_dir::SetUnixPermissions(const file_char_t*, unsigned) {
    SetError(LINE_TAG, FILE_UNSUPPORTED);
}

void o_dir::SetUnixOwner(const file_char_t*, unsigned, unsigned) {
    SetError(LINE_TAG, FILE_UNSUPPORTED);
}

void o_dir::CreateDeviceNode(const file_char_t*, file_type, unsigned, unsigned, unsigned) {
    SetError(LINE_TAG, FILE_UNSUPPORTED);
}

void o_dir::IOCTL(ioctl_argument&) {
    // Made once and shared, as file_object::UnsupportedRequest.
    static const file_error unsupported(LINE_TAG, FILE_UNSUPPORTED);
    SetError(unsupported);
}

rio_dir* rio_dir::OpenRIODir() {
    return OpenDir(_CloneDirDot);
}

rio_dir* rio_dir::OpenSpecialDir(file_type) {
    SetError(LINE_TAG, FILE_UNSUPPORTED);
    return nullptr;
}

// i_dir and o_dir both override IOCTL of their shared virtual base; without this override the
// class would have no single final one and would not compile.
void rio_dir::IOCTL(ioctl_argument& request) {
    i_dir::IOCTL(request);
}

o_file* rio_dir::CreateO(const file_char_t* name, bool share, const file_access_internals* access) {
    // Finds rio_dir's virtual Create, which hides o_dir's inline one; that one calls CreateO and
    // would recurse without end.
    return Create(name, share, access);
}

o_dir* rio_dir::OpenDirO(const file_char_t* name) {
    return OpenDir(name);
}

o_dir* rio_dir::OpenDirOfFileO(const file_char_t*& path) {
    return OpenDirOfFile(path);
}

i_dir* Clone(i_dir* dir) {
    return dir != nullptr ? dir->OpenDir(_CloneDirDot) : nullptr;
}

ri_dir* Clone(ri_dir* dir) {
    return dir != nullptr ? dir->OpenDir(_CloneDirDot) : nullptr;
}

// Needed beside the other overloads: a rio_dir* converts equally well to ri_dir* and o_dir*, so
// the call would be ambiguous.
rio_dir* Clone(rio_dir* dir) {
    return dir != nullptr ? dir->OpenDir(_CloneDirDot) : nullptr;
}

o_dir* Clone(o_dir* dir) {
    return dir != nullptr ? dir->OpenDirO(_CloneDirDot) : nullptr;
}
