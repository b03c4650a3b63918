/*
 * Implements the holders' getters, comparisons and file access on top of the directory classes.
 * Over a readable tree a getter calls GetSafeDirIterator, which calls the subclass's
 * GetDirIterator for a fresh entry and throws when there is none, so results follow the tree as it
 * is at that moment. File holders find their entry by looking _Id up in _Owner, and read and write
 * through _File, which stays empty until an open succeeds. Over a write-only tree the getters
 * about the item throw, while the owner and the comparisons still answer. Comparisons are handed
 * to the functions of holder_compare.h.
 */
#include "processor/file/holder_impl.h"

#include "common/line_tag.h"
#include "processor/file/holder_compare.h"
#include "processor/file/holder_factory.h"

namespace Processor {

namespace {

// The iterator reports milliseconds since 1970, which is what a Date holds.
Date DateOf(file_time_t milliseconds) {
    // A double holds whole milliseconds exactly up to 2^53, far beyond present dates.
    return Date(static_cast<double>(milliseconds));
}

String TextOf(const file_char_t* text) {
    return text != nullptr ? String(text) : String();
}

// A null directory gives an empty result instead of a call to Clone. The constructors store an
// empty result without complaint; for file holders IsComplete reports it afterwards.
template <class DIR>
std::unique_ptr<DIR> CloneOf(const DIR* dir) {
    return std::unique_ptr<DIR>(dir != nullptr ? Clone(const_cast<DIR*>(dir)) : nullptr);
}

// Being noreturn lets the getters that call it end without a return value.
[[noreturn]] void ThrowNotSupported(Common::LineTag tag) {
    throw RaiseFileHolderError(tag, kFileHolderNotSupported, TEXT_PROCESSOR_FILE_NOT_SUPPORTED);
}

}  // namespace

// ---- FileHolderImplI ------------------------------------------------------

template <class DIR>
FileHolderImplI<DIR>::FileHolderImplI(const DIR* owner) : _Owner(CloneOf(owner)) {}

template <class DIR>
std::unique_ptr<i_dir::iterator> FileHolderImplI<DIR>::GetSafeDirIterator() const {
    std::unique_ptr<i_dir::iterator> item = GetDirIterator();
    if (!item)
        throw RaiseFileHolderError(LINE_TAG, kFileHolderNotExist, TEXT_PROCESSOR_FILE_NOT_EXIST);
    return item;
}

template <class DIR>
bool FileHolderImplI<DIR>::Equal(Interface* other) const {
    return Compare(other) == kTreeSame;
}

template <class DIR>
int FileHolderImplI<DIR>::Compare(Interface* other) const {
    // The cast settles which base class the conversion to Interface goes through.
    return TreeCompareFileHolders(static_cast<const FileHolderImplIBase*>(this), other);
}

template <class DIR>
String FileHolderImplI<DIR>::GetName() const {
    // The iterator is a temporary that lives to the end of the full expression, so the text is
    // copied into a String before the entry it came from is freed. Keeping the raw pointer in a
    // variable would leave it dangling.
    return TextOf(GetSafeDirIterator()->FileName());
}

template <class DIR>
String FileHolderImplI<DIR>::GetDisplayName() const {
    return TextOf(GetSafeDirIterator()->DisplayName());
}

template <class DIR>
std::int64_t FileHolderImplI<DIR>::GetSize() const {
    return GetSafeDirIterator()->Size();
}

template <class DIR>
bool FileHolderImplI<DIR>::IsHidden() const {
    return GetSafeDirIterator()->IsHidden();
}

template <class DIR>
bool FileHolderImplI<DIR>::IsExist() const {
    // Uses the lookup that does not throw, because a missing item is an ordinary answer here and
    // not an error.
    return GetDirIterator() != nullptr;
}

template <class DIR>
bool FileHolderImplI<DIR>::IsLink() const {
    const file_type type = GetSafeDirIterator()->FileType();
    return type == FILE_TYPE_SYMLINK || type == FILE_TYPE_OTHER;
}

template <class DIR>
AutoRef<FileHolder> FileHolderImplI<DIR>::GetOwner() const {
    // Each call makes a new root holder around a copy of _Owner, so two results for the same owner
    // are different objects and must be compared with Equal, not by pointer.
    return _Owner ? CreateRootHolder(_Owner.get()) : AutoRef<FileHolder>();
}

template <class DIR>
Date FileHolderImplI<DIR>::ModificationTime() const {
    return DateOf(GetSafeDirIterator()->ModificationTime());
}

template <class DIR>
Date FileHolderImplI<DIR>::CreationTime() const {
    return DateOf(GetSafeDirIterator()->CreationTime());
}

template <class DIR>
Date FileHolderImplI<DIR>::AccessTime() const {
    return DateOf(GetSafeDirIterator()->AccessTime());
}

template <class DIR>
bool FileHolderImplI<DIR>::Equal(FileHolder* other) const {
    return EqualCompareFileHolders(this, other);
}

template <class DIR>
bool FileHolderImplI<DIR>::Less(FileHolder* other) const {
    return LessThanCompareFileHolders(this, other);
}

// ---- File holders ---------------------------------------------------------

template <class DIR, class FL>
FileImplI<DIR, FL>::FileImplI(const DIR* owner, const file_identifier* id)
    : FileHolderImplI<DIR>(owner), _Id(id != nullptr ? id->Clone() : nullptr) {}

template <class DIR, class FL>
std::unique_ptr<i_dir::iterator> FileImplI<DIR, FL>::GetDirIterator() const {
    if (!this->_Owner || !_Id)
        return nullptr;
    std::unique_ptr<i_dir::iterator> item(this->_Owner->GetIterator(_Id.get()));
    // An entry that cannot be read tells nothing about the item.
    if (item && item->Bad())
        item.reset();
    return item;
}

template <class DIR, class FL>
String FileImplI<DIR, FL>::GetFullPath() const {
    // Fetched first because it throws when the item, _Owner or _Id is missing; past this line
    // _Owner can be dereferenced. The path is plain concatenation with no separator added:
    // "/docs/" and "a.txt" give "/docs/a.txt".
    String name = this->GetName();
    String path = TextOf(this->_Owner->FullPath());
    path.append(name);
    return path;
}

template <class DIR, class FL>
void FileReadImpl<DIR, FL>::OpenRead(bool share) {
    if (!this->_Owner || !this->_Id)
        return;
    // The new file is opened before the move closes the previous one. When the open gives nothing,
    // _File becomes empty and later reads do nothing.
    std::unique_ptr<FL> opened =
        FileHolderOpenReadHelper<DIR, FL>::Open(this->_Owner.get(), this->_Id.get(), share);
    this->_File = std::move(opened);
}

template <class DIR, class FL>
void FileReadImpl<DIR, FL>::Read(void* buffer, unsigned count) {
    if (this->_File)
        this->_File->Read(buffer, count);
}

template <class DIR, class FL>
void FileReadImpl<DIR, FL>::Read(void* buffer, unsigned count, unsigned& got) {
    if (this->_File)
        this->_File->Read(buffer, count, got);
}

void FileReadWriteImpl::Rename(const String& name) {
    // Throws 0x130002 when the item is gone, before the directory is asked to rename anything; it
    // also proves that _Owner is set.
    const String current = GetName();
    o_dir* const owner = _Owner.get();
    owner->Rename(current.c_str(), name.c_str());
    // The item is looked up again under its new name because the getters search by _Id. After
    // "a.txt" becomes "b.txt", the identifier of the "b.txt" entry replaces the old one. If no
    // such entry is found, the old identifier stays.
    std::unique_ptr<i_dir::iterator> renamed(_Owner->GetIterator(name.c_str()));
    if (!renamed)
        return;
    // An entry that gives no identifier leaves the holder on its old one
    // rather than on none.
    std::unique_ptr<file_identifier> id(renamed->GetIdentifier());
    if (id)
        _Id = std::move(id);
}

void FileReadWriteImpl::OpenWrite(bool share) {
    if (!_Owner || !_Id)
        return;
    // Shares _File with OpenRead, so opening for writing replaces a file opened for reading. Reads
    // still work afterwards, since the file is a rio_file.
    std::unique_ptr<rio_file> opened =
        FileHolderOpenWriteHelper<rio_dir, rio_file>::Open(_Owner.get(), _Id.get(), share);
    _File = std::move(opened);
}

void FileReadWriteImpl::Write(const void* buffer, unsigned count) {
    if (_File)
        _File->Write(buffer, count);
}

void FileReadWriteImpl::Write(const void* buffer, unsigned count, unsigned& put) {
    if (_File)
        _File->Write(buffer, count, put);
}

// ---- FileHolderImplO ------------------------------------------------------

template <class DIR>
FileHolderImplO<DIR>::FileHolderImplO(const DIR* owner) : _Owner(CloneOf(owner)) {}

template <class DIR>
String FileHolderImplO<DIR>::GetName() const {
    ThrowNotSupported(LINE_TAG);
}

template <class DIR>
String FileHolderImplO<DIR>::GetDisplayName() const {
    ThrowNotSupported(LINE_TAG);
}

template <class DIR>
String FileHolderImplO<DIR>::GetFullPath() const {
    ThrowNotSupported(LINE_TAG);
}

template <class DIR>
std::int64_t FileHolderImplO<DIR>::GetSize() const {
    ThrowNotSupported(LINE_TAG);
}

template <class DIR>
bool FileHolderImplO<DIR>::IsExist() const {
    ThrowNotSupported(LINE_TAG);
}

template <class DIR>
bool FileHolderImplO<DIR>::IsLink() const {
    ThrowNotSupported(LINE_TAG);
}

template <class DIR>
bool FileHolderImplO<DIR>::IsHidden() const {
    ThrowNotSupported(LINE_TAG);
}

template <class DIR>
Date FileHolderImplO<DIR>::CreationTime() const {
    ThrowNotSupported(LINE_TAG);
}

template <class DIR>
Date FileHolderImplO<DIR>::ModificationTime() const {
    ThrowNotSupported(LINE_TAG);
}

template <class DIR>
Date FileHolderImplO<DIR>::AccessTime() const {
    ThrowNotSupported(LINE_TAG);
}

template <class DIR>
AutoRef<FileHolder> FileHolderImplO<DIR>::GetOwner() const {
    // Works on a write-only tree because it only copies the directory and reads no listing.
    return _Owner ? CreateRootHolder(_Owner.get()) : AutoRef<FileHolder>();
}

template <class DIR>
bool FileHolderImplO<DIR>::Equal(FileHolder* other) const {
    return EqualCompareFileHolders(this, other);
}

template <class DIR>
bool FileHolderImplO<DIR>::Less(FileHolder* other) const {
    return LessThanCompareFileHolders(this, other);
}

// The template bodies are visible only in this file, and the header declares these instances
// extern. Another directory or file type needs its line both here and there, or the program will
// not link.
template class FileHolderImplI<i_dir>;
template class FileHolderImplI<rio_dir>;
template class FileImplI<i_dir, i_file>;
template class FileImplI<rio_dir, rio_file>;
template class FileReadImpl<i_dir, i_file>;
template class FileReadImpl<rio_dir, rio_file>;
template class FileHolderImplO<o_dir>;

}  // namespace Processor
