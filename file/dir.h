// The directory interfaces: every tree of items the engine reads or writes (the
// local POSIX tree, the machine tree, a point in time of an archive, the proxy
// directory over the node channel, the selection tree of a backup) is seen
// through them. A directory object stands for one directory of its tree.
//
//   i_dir     readable: items open as i_file     o_dir   writable: create,
//   si_dir    items open as si_file                      rename, remove, attributes
//   ri_dir    items open as ri_file (read-only   ro_dir  items open as ro_file
//             trees such as points in time)
//   rio_dir   read-write; every writable tree implements it
//
// The narrower interfaces redeclare the opening operations with narrower
// results (covariant returns): OpenI gives i_file*, si_file* or ri_file*;
// OpenDir, OpenDirOfFile and OpenSpecialDir give the class they are called
// through. An implementation of rio_dir overrides each operation once; the
// o_dir view reaches the same implementation.
//
// Ownership: every object an operation returns (file, directory, iterator,
// identifier) is new, belongs to the caller and lives independently of the
// directory that made it; delete it through the returned pointer (wrap it in a
// std::unique_ptr). Raw owning pointers stay in this interface because
// covariant returns need them. Names passed in are borrowed for the call.
//
// Failures go to the directory's sticky error (file/file_object.h) and the
// operation returns null, 0 or nothing. An operation the directory does not
// offer records FILE_UNSUPPORTED; a caller that can do without it takes
// GetError(), treats 0x4000E as "nothing to do" and goes on.
//
// Opening a path: OpenDirOfFile(path) gives the directory that holds the item
// and advances path to its last component; open that component with OpenI,
// OpenIO, GetIterator(name) or Create. Walk a directory with GetIterator(),
// the iterator's queries and Next() until the iterator is bad (Empty() at the
// end; file/dir_iterator.h).
//
// Names are used as given: a tree may resolve "/" and ".." inside them. Names
// that come from outside (an archive, the peer node) must be checked with
// IsSafeFileNameComponent (file/safe_name.h) before they reach a tree.
#pragma once

#include "common/atomic.h"
#include "file/file.h"
#include "file/file_object.h"
#include "file/file_types.h"

class file_identifier;
class rio_dir;

class i_dir : public virtual file_object {
  public:
    class iterator;  // file/dir_iterator.h
    class notification;

    // A directory and an item identifier (null: the directory itself); owns neither.
    struct dir_and_ident {
        dir_and_ident() noexcept = default;
        dir_and_ident(i_dir* d, file_identifier* i) noexcept : dir(d), ident(i) {}

        i_dir* dir = nullptr;
        file_identifier* ident = nullptr;
    };

    // share: let other openers use the item at the same time (implementations
    // that cannot enforce it ignore it).
    virtual i_file* OpenI(const file_char_t* name, bool share) = 0;
    virtual i_file* OpenI(iterator* item, bool share) = 0;
    virtual i_file* OpenI(const file_identifier* item, bool share) = 0;
    virtual i_dir* OpenDir(const file_char_t* name) = 0;
    virtual i_dir* OpenDir(iterator* item) = 0;
    virtual i_dir* OpenDir(const file_identifier* item) = 0;
    // The directory holding the item; on success path is moved to the item's
    // last component. A path without a directory part gives the current
    // directory and keeps the pointer.
    virtual i_dir* OpenDirOfFile(const file_char_t*& path) = 0;
    // A read-write view of this directory; null with the error untouched when
    // there is none.
    virtual rio_dir* OpenRIODir();
    // One of the special folders (FILE_TYPE_MACHINE_ROOT ... FILE_TYPE_TEMP).
    // Default: FILE_UNSUPPORTED, null.
    virtual i_dir* OpenSpecialDir(file_type type);
    // An iterator over all items standing on the first; for an empty directory
    // it is already bad with FILE_EOF.
    virtual iterator* GetIterator() = 0;
    // An iterator standing on that item.
    virtual iterator* GetIterator(const file_char_t* name) = 0;
    virtual iterator* GetIterator(const file_identifier* item) = 0;
    // An iterator standing on the directory itself.
    virtual iterator* GetSelfIterator() = 0;
    // The directory's full path, owned by the directory. Default: null.
    virtual const file_char_t* FullPath();
    virtual dir_compare CompareDir(i_dir* other) = 0;
    // Negative, 0 or positive order of two identifiers of this directory.
    virtual int CompareIDs(const file_identifier* a, const file_identifier* b) = 0;
    // The device kind (FILE_TYPE_FLOPPY ... FILE_TYPE_UNKNOWN_DEVICE). Default: unknown.
    virtual file_type DriveType();
    // Bytes in total, free, and available to the caller. Default: all 0,
    // FILE_UNSUPPORTED.
    virtual void GetDriveSize(file_off_t& total, file_off_t& free, file_off_t& available);
    // Default: an empty label when capacity is not 0, FILE_UNSUPPORTED.
    virtual void GetVolumeLabel(file_char_t* buffer, unsigned capacity);
    // Default: "/" and backslash; POSIX trees accept "/" alone.
    virtual bool IsPathSeparator(const file_char_t c) const;
    // Default: backslash.
    virtual file_char_t PathSeparator() const;
    // Whether names are in the local system's form. Default: false.
    virtual bool IsNativePath() const;
    // Default: FILE_UNSUPPORTED, replacing any earlier error.
    void IOCTL(ioctl_argument& request) override;
    // Watches the directory for changes; the directory takes a reference to the
    // listener, null switches the watch off. Default: FILE_UNSUPPORTED.
    virtual void EnableNotification(notification* listener);
    // Re-arms the watch after a reported change. Default: nothing.
    virtual void ResumeNotification();
    // Shell objects: no tree of this system gives them a meaning.
    virtual const void* GetShellIDLIST(const file_identifier* item, bool flag);
    virtual dir_and_ident ResolveShellIDLIST(const void* list);
    virtual const void* GetShellObject();

    void DisableNotification() { EnableNotification(nullptr); }
};

// The change listener given to EnableNotification: counted, created with count
// 0; Release deletes it when the count drops to 0.
class i_dir::notification {
  public:
    notification() = default;
    notification(const notification&) = delete;
    notification& operator=(const notification&) = delete;

    // The directory that changed, valid only during the call; the listener
    // neither keeps nor deletes it.
    virtual void Notify(i_dir* changed) = 0;

    void AddRef() noexcept { Common::atomic_increment(count_); }
    void Release() noexcept;

  protected:
    virtual ~notification();

  private:
    Common::atomic_int64 count_{0};
};

class si_dir : public i_dir {
  public:
    si_file* OpenI(const file_char_t* name, bool share) override = 0;
    si_file* OpenI(iterator* item, bool share) override = 0;
    si_file* OpenI(const file_identifier* item, bool share) override = 0;
    si_dir* OpenDir(const file_char_t* name) override = 0;
    si_dir* OpenDir(iterator* item) override = 0;
    si_dir* OpenDir(const file_identifier* item) override = 0;
    si_dir* OpenDirOfFile(const file_char_t*& path) override = 0;
    si_dir* OpenSpecialDir(file_type type) override;
};

class ri_dir : public si_dir {
  public:
    ri_file* OpenI(const file_char_t* name, bool share) override = 0;
    ri_file* OpenI(iterator* item, bool share) override = 0;
    ri_file* OpenI(const file_identifier* item, bool share) override = 0;
    ri_dir* OpenDir(const file_char_t* name) override = 0;
    ri_dir* OpenDir(iterator* item) override = 0;
    ri_dir* OpenDir(const file_identifier* item) override = 0;
    ri_dir* OpenDirOfFile(const file_char_t*& path) override = 0;
    ri_dir* OpenSpecialDir(file_type type) override;
};

class o_dir : public virtual file_object {
  public:
    virtual o_file* OpenO(const file_char_t* name, bool share) = 0;
    virtual void Remove(const file_char_t* name) = 0;
    virtual void Rename(const file_char_t* from, const file_char_t* to) = 0;
    // Renames only when nothing is there under to: FILE_ALREADY_EXIST when
    // something is, and nothing moves. For names that must not replace what
    // someone else may have put there in the meantime.
    // Default of this and the setters below: FILE_UNSUPPORTED.
    virtual void RenameNoReplace(const file_char_t* from, const file_char_t* to);
    // Swaps the two items atomically (both must be there; they may be of
    // different kinds, a folder and a file): at no moment is either name
    // free. For a replacement that can be undone by swapping again and that
    // never leaves the name empty to someone who stops the process between
    // two renames.
    virtual void RenameExchange(const file_char_t* first, const file_char_t* second);
    virtual void CreateHardLink(const file_char_t* name, const file_char_t* existing);
    virtual void CreateSymLink(const file_char_t* name, const file_char_t* target, file_type type,
                               const file_access_internals* access);
    virtual void CreateDir(const file_char_t* name, const file_access_internals* access) = 0;
    virtual void RemoveDir(const file_char_t* name) = 0;
    virtual void SetAccessRights(const file_char_t* name, const file_access_internals* access);
    virtual void SetDOSAttributes(const file_char_t* name, unsigned attributes);
    virtual void SetUnixPermissions(const file_char_t* name, unsigned mode);
    virtual void SetUnixOwner(const file_char_t* name, unsigned uid, unsigned gid);
    // type: FILE_TYPE_CHAR_DEVICE, FILE_TYPE_BLOCK_DEVICE, FILE_TYPE_FIFO,
    // FILE_TYPE_SOCKET or FILE_TYPE_REGULAR.
    virtual void CreateDeviceNode(const file_char_t* name, file_type type, unsigned mode,
                                  unsigned major, unsigned minor);
    // Default: FILE_UNSUPPORTED, replacing any earlier error.
    void IOCTL(ioctl_argument& request) override;
    // A new, empty item.
    virtual o_file* CreateO(const file_char_t* name, bool share,
                            const file_access_internals* access) = 0;
    virtual o_dir* OpenDirO(const file_char_t* name) = 0;
    virtual o_dir* OpenDirOfFileO(const file_char_t*& path) = 0;

    o_dir* OpenDir(const file_char_t* name) { return OpenDirO(name); }
    o_file* Create(const file_char_t* name, bool share, const file_access_internals* access) {
        return CreateO(name, share, access);
    }
    o_dir* OpenDirOfFile(const file_char_t*& path) { return OpenDirOfFileO(path); }
};

class ro_dir : public o_dir {
  public:
    ro_file* OpenO(const file_char_t* name, bool share) override = 0;
};

class rio_dir : public ri_dir, public ro_dir {
  public:
    rio_dir* OpenDir(const file_char_t* name) override = 0;
    rio_dir* OpenDir(iterator* item) override = 0;
    rio_dir* OpenDir(const file_identifier* item) override = 0;
    rio_dir* OpenDirOfFile(const file_char_t*& path) override = 0;
    // Default: OpenDir(".").
    rio_dir* OpenRIODir() override;
    rio_dir* OpenSpecialDir(file_type type) override;
    // Default: i_dir's (FILE_UNSUPPORTED); the o_dir view lands here too.
    void IOCTL(ioctl_argument& request) override;

    ro_file* OpenO(const file_char_t* name, bool share) override = 0;
    virtual ro_file* OpenO(iterator* item, bool share) = 0;
    virtual ro_file* OpenO(const file_identifier* item, bool share) = 0;
    virtual rio_file* OpenIO(const file_char_t* name, bool share) = 0;
    virtual rio_file* OpenIO(iterator* item, bool share) = 0;
    virtual rio_file* OpenIO(const file_identifier* item, bool share) = 0;
    // A new, empty item.
    virtual rio_file* Create(const file_char_t* name, bool share,
                             const file_access_internals* access) = 0;
    // Default: Create's result (null stays null, Create's error stays).
    o_file* CreateO(const file_char_t* name, bool share,
                    const file_access_internals* access) override;
    // Default: OpenDir(name).
    o_dir* OpenDirO(const file_char_t* name) override;
    // Default: OpenDirOfFile(path).
    o_dir* OpenDirOfFileO(const file_char_t*& path) override;
};

// The side interface of a directory that can create files written around the
// system's buffers (archive volumes); handed out through the "NCDR" request.
class nocache_dir : public virtual file_object {
  public:
    virtual rio_file* CreateNoCache(const file_char_t* name) = 0;
    // The block size that unbuffered transfers must respect.
    virtual unsigned GetSectorSize() = 0;
};

// ".": the name under which a directory opens a new object for itself.
extern const file_char_t _CloneDirDot[];

// A new, independently owned object for the same directory (OpenDir or OpenDirO
// of "."); null for null. A failure leaves its error on dir and returns null.
i_dir* Clone(i_dir* dir);
ri_dir* Clone(ri_dir* dir);
rio_dir* Clone(rio_dir* dir);
o_dir* Clone(o_dir* dir);
