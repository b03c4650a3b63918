/*
 * Turns a directory and an item, or an owner and an opened folder, into a referenced holder. The
 * public overloads fix the directory type; for readable trees two templates then pick the class,
 * one from the listing entry of an identifier, the other from an open folder's entry for itself.
 * Each new holder passes through Complete last, so one that lacks a copy is released instead of
 * handed out.
 */
#include "processor/file/holder_factory.h"

#include <memory>

#include "processor/file/folder_impl.h"
#include "processor/file/holder_impl.h"

namespace Processor {

namespace {

// The holder classes of one kind of readable tree.
template <class DIR>
struct ReadableClasses;

template <>
struct ReadableClasses<i_dir> {
    using File = FileReadImpl<i_dir, i_file>;
    using Folder = FolderReadImpl<i_dir>;
    using Device = FolderReadDeviceImpl<i_dir>;
};

template <>
struct ReadableClasses<rio_dir> {
    using File = FileReadWriteImpl;
    using Folder = FolderReadWriteImpl;
    using Device = FolderReadDeviceImpl<rio_dir>;
};

// Hands out a newly made holder only when it got every copy it needs.
template <class Holder>
AutoRef<FileHolder> Complete(Holder* made) {
    // The reference is taken before the check, so the early return below releases an incomplete
    // holder instead of leaking it.
    AutoRef<FileHolder> holder(static_cast<FileHolder*>(made));
    if (!made->IsComplete())
        return nullptr;
    return holder;
}

// The directory's entry for itself names a device root.
template <class DIR>
bool IsDeviceRoot(const DIR* dir) {
    const std::unique_ptr<i_dir::iterator> self(const_cast<DIR*>(dir)->GetSelfIterator());
    return self && self->Good() && IsDeviceType(self->FileType());
}

template <class DIR>
AutoRef<FileHolder> MakeItemHolder(const DIR* dir, const file_identifier& id) {
    using Classes = ReadableClasses<DIR>;
    if (dir == nullptr)
        return nullptr;
    DIR* const listing = const_cast<DIR*>(dir);
    const std::unique_ptr<i_dir::iterator> entry(listing->GetIterator(&id));
    // A missing or unreadable entry also takes the file class, so the caller gets a holder that
    // can answer IsExist with false.
    if (!entry || entry->Bad() || !IsFolderType(entry->FileType()))
        return Complete(new typename Classes::File(dir, &id));
    const bool device = IsDeviceType(entry->FileType());
    const std::unique_ptr<DIR> folder(listing->OpenDir(entry.get()));
    if (!folder)
        return nullptr;
    if (device)
        return Complete(new typename Classes::Device(dir, folder.get()));
    // The holder keeps its own copy, so the folder opened here can be freed on return.
    return Complete(new typename Classes::Folder(dir, folder.get()));
}

template <class DIR>
AutoRef<FileHolder> MakeFolderHolder(const DIR* owner, const DIR* dir) {
    using Classes = ReadableClasses<DIR>;
    if (dir == nullptr)
        return nullptr;
    if (IsDeviceRoot(dir))
        return Complete(new typename Classes::Device(owner, dir));
    return Complete(new typename Classes::Folder(owner, dir));
}

}  // namespace

AutoRef<FileHolder> CreateHolder(const i_dir* dir, const file_identifier& id) {
    return MakeItemHolder(dir, id);
}

AutoRef<FileHolder> CreateHolder(const rio_dir* dir, const file_identifier& id) {
    return MakeItemHolder(dir, id);
}

AutoRef<FileHolder> CreateHolder(const i_dir* owner, const i_dir* dir) {
    // A null owner is refused here because MakeFolderHolder accepts one and would build a root
    // holder, which is what CreateRootHolder relies on.
    return owner != nullptr ? MakeFolderHolder(owner, dir) : nullptr;
}

AutoRef<FileHolder> CreateHolder(const rio_dir* owner, const rio_dir* dir) {
    return owner != nullptr ? MakeFolderHolder(owner, dir) : nullptr;
}

AutoRef<FileHolder> CreateHolder(const o_dir* owner, const o_dir* dir) {
    if (owner == nullptr || dir == nullptr)
        return nullptr;
    return Complete(new FolderWriteImpl<o_dir>(owner, dir));
}

AutoRef<FileHolder> CreateRootHolder(const i_dir* dir) {
    // The directory type is spelled out because it cannot be deduced from nullptr.
    return MakeFolderHolder<i_dir>(nullptr, dir);
}

AutoRef<FileHolder> CreateRootHolder(const rio_dir* dir) {
    return MakeFolderHolder<rio_dir>(nullptr, dir);
}

AutoRef<FileHolder> CreateRootHolder(const o_dir* dir) {
    if (dir == nullptr)
        return nullptr;
    // No file type is read on a write-only tree, so device roots and other folders share one
    // class.
    return Complete(new FolderWriteImpl<o_dir>(dir));
}

}  // namespace Processor
