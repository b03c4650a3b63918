/*
 * Opens local directories in such a way that a walk can leave the local file system and go on in
 * the machine tree. LocalRoot turns a full path into a starting RootDir; from there
 * RootDir::OpenDir sends certain names to the shared UnixMountManager and leaves the rest to
 * posix_dir.
 */
#include "file/machine_tree/root_dir.h"

#include <new>

#include "file/unix/file_name_encoding.h"
#include "file/unix/posix_path.h"
#include "file/machine_tree/posixsp.h"

posix_dir* RootDir::MakeDir(std::shared_ptr<posix_dir_handle> handle) {
    auto* dir = new (std::nothrow) RootDir(std::move(handle));
    if (dir == nullptr) {
        SetError(LINE_TAG, FILE_OUT_OF_MEMORY);
    }
    return dir;
}

rio_dir* RootDir::OpenDir(const file_char_t* name) {
    // The null test has to come before the string_view, which may not be built from a null
    // pointer.
    if (NativePath() == "/" && name != nullptr && std::u16string_view(name) == u"..") {
        // Up from "/" is the machine root.
        return UnixMountManager::Instance->GetDrivesDir();
    }
    if (UnixMountManager::IsFullPath(name)) {
        // The machine root and its error are shared by all threads, so the lock spans GetDir and
        // GetError; otherwise another open could replace the error in between. Instance takes the
        // same lock again below, so the lock must allow re-entry by its holder.
        Common::Locker<Mutex> lock(MachineTreeLock());
        UnixMountManager* root = UnixMountManager::Instance;
        rio_dir* dir = root->GetDir(name);
        SetError(root->GetError());
        return dir;
    }
    return posix_dir::OpenDir(name);
}

// posix_dir makes every directory through MakeDir, so these are RootDirs.
RootDir* RootDir::OpenDir(i_dir::iterator* item) {
    return static_cast<RootDir*>(posix_dir::OpenDir(item));
}

RootDir* RootDir::OpenDir(const file_identifier* item) {
    return static_cast<RootDir*>(posix_dir::OpenDir(item));
}

dir_compare RootDir::CompareDir(i_dir* other) {
    // A null other also ends here, as dynamic_cast passes null through.
    if (dynamic_cast<RootDir*>(other) == nullptr) {
        return DIR_COMPARE_UNRELATED;
    }
    return posix_dir::CompareDir(other);
}

rio_dir* LocalRoot::GetDir(const file_char_t* path) {
    const auto native = FileNameToNative(path);
    if (native == nullptr) {
        return nullptr;
    }
    std::string folded = "/";
    GetPosixPath(folded, native.get());
    auto* dir = new (std::nothrow) RootDir(folded);
    if (dir == nullptr) {
        SetError(LINE_TAG, FILE_OUT_OF_MEMORY);
    }
    return dir;
}

rio_dir* LocalRoot::GetDir() {
    auto* dir = new (std::nothrow) RootDir("/");
    if (dir == nullptr) {
        SetError(LINE_TAG, FILE_OUT_OF_MEMORY);
    }
    return dir;
}
