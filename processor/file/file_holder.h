// The file holders: the object-model face of one file or folder of a tree.
//
// Other parts of the engine ask a holder for what it can do by interface id,
// never by type. Every holder answers FileHolder; a file holder also FileRead,
// and over a read-write tree FileWrite; a folder over a readable tree
// FolderRead (which lists the folder's items as holders), a device root
// FileDevice, any other folder over a read-write tree FolderWrite. Over a
// write-only tree there are only folders, and they answer FolderWrite but not
// FolderRead. The three ImplBase interfaces stay inside the holder code: they
// reach the directory and item identifier behind a holder.
//
// FileHolder is a virtual base throughout, so that an object holds one
// however many of these it implements; FileHolderImplIBase and
// FileHolderImplOBase derive from FileHolderImplBase as an ordinary base.
//
// Nothing about an item is cached: each query asks the directory again, so a
// holder always tells the item as it is now. A holder whose item has gone
// throws FileHolderError 0x130002 from the getters that need the item
// (IsExist never throws); a holder over a write-only tree cannot read a
// listing and throws 0x130001 from the first ten getters. Errors of the file
// layer (a failed open, read, write or rename) are not turned into
// exceptions: they stay in the sticky error of the file or directory.
//
// Holders are made by the factories (processor/file/holder_factory.h) and
// handed out as AutoRef<FileHolder>; one holder is used by one thread at a time.
#pragma once

#include <cstdint>
#include <memory>

#include "file/dir.h"
#include "processor/file/holder_error.h"
#include "processor/gc/autoref.h"
#include "processor/utils/browser.h"
#include "processor/utils/date.h"
#include "processor/utils/string.h"

class file_identifier;

namespace Processor {

class FileHolder : public virtual Interface {
    PROCESSOR_INTERFACE(FileHolder, IfaceId::FileHolder)

    // The item's name as its directory lists it, and the name to show a user.
    virtual String GetName() const = 0;
    virtual String GetDisplayName() const = 0;
    // The item's full path in its tree (a folder's ends with the separator).
    virtual String GetFullPath() const = 0;
    // The item's listing entry can still be had; never throws.
    virtual bool IsExist() const = 0;
    // File type 5 (symbolic link) or 6.
    virtual bool IsLink() const = 0;
    virtual bool IsHidden() const = 0;
    virtual Date CreationTime() const = 0;
    virtual Date ModificationTime() const = 0;
    virtual Date AccessTime() const = 0;
    virtual std::int64_t GetSize() const = 0;
    // The folder holder of the directory that holds the item; empty for a
    // holder without an owning directory (a root holder).
    virtual AutoRef<FileHolder> GetOwner() const = 0;
    // Both name the same item (the tree comparison answers "the same").
    virtual bool Equal(FileHolder* other) const = 0;
    // Device folders by name, then other folders, then files, both by display
    // name, without regard to case.
    virtual bool Less(FileHolder* other) const = 0;
};

class FileRead : public virtual FileHolder {
    PROCESSOR_INTERFACE(FileRead, IfaceId::FileRead, FileHolder)

    // Opens the item's data and keeps the open file, closing the one opened
    // before; when the open fails no file stays open.
    virtual void OpenRead(bool share) = 0;
    // Exactly count bytes; a short or failed read shows in the open file's
    // error. Without an open file nothing happens.
    virtual void Read(void* buffer, unsigned count) = 0;
    // At most count bytes; without an open file nothing happens and got is
    // left as it was.
    virtual void Read(void* buffer, unsigned count, unsigned& got) = 0;
};

class FileWrite : public virtual FileHolder {
    PROCESSOR_INTERFACE(FileWrite, IfaceId::FileWrite, FileHolder)

    // Renames the item in its directory; a refusal stays in the directory's
    // error. The holder then stands for the item of the new name, when the
    // directory lists one.
    virtual void Rename(const String& name) = 0;
    // As OpenRead, for reading and writing.
    virtual void OpenWrite(bool share) = 0;
    // Exactly count bytes; a short write shows in the open file's error.
    virtual void Write(const void* buffer, unsigned count) = 0;
    // At most count bytes; without an open file put is left as it was.
    virtual void Write(const void* buffer, unsigned count, unsigned& put) = 0;
};

class FileDevice : public virtual FileHolder {
    PROCESSOR_INTERFACE(FileDevice, IfaceId::FileDevice, FileHolder)

    // The kind of device root, as its file type (129 to 137) tells it.
    virtual bool IsFloppy() const = 0;
    virtual bool IsRemovable() const = 0;
    virtual bool IsFixed() const = 0;
    virtual bool IsRemote() const = 0;
    virtual bool IsCDROM() const = 0;
    virtual bool IsCDRW() const = 0;
    virtual bool IsTape() const = 0;
    virtual bool IsRamdisk() const = 0;
    virtual bool IsUnknown() const = 0;
};

// GetIterator (of IfaceContainer) lists the folder's items as holders; its
// argument is not used.
class FolderRead : public virtual FileHolder, public virtual IfaceContainer {
    PROCESSOR_INTERFACE(FolderRead, IfaceId::FolderRead, FileHolder, IfaceContainer)

    // Whether the folder lists at least one item.
    virtual bool HasSubitems() const = 0;
    // The folder holder of the directory that holds the item `path` names,
    // with path advanced to its last component; empty when that directory
    // cannot be opened.
    virtual AutoRef<FileHolder> GetFolderForFile(const file_char_t*& path) const = 0;
    // The folder's own file type: 129 to 137, 139, 141, 142, 138. False when
    // the folder gives no entry of its own; never throw.
    virtual bool IsDevice() const = 0;
    virtual bool IsNetRoot() const = 0;
    virtual bool IsNetHost() const = 0;
    virtual bool IsNetShare() const = 0;
    virtual bool IsDrivesRoot() const = 0;
    // Bytes of the drive that holds the folder; 0 when they cannot be read.
    virtual std::int64_t GetFreeSpace() const = 0;
    virtual std::int64_t GetTotalSize() const = 0;
};

// A folder that can only be written to does not answer as a container,
// although GetIterator can still be called (and throws 0x130001).
class FolderWrite : public virtual FileHolder, public virtual IfaceContainer {
    PROCESSOR_INTERFACE(FolderWrite, IfaceId::FolderWrite, FileHolder)

    virtual void Rename(const String& name) = 0;
    // Creates the subfolder (an existing one is used as it is) and gives a
    // write-only holder of it; empty when it cannot be opened.
    virtual AutoRef<FileHolder> CreateFolder(const String& name) const = 0;
};

// The pointers below stay owned by the holder and live as long as it.
class FileHolderImplBase : public virtual Interface {
    PROCESSOR_INTERFACE(FileHolderImplBase, IfaceId::FileHolderImplBase)

    // The item's identifier in its owning directory; null for folder holders
    // and for every holder over a write-only tree.
    virtual file_identifier* GetIdentifier() = 0;
};

// Behind a holder over a readable tree.
class FileHolderImplIBase : public FileHolderImplBase, public virtual FileHolder {
    PROCESSOR_INTERFACE(FileHolderImplIBase, IfaceId::FileHolderImplIBase, FileHolderImplBase,
                        FileHolder)

    // The directory that holds the item; null for a root holder.
    virtual i_dir* GetOwnerDir() = 0;
    // A folder's own directory; null for a file holder.
    virtual i_dir* GetDir() = 0;
};

// Behind a holder over a write-only tree.
class FileHolderImplOBase : public FileHolderImplBase, public virtual FileHolder {
    PROCESSOR_INTERFACE(FileHolderImplOBase, IfaceId::FileHolderImplOBase, FileHolderImplBase,
                        FileHolder)

    virtual o_dir* GetOwnerDir() = 0;
    virtual o_dir* GetDir() = 0;
};

}  // namespace Processor
