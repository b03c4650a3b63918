// The folder holders and the iterator that lists a folder as holders.
//
// A folder holder keeps its own directory (_Dir) besides the directory that
// holds it (_Owner, empty for a root folder holder made for a directory by
// itself). Its item entry is the directory's entry for itself. A folder whose
// own file type is a device root (129 to 137) gets a device holder, which
// keeps that type from construction; a device holder is never writable as a
// folder.
#pragma once

#include <memory>

#include "processor/file/holder_impl.h"
#include "processor/utils/iterator.h"

namespace Processor {

template <class DIR>
class FolderImplI : public FileHolderImplI<DIR> {
  public:
    i_dir* GetDir() override { return _Dir.get(); }
    std::unique_ptr<i_dir::iterator> GetDirIterator() const override;
    // The directory's own full path (a local one ends with the separator);
    // needs no listing and never throws.
    String GetFullPath() const override;
    bool IsComplete() const override { return _Dir && (this->_Owner || !hadOwner_); }

  protected:
    // A root folder holder of dir.
    explicit FolderImplI(const DIR* dir);
    // The folder dir, opened below owner.
    FolderImplI(const DIR* owner, const DIR* dir);

    std::unique_ptr<DIR> _Dir;

  private:
    bool hadOwner_;
};

template <class DIR>
class FolderReadImpl : public virtual FolderRead, public FolderImplI<DIR> {
  public:
    explicit FolderReadImpl(const DIR* dir) : FolderImplI<DIR>(dir) {}
    FolderReadImpl(const DIR* owner, const DIR* dir) : FolderImplI<DIR>(owner, dir) {}

    const MetaClass* GetInterfaceClass() const override { return FolderRead::GetMetaClass(); }
    QueryResult _QueryInterface(iface_id id) const override {
        return QueryBases<FolderRead, FileHolderImplI<DIR>>(this, id);
    }

    bool HasSubitems() const override;
    AutoRef<FileHolder> GetFolderForFile(const file_char_t*& path) const override;
    bool IsDevice() const override;
    bool IsNetRoot() const override;
    bool IsNetHost() const override;
    bool IsNetShare() const override;
    bool IsDrivesRoot() const override;
    std::int64_t GetFreeSpace() const override;
    std::int64_t GetTotalSize() const override;
    // Lists the folder's items; the filter is not used.
    std::unique_ptr<InterfaceIterator> GetIterator(const Interface* filter) override;

  private:
    // The folder's own file type, or none when it gives no entry of its own.
    bool OwnType(file_type& type) const;
};

template <class DIR>
class FolderReadDeviceImpl : public FolderReadImpl<DIR>, public virtual FileDevice {
  public:
    explicit FolderReadDeviceImpl(const DIR* dir);
    FolderReadDeviceImpl(const DIR* owner, const DIR* dir);

    const MetaClass* GetInterfaceClass() const override { return FolderRead::GetMetaClass(); }
    QueryResult _QueryInterface(iface_id id) const override {
        return QueryBases<FolderReadImpl<DIR>, FileDevice>(this, id);
    }

    bool IsFloppy() const override { return _DeviceType == FILE_TYPE_FLOPPY; }
    bool IsRemovable() const override { return _DeviceType == FILE_TYPE_REMOVABLE; }
    bool IsFixed() const override { return _DeviceType == FILE_TYPE_FIXED; }
    bool IsRemote() const override { return _DeviceType == FILE_TYPE_REMOTE; }
    bool IsCDROM() const override { return _DeviceType == FILE_TYPE_CDROM; }
    bool IsCDRW() const override { return _DeviceType == FILE_TYPE_CDRW; }
    bool IsTape() const override { return _DeviceType == FILE_TYPE_TAPE; }
    bool IsRamdisk() const override { return _DeviceType == FILE_TYPE_RAMDISK; }
    bool IsUnknown() const override { return _DeviceType == FILE_TYPE_UNKNOWN_DEVICE; }

  private:
    // Read once from the directory's own entry; an unknown device when the
    // directory gives none.
    static int DeviceTypeOf(const DIR* dir);

    int _DeviceType;
};

class FolderReadWriteImpl : public FolderReadImpl<rio_dir>, public virtual FolderWrite {
  public:
    explicit FolderReadWriteImpl(const rio_dir* dir) : FolderReadImpl<rio_dir>(dir) {}
    FolderReadWriteImpl(const rio_dir* owner, const rio_dir* dir)
        : FolderReadImpl<rio_dir>(owner, dir) {}

    const MetaClass* GetInterfaceClass() const override { return FolderRead::GetMetaClass(); }
    QueryResult _QueryInterface(iface_id id) const override {
        return QueryBases<FolderReadImpl<rio_dir>, FolderWrite>(this, id);
    }

    // Renames the folder in its owner; nothing for a root folder holder. The
    // holder moves to the folder of the new name when that folder exists.
    void Rename(const String& name) override;
    AutoRef<FileHolder> CreateFolder(const String& name) const override;
};

template <class DIR>
class FolderImplO : public FileHolderImplO<DIR> {
  public:
    o_dir* GetDir() override { return _Dir.get(); }
    bool IsComplete() const override { return _Dir && (this->_Owner || !hadOwner_); }

  protected:
    explicit FolderImplO(const DIR* dir);
    FolderImplO(const DIR* owner, const DIR* dir);

    std::unique_ptr<DIR> _Dir;

  private:
    bool hadOwner_;
};

template <class DIR>
class FolderWriteImpl : public virtual FolderWrite, public FolderImplO<DIR> {
  public:
    explicit FolderWriteImpl(const DIR* dir) : FolderImplO<DIR>(dir) {}
    FolderWriteImpl(const DIR* owner, const DIR* dir) : FolderImplO<DIR>(owner, dir) {}

    const MetaClass* GetInterfaceClass() const override { return FolderWrite::GetMetaClass(); }
    QueryResult _QueryInterface(iface_id id) const override {
        return QueryBases<FolderWrite, FileHolderImplOBase>(this, id);
    }

    // A write-only folder holder does not rename: it cannot read the name it
    // would rename from.
    void Rename(const String& name) override {}
    AutoRef<FileHolder> CreateFolder(const String& name) const override;
    // Throws 0x130001: a write-only tree cannot be listed.
    std::unique_ptr<InterfaceIterator> GetIterator(const Interface* filter) override;
};

// The listing of a folder. It stands on the first item when made and only
// goes forward; each conversion makes a new holder of the current item (empty
// when the item cannot be reached, and when the listing is not valid).
template <class DIR>
class FileIteratorImpl : public InterfaceIterator,
                         public FileHolderTraits<DIR, kFileHolderReadSide> {
  public:
    explicit FileIteratorImpl(const DIR* dir);

    void prev() override {}
    void next() override;
    bool valid() const override;
    ResultRef<Interface> Current() const override;

  private:
    std::unique_ptr<DIR> listed_;
    std::unique_ptr<i_dir::iterator> items_;  // declared after listed_: goes first
};

extern template class FolderImplI<i_dir>;
extern template class FolderImplI<rio_dir>;
extern template class FolderReadImpl<i_dir>;
extern template class FolderReadImpl<rio_dir>;
extern template class FolderReadDeviceImpl<i_dir>;
extern template class FolderReadDeviceImpl<rio_dir>;
extern template class FolderImplO<o_dir>;
extern template class FolderWriteImpl<o_dir>;
extern template class FileIteratorImpl<i_dir>;
extern template class FileIteratorImpl<rio_dir>;

}  // namespace Processor
