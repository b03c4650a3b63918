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
// The operations of each interface come with the holders that implement them.
#pragma once

#include "processor/gc/autoref.h"
#include "processor/utils/browser.h"

namespace Processor {

class FileHolder : public virtual Interface {
    PROCESSOR_INTERFACE(FileHolder, IfaceId::FileHolder)
};

class FileRead : public virtual FileHolder {
    PROCESSOR_INTERFACE(FileRead, IfaceId::FileRead, FileHolder)
};

class FileWrite : public virtual FileHolder {
    PROCESSOR_INTERFACE(FileWrite, IfaceId::FileWrite, FileHolder)
};

class FileDevice : public virtual FileHolder {
    PROCESSOR_INTERFACE(FileDevice, IfaceId::FileDevice, FileHolder)
};

class FolderRead : public virtual FileHolder, public virtual IfaceContainer {
    PROCESSOR_INTERFACE(FolderRead, IfaceId::FolderRead, FileHolder, IfaceContainer)
};

// A folder that can only be written to does not answer as a container,
// although its items can still be listed through GetIterator.
class FolderWrite : public virtual FileHolder, public virtual IfaceContainer {
    PROCESSOR_INTERFACE(FolderWrite, IfaceId::FolderWrite, FileHolder)
};

class FileHolderImplBase : public virtual Interface {
    PROCESSOR_INTERFACE(FileHolderImplBase, IfaceId::FileHolderImplBase)
};

// Behind a holder over a readable tree.
class FileHolderImplIBase : public FileHolderImplBase, public virtual FileHolder {
    PROCESSOR_INTERFACE(FileHolderImplIBase, IfaceId::FileHolderImplIBase, FileHolderImplBase,
                        FileHolder)
};

// Behind a holder over a write-only tree.
class FileHolderImplOBase : public FileHolderImplBase, public virtual FileHolder {
    PROCESSOR_INTERFACE(FileHolderImplOBase, IfaceId::FileHolderImplOBase, FileHolderImplBase,
                        FileHolder)
};

}  // namespace Processor
