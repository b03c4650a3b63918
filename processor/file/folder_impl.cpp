/*
 * Implements folder holders over a directory tree, for reading, for writing and for both, and the
 * iterator that turns a listing into holders. Each holder clones the directory it stands for, so
 * callers keep their own. Questions about a folder's kind go through the directory's entry for
 * itself, fetched anew on each call, except that device holders read their type once at
 * construction. A listing clones the folder again, and its current entry becomes a file holder by
 * identifier or a folder holder by opening the subfolder.
 */
#include "processor/file/folder_impl.h"

#include "common/line_tag.h"
#include "processor/file/holder_factory.h"

namespace Processor {

namespace {

// A null directory gives an empty pointer instead of a call to Clone. The const_cast is there
// because Clone is handed a non-const pointer.
template <class DIR>
std::unique_ptr<DIR> CloneOf(const DIR* dir) {
    return std::unique_ptr<DIR>(dir != nullptr ? Clone(const_cast<DIR*>(dir)) : nullptr);
}

}  // namespace

// ---- FolderImplI ----------------------------------------------------------

template <class DIR>
FolderImplI<DIR>::FolderImplI(const DIR* dir)
    : FileHolderImplI<DIR>(nullptr), _Dir(CloneOf(dir)), hadOwner_(false) {}

// hadOwner_ records what the caller passed, not what _Owner holds, so IsComplete can tell a root
// folder, which needs no owner, from a folder that was given one but has none now.
template <class DIR>
FolderImplI<DIR>::FolderImplI(const DIR* owner, const DIR* dir)
    : FileHolderImplI<DIR>(owner), _Dir(CloneOf(dir)), hadOwner_(owner != nullptr) {}

template <class DIR>
std::unique_ptr<i_dir::iterator> FolderImplI<DIR>::GetDirIterator() const {
    if (!_Dir)
        return nullptr;
    // An entry in the Bad state is dropped here, so callers need to test for null alone before
    // they read the type.
    std::unique_ptr<i_dir::iterator> self(_Dir->GetSelfIterator());
    if (self && self->Bad())
        self.reset();
    return self;
}

template <class DIR>
String FolderImplI<DIR>::GetFullPath() const {
    const file_char_t* const path = _Dir ? _Dir->FullPath() : nullptr;
    return path != nullptr ? String(path) : String();
}

// ---- FolderReadImpl -------------------------------------------------------

template <class DIR>
bool FolderReadImpl<DIR>::OwnType(file_type& type) const {
    const std::unique_ptr<i_dir::iterator> self = this->GetDirIterator();
    if (!self)
        return false;
    type = self->FileType();
    return true;
}

template <class DIR>
bool FolderReadImpl<DIR>::HasSubitems() const {
    // A fresh listing stands on its first item, so one Good test answers without walking the
    // folder.
    const std::unique_ptr<i_dir::iterator> items(this->_Dir->GetIterator());
    return items && items->Good();
}

// The path pointer goes by reference down to OpenDirOfFile, which may therefore move it for the
// caller.
template <class DIR>
AutoRef<FileHolder> FolderReadImpl<DIR>::GetFolderForFile(const file_char_t*& path) const {
    const std::unique_ptr<DIR> folder(this->_Dir->OpenDirOfFile(path));
    if (!folder)
        return nullptr;
    return CreateRootHolder(folder.get());
}

template <class DIR>
bool FolderReadImpl<DIR>::IsDevice() const {
    // type has no value until OwnType succeeds, so OwnType must stay the left operand of &&. A
    // folder without an entry of its own answers false, here and in the four tests below.
    file_type type;
    return OwnType(type) && IsDeviceType(type);
}

template <class DIR>
bool FolderReadImpl<DIR>::IsNetRoot() const {
    file_type type;
    return OwnType(type) && type == FILE_TYPE_NETWORK_ROOT;
}

template <class DIR>
bool FolderReadImpl<DIR>::IsNetHost() const {
    file_type type;
    return OwnType(type) && type == FILE_TYPE_NET_HOST;
}

template <class DIR>
bool FolderReadImpl<DIR>::IsNetShare() const {
    file_type type;
    return OwnType(type) && type == FILE_TYPE_NET_SHARE;
}

template <class DIR>
bool FolderReadImpl<DIR>::IsDrivesRoot() const {
    file_type type;
    return OwnType(type) && type == FILE_TYPE_MACHINE_ROOT;
}

template <class DIR>
std::int64_t FolderReadImpl<DIR>::GetFreeSpace() const {
    // Starting at zero means that a GetDriveSize that fills in nothing yields 0. The result is the
    // free figure, not the available one that the same call reports.
    file_off_t total = 0, free = 0, available = 0;
    this->_Dir->GetDriveSize(total, free, available);
    return free;
}

template <class DIR>
std::int64_t FolderReadImpl<DIR>::GetTotalSize() const {
    file_off_t total = 0, free = 0, available = 0;
    this->_Dir->GetDriveSize(total, free, available);
    return total;
}

template <class DIR>
std::unique_ptr<InterfaceIterator> FolderReadImpl<DIR>::GetIterator(const Interface* /*filter*/) {
    return std::make_unique<FileIteratorImpl<DIR>>(this->_Dir.get());
}

// ---- FolderReadDeviceImpl -------------------------------------------------

template <class DIR>
int FolderReadDeviceImpl<DIR>::DeviceTypeOf(const DIR* dir) {
    if (dir == nullptr)
        return FILE_TYPE_UNKNOWN_DEVICE;
    const std::unique_ptr<i_dir::iterator> self(const_cast<DIR*>(dir)->GetSelfIterator());
    if (!self || self->Bad())
        return FILE_TYPE_UNKNOWN_DEVICE;
    return self->FileType();
}

// The type is read from the caller's directory, not from the clone in _Dir, and is not read again
// later.
template <class DIR>
FolderReadDeviceImpl<DIR>::FolderReadDeviceImpl(const DIR* dir)
    : FolderReadImpl<DIR>(dir), _DeviceType(DeviceTypeOf(dir)) {}

template <class DIR>
FolderReadDeviceImpl<DIR>::FolderReadDeviceImpl(const DIR* owner, const DIR* dir)
    : FolderReadImpl<DIR>(owner, dir), _DeviceType(DeviceTypeOf(dir)) {}

// ---- FolderReadWriteImpl --------------------------------------------------

void FolderReadWriteImpl::Rename(const String& name) {
    if (!_Owner)
        return;
    // The old name has to be read before the owner renames, since that call needs both names.
    const String current = GetName();
    o_dir* const owner = _Owner.get();
    owner->Rename(current.c_str(), name.c_str());
    // A tree may open a directory for any name without looking at the disk;
    // only a folder that answers for itself takes the holder's place, so a
    // refused rename leaves the holder on its folder.
    std::unique_ptr<rio_dir> renamed(_Owner->OpenDir(name.c_str()));
    if (!renamed)
        return;
    const std::unique_ptr<i_dir::iterator> self(renamed->GetSelfIterator());
    // This move frees the old directory, so a pointer got earlier from GetDir() no longer holds.
    if (self && self->Good())
        _Dir = std::move(renamed);
}

namespace {

// Creates the subfolder (an existing one is simply used) and gives a
// write-only root holder of it.
AutoRef<FileHolder> CreateSubfolder(o_dir* dir, const String& name) {
    if (dir == nullptr)
        return nullptr;
    dir->CreateDir(name.c_str(), nullptr);
    const std::unique_ptr<o_dir> created(dir->OpenDirO(name.c_str()));
    return CreateRootHolder(created.get());
}

}  // namespace

AutoRef<FileHolder> FolderReadWriteImpl::CreateFolder(const String& name) const {
    return CreateSubfolder(_Dir.get(), name);
}

// ---- Write-only folders ---------------------------------------------------

template <class DIR>
FolderImplO<DIR>::FolderImplO(const DIR* dir)
    : FileHolderImplO<DIR>(nullptr), _Dir(CloneOf(dir)), hadOwner_(false) {}

template <class DIR>
FolderImplO<DIR>::FolderImplO(const DIR* owner, const DIR* dir)
    : FileHolderImplO<DIR>(owner), _Dir(CloneOf(dir)), hadOwner_(owner != nullptr) {}

template <class DIR>
AutoRef<FileHolder> FolderWriteImpl<DIR>::CreateFolder(const String& name) const {
    return CreateSubfolder(this->_Dir.get(), name);
}

template <class DIR>
std::unique_ptr<InterfaceIterator> FolderWriteImpl<DIR>::GetIterator(const Interface* /*filter*/) {
    throw RaiseFileHolderError(LINE_TAG, kFileHolderNotSupported,
                               TEXT_PROCESSOR_FILE_NOT_SUPPORTED);
}

// ---- FileIteratorImpl -----------------------------------------------------

template <class DIR>
FileIteratorImpl<DIR>::FileIteratorImpl(const DIR* dir) : listed_(CloneOf(dir)) {
    // Without a directory items_ stays empty, and valid() then answers false from the start.
    if (listed_)
        items_.reset(listed_->GetIterator());
}

template <class DIR>
void FileIteratorImpl<DIR>::next() {
    if (valid())
        items_->Next();
}

template <class DIR>
bool FileIteratorImpl<DIR>::valid() const {
    return items_ && !items_->Bad();
}

template <class DIR>
ResultRef<Interface> FileIteratorImpl<DIR>::Current() const {
    if (!valid())
        return nullptr;
    const file_type type = items_->FileType();
    const std::unique_ptr<file_identifier> id(items_->GetIdentifier());
    if (!id)
        return nullptr;
    AutoRef<FileHolder> holder;
    // A file needs no opening: its holder is made from the listed directory and the identifier. A
    // folder has to be opened first, and one that cannot be opened leaves the holder empty while
    // the listing stays valid, so a consumer must expect null from Current() in mid-walk.
    if (!IsFolderType(type)) {
        holder = CreateHolder(listed_.get(), *id);
    } else {
        const std::unique_ptr<DIR> folder =
            FileHolderOpenDirHelper<DIR>::Open(listed_.get(), id.get());
        if (folder)
            holder = CreateHolder(listed_.get(), folder.get());
    }
    return static_cast<Interface*>(static_cast<FileHolder*>(holder));
}

// The template bodies live in this source and the header declares these instances extern, so a new
// directory type needs a line in both places.
template class FolderImplI<i_dir>;
template class FolderImplI<rio_dir>;
template class FolderReadImpl<i_dir>;
template class FolderReadImpl<rio_dir>;
template class FolderReadDeviceImpl<i_dir>;
template class FolderReadDeviceImpl<rio_dir>;
template class FolderImplO<o_dir>;
template class FolderWriteImpl<o_dir>;
template class FileIteratorImpl<i_dir>;
template class FileIteratorImpl<rio_dir>;

}  // namespace Processor
