// The classes behind the file holders: the two common bases (over readable
// and over write-only trees) and the file holders. Folder holders build on the
// same bases (processor/file/folder_impl.h). Code outside the holders makes
// them only through the factories (processor/file/holder_factory.h), which
// hand out no holder whose directories or identifier could not be copied.
//
// Ownership: every directory, identifier and file a holder keeps is its own
// copy or its own opened object; a holder never keeps a pointer its caller
// gave it. Nothing about the item is cached: each getter opens a fresh
// iterator on the item (one query of the tree) and frees it before returning.
#pragma once

#include <memory>

#include "file/dir.h"
#include "file/dir_iterator.h"
#include "file/file.h"
#include "file/identifier.h"
#include "processor/file/file_holder.h"

namespace Processor {

// Which side of a tree a holder class serves.
enum FileHolderStreamTypeValue : int {
    kFileHolderReadSide = 0,   // i_dir, rio_dir
    kFileHolderWriteSide = 1,  // o_dir
};

// A tag of every holder class: the directory type it works on and its side.
template <class DIR, int kSide>
class FileHolderTraits {};

// The opening functions of the holders; each result belongs to the caller and
// is empty when the directory gives nothing.
template <class DIR>
struct FileHolderOpenDirHelper {
    static std::unique_ptr<DIR> Open(DIR* dir, const file_identifier* id) {
        return std::unique_ptr<DIR>(dir->OpenDir(id));
    }
};

template <class DIR, class FL>
struct FileHolderOpenReadHelper;

template <>
struct FileHolderOpenReadHelper<i_dir, i_file> {
    static std::unique_ptr<i_file> Open(i_dir* dir, const file_identifier* id, bool share) {
        return std::unique_ptr<i_file>(dir->OpenI(id, share));
    }
};

// A read-write holder opens for reading and writing even to read.
template <>
struct FileHolderOpenReadHelper<rio_dir, rio_file> {
    static std::unique_ptr<rio_file> Open(rio_dir* dir, const file_identifier* id, bool share) {
        return std::unique_ptr<rio_file>(dir->OpenIO(id, share));
    }
};

template <class DIR, class FL>
struct FileHolderOpenWriteHelper;

template <>
struct FileHolderOpenWriteHelper<rio_dir, rio_file> {
    static std::unique_ptr<rio_file> Open(rio_dir* dir, const file_identifier* id, bool share) {
        return std::unique_ptr<rio_file>(dir->OpenIO(id, share));
    }
};

// Common base of the holders over readable trees (DIR = i_dir or rio_dir).
// The getters read the item's listing entry; those that need it throw
// 0x130002 when it is gone.
template <class DIR>
class FileHolderImplI : public CompareTree,
                        public FileHolderImplIBase,
                        public FileHolderTraits<DIR, kFileHolderReadSide> {
  public:
    using Dir = DIR;
    using Identifier = file_identifier;

    const MetaClass* GetInterfaceClass() const override {
        return FileHolderImplIBase::GetMetaClass();
    }
    QueryResult _QueryInterface(iface_id id) const override {
        return QueryBases<FileHolderImplIBase, CompareTree>(this, id);
    }

    // CompareTree.
    bool Equal(Interface* other) const override;
    int Compare(Interface* other) const override;

    String GetName() const override;
    String GetDisplayName() const override;
    std::int64_t GetSize() const override;
    bool IsHidden() const override;
    bool IsExist() const override;
    bool IsLink() const override;
    AutoRef<FileHolder> GetOwner() const override;
    Date ModificationTime() const override;
    Date CreationTime() const override;
    Date AccessTime() const override;
    bool Equal(FileHolder* other) const override;
    bool Less(FileHolder* other) const override;

    file_identifier* GetIdentifier() override { return nullptr; }
    i_dir* GetOwnerDir() override { return _Owner.get(); }
    i_dir* GetDir() override { return nullptr; }

    // A new iterator standing on the item itself, or empty when the item
    // cannot be found (or its entry cannot be read).
    virtual std::unique_ptr<i_dir::iterator> GetDirIterator() const = 0;
    // The same, throwing 0x130002 "File does not exist." instead of empty.
    std::unique_ptr<i_dir::iterator> GetSafeDirIterator() const;

    // Whether construction got every copy the holder needs.
    virtual bool IsComplete() const { return true; }

  protected:
    // owner: the directory that holds the item, copied; null for a root
    // folder holder.
    explicit FileHolderImplI(const DIR* owner);

    std::unique_ptr<DIR> _Owner;
};

// The file side over a readable tree (FL = i_file with i_dir, rio_file with
// rio_dir): an item of _Owner named by _Id, with the file opened last.
template <class DIR, class FL>
class FileImplI : public FileHolderImplI<DIR> {
  public:
    file_identifier* GetIdentifier() override { return _Id.get(); }
    std::unique_ptr<i_dir::iterator> GetDirIterator() const override;
    // The owner's full path followed by the name; throws 0x130002 when the
    // item is gone.
    String GetFullPath() const override;
    bool IsComplete() const override { return this->_Owner && _Id; }

  protected:
    // Both are required; each is copied.
    FileImplI(const DIR* owner, const file_identifier* id);

    std::unique_ptr<file_identifier> _Id;
    std::unique_ptr<FL> _File;  // declared after _Id: closed before _Id goes
};

template <class DIR, class FL>
class FileReadImpl : public virtual FileRead, public FileImplI<DIR, FL> {
  public:
    FileReadImpl(const DIR* owner, const file_identifier* id) : FileImplI<DIR, FL>(owner, id) {}

    const MetaClass* GetInterfaceClass() const override { return FileRead::GetMetaClass(); }
    QueryResult _QueryInterface(iface_id id) const override {
        return QueryBases<FileRead, FileHolderImplI<DIR>>(this, id);
    }

    void OpenRead(bool share) override;
    void Read(void* buffer, unsigned count) override;
    void Read(void* buffer, unsigned count, unsigned& got) override;
};

class FileReadWriteImpl : public FileReadImpl<rio_dir, rio_file>, public virtual FileWrite {
  public:
    FileReadWriteImpl(const rio_dir* owner, const file_identifier* id)
        : FileReadImpl<rio_dir, rio_file>(owner, id) {}

    const MetaClass* GetInterfaceClass() const override { return FileRead::GetMetaClass(); }
    QueryResult _QueryInterface(iface_id id) const override {
        return QueryBases<FileReadImpl<rio_dir, rio_file>, FileWrite>(this, id);
    }

    void Rename(const String& name) override;
    void OpenWrite(bool share) override;
    void Write(const void* buffer, unsigned count) override;
    void Write(const void* buffer, unsigned count, unsigned& put) override;
};

// Common base of the holders over write-only trees (DIR = o_dir). Nothing of
// a listing can be read there: the first ten getters throw 0x130001.
template <class DIR>
class FileHolderImplO : public FileHolderImplOBase,
                        public FileHolderTraits<DIR, kFileHolderWriteSide> {
  public:
    using Dir = DIR;

    const MetaClass* GetInterfaceClass() const override {
        return FileHolderImplOBase::GetMetaClass();
    }
    QueryResult _QueryInterface(iface_id id) const override {
        return QueryBases<FileHolderImplOBase>(this, id);
    }

    String GetName() const override;
    String GetDisplayName() const override;
    String GetFullPath() const override;
    std::int64_t GetSize() const override;
    bool IsExist() const override;
    bool IsLink() const override;
    bool IsHidden() const override;
    Date CreationTime() const override;
    Date ModificationTime() const override;
    Date AccessTime() const override;
    AutoRef<FileHolder> GetOwner() const override;
    bool Equal(FileHolder* other) const override;
    bool Less(FileHolder* other) const override;

    file_identifier* GetIdentifier() override { return nullptr; }
    o_dir* GetOwnerDir() override { return _Owner.get(); }
    o_dir* GetDir() override { return nullptr; }

    virtual bool IsComplete() const { return true; }

  protected:
    explicit FileHolderImplO(const DIR* owner);

    std::unique_ptr<DIR> _Owner;
};

extern template class FileHolderImplI<i_dir>;
extern template class FileHolderImplI<rio_dir>;
extern template class FileImplI<i_dir, i_file>;
extern template class FileImplI<rio_dir, rio_file>;
extern template class FileReadImpl<i_dir, i_file>;
extern template class FileReadImpl<rio_dir, rio_file>;
extern template class FileHolderImplO<o_dir>;

}  // namespace Processor
