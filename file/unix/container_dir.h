// Container directories: the building blocks of the machine tree.
//
// A ContainerDirManager is one container of the tree (the machine root, the
// network root) with an ordered list of entry points, each an item of the
// container that knows which full paths are its own and opens the directory
// for them. A ContainerDir is the rio_dir view of a manager: it lists the
// entries, opens them, and resolves full paths through them (the first entry
// that claims a path wins). Items themselves cannot be opened, renamed or
// removed in a container.
//
// Sharing. Managers live as long as the machine root (file/machine_tree/posixsp.h) and
// are shared by every tree handed out; their entry lists change while trees
// use them (removable volumes come and go). All of it is guarded by one
// process-wide recursive lock (MachineTreeLock), held across each resolution
// together with the error it leaves, so trees may be used from several threads.
// Iterators and identifiers refer to an entry by its serial number, never by
// address: an entry that has gone answers nothing (a null name, size 0), and
// the listing goes on with the entries after it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "common/mutex.h"
#include "file/dir.h"
#include "file/dir_iterator.h"
#include "file/identifier.h"

class ContainerDir;
class EntryPoint;

// The lock of every manager and entry list of the machine tree.
Mutex& MachineTreeLock();

class ContainerDirManager : public file_object {
  public:
    // parent: the container one level up, null at the top; not owned.
    ContainerDirManager(file_type type, const file_char_t* display_name,
                        ContainerDirManager* parent);
    ContainerDirManager(const ContainerDirManager&) = delete;
    ContainerDirManager& operator=(const ContainerDirManager&) = delete;
    // Deletes every entry.
    ~ContainerDirManager() override;

    // The directory for a full path: asks the first entry that claims it and
    // takes over the entry's error; FILE_NOT_FOUND when no entry claims the
    // path or the claiming entry gives nothing.
    virtual rio_dir* GetDir(const file_char_t* path);
    // True when an entry claims the path.
    virtual bool IsYour(const file_char_t* path);
    // An iterator from the entry to the end of the list; null when the entry
    // is not listed here.
    virtual i_dir::iterator* GetSelfIterator(EntryPoint* entry);
    // Brings the entry list up to date. Default: nothing.
    virtual void Load();
    // One of the special folders of the tree this manager is the top of.
    // Default: FILE_UNSUPPORTED, null.
    virtual rio_dir* OpenSpecialDir(file_type type);

    // Appends the entry (the entry's constructor does it).
    void AddEntry(EntryPoint* entry);
    // Takes the entry out of the list and deletes it.
    void RemoveEntry(EntryPoint* entry);
    // The list in its order; hold MachineTreeLock while using it.
    std::vector<EntryPoint*>::const_iterator begin() const { return entries_.begin(); }
    std::vector<EntryPoint*>::const_iterator end() const { return entries_.end(); }

    // A new ContainerDir over the parent, null at the top.
    ContainerDir* GetParentDir();
    ContainerDirManager* Parent() const noexcept { return parent_; }
    // The manager at the top of this one's chain of parents.
    ContainerDirManager* Top() noexcept;
    file_type GetType() const noexcept { return type_; }
    const file_char_t* GetDisplayName() const noexcept { return display_name_.c_str(); }

    // The listed entry with this serial number, or null; the first listed
    // entry whose serial number is above the given one, or null.
    EntryPoint* FindEntry(std::uint64_t serial) const;
    EntryPoint* EntryAfter(std::uint64_t serial) const;

    // Lets entries and container directories move errors into the manager.
    using file_object::SetError;

  private:
    const file_type type_;
    const std::u16string display_name_;
    // In order of serial numbers, which is the order of creation.
    std::vector<EntryPoint*> entries_;
    ContainerDirManager* const parent_;
};

// One item of a container. The constructor appends the entry to its owner's
// list, so it is listed from the moment it exists; the owner deletes it.
class EntryPoint : public virtual file_object {
  public:
    // name: the registered name (bytes taken as units), which the default
    // IsYour tests as a prefix of paths.
    EntryPoint(ContainerDirManager* owner, const char* name);
    EntryPoint(const EntryPoint&) = delete;
    EntryPoint& operator=(const EntryPoint&) = delete;
    ~EntryPoint() override;

    // A new directory for a full path the entry claims.
    virtual rio_dir* GetDir(const file_char_t* path) = 0;
    // A new directory of the entry's own top.
    virtual rio_dir* GetDir() = 0;
    // Default: 0.
    virtual file_off_t GetSize();
    // The name listed in the container.
    virtual const file_char_t* GetName() const = 0;
    virtual file_type GetType() const = 0;
    // Default: the path begins with the registered name.
    virtual bool IsYour(const file_char_t* path);

    ContainerDirManager* Owner() const noexcept { return owner_; }
    // Unique in the process, growing with each new entry.
    std::uint64_t Serial() const noexcept { return serial_; }

    // Lets the owner move the entry's error.
    using file_object::SetError;

  protected:
    const std::u16string& RegisteredName() const noexcept { return name_; }

  private:
    const std::u16string name_;
    ContainerDirManager* const owner_;
    const std::uint64_t serial_;
};

// An entry that is itself a container: it owns the nested manager.
class ContainerDirEntryPoint : public EntryPoint {
  public:
    // Registered with an empty name; listed as name.
    ContainerDirEntryPoint(ContainerDirManager* owner, ContainerDirManager* nested,
                           const file_char_t* name);
    ~ContainerDirEntryPoint() override;

    // The nested manager's resolution and error.
    rio_dir* GetDir(const file_char_t* path) override;
    // A new ContainerDir over the nested manager.
    rio_dir* GetDir() override;
    const file_char_t* GetName() const override { return listed_name_.c_str(); }
    file_type GetType() const override;
    bool IsYour(const file_char_t* path) override;

    ContainerDirManager* Nested() const noexcept { return nested_; }

  private:
    ContainerDirManager* const nested_;
    const std::u16string listed_name_;
};

class ContainerDir : public rio_dir {
  public:
    class iterator;
    class root_iterator;
    class identifier;

    // The manager is not owned.
    explicit ContainerDir(ContainerDirManager* manager) noexcept;

    // "." a new directory over the same manager, ".." the parent container
    // (null at the top, the error untouched), anything else the manager's
    // resolution of a full path with its error (success included). The entry
    // list is brought up to date first (Load).
    rio_dir* OpenDir(const file_char_t* name) override;
    // The entry's own top; FILE_OPEN_ERROR when it gives nothing, FILE_EOF for
    // an iterator past its end, FILE_UNSUPPORTED for an iterator of another class.
    rio_dir* OpenDir(i_dir::iterator* item) override;
    rio_dir* OpenDir(const file_identifier* item) override;
    // The directory of everything up to the last "/" (path then points behind
    // it); without "/", a local directory of the working directory.
    rio_dir* OpenDirOfFile(const file_char_t*& path) override;
    rio_dir* OpenSpecialDir(file_type type) override;
    i_dir::iterator* GetIterator() override;
    // An iterator standing on the item of a full path (file or folder alike).
    i_dir::iterator* GetIterator(const file_char_t* name) override;
    // From the identified entry to the end; null (error untouched) for an
    // identifier of another class.
    i_dir::iterator* GetIterator(const file_identifier* item) override;
    // Stands on the container itself.
    i_dir::iterator* GetSelfIterator() override;
    // The container holds every directory of other classes.
    dir_compare CompareDir(i_dir* other) override;
    int CompareIDs(const file_identifier* a, const file_identifier* b) override;

    ri_file* OpenI(const file_char_t* name, bool share) override;
    ri_file* OpenI(i_dir::iterator* item, bool share) override;
    ri_file* OpenI(const file_identifier* item, bool share) override;
    ro_file* OpenO(const file_char_t* name, bool share) override;
    ro_file* OpenO(i_dir::iterator* item, bool share) override;
    ro_file* OpenO(const file_identifier* item, bool share) override;
    rio_file* OpenIO(const file_char_t* name, bool share) override;
    rio_file* OpenIO(i_dir::iterator* item, bool share) override;
    rio_file* OpenIO(const file_identifier* item, bool share) override;
    // Through the holding directory of a full path that the top of the tree
    // claims; FILE_UNSUPPORTED otherwise.
    rio_file* Create(const file_char_t* path, bool share,
                     const file_access_internals* access) override;
    void CreateDir(const file_char_t* path, const file_access_internals* access) override;
    // FILE_REMOVE_ERROR; Rename and RemoveDir FILE_UNSUPPORTED.
    void Remove(const file_char_t* name) override;
    void Rename(const file_char_t* from, const file_char_t* to) override;
    void RemoveDir(const file_char_t* name) override;

    ContainerDirManager* Manager() const noexcept { return manager_; }

  protected:
    // Takes the manager's error into this directory (success included).
    void TakeError(file_object& from);

  private:
    ContainerDirManager* manager_;
};

// Walks the entries of a manager from a starting entry to the end.
class ContainerDir::iterator : public i_dir::iterator {
  public:
    // Stands on the entry with serial first (0 or a missing entry: at the end,
    // FILE_EOF).
    iterator(ContainerDirManager* manager, std::uint64_t first);

    void Next() override;
    file_identifier* GetIdentifier() override;
    // The entry's name; valid until the iterator moves. Null, with the
    // iterator still good, when the entry has gone since the listing reached it.
    const file_char_t* FileName() override;
    file_off_t Size() override;
    file_type FileType() override;
    // 2: not known.
    unsigned HasSubdirectories() override;

    // The entry it stands on, or null (past the end, or the entry has gone);
    // hold MachineTreeLock while using it.
    EntryPoint* Current() const;
    ContainerDirManager* Manager() const noexcept { return manager_; }

  private:
    ContainerDirManager* manager_;
    std::uint64_t current_;  // serial; 0 past the end
    std::u16string name_;
};

// Stands on the container itself.
class ContainerDir::root_iterator : public i_dir::iterator {
  public:
    explicit root_iterator(ContainerDirManager* manager) noexcept : manager_(manager) {}

    void Next() override {}
    file_identifier* GetIdentifier() override { return nullptr; }
    // Empty.
    const file_char_t* FileName() override { return u""; }
    const file_char_t* DisplayName() override;
    file_off_t Size() override { return 0; }
    file_type FileType() override;

  private:
    ContainerDirManager* manager_;
};

// An entry's position in its container.
class ContainerDir::identifier : public file_identifier {
  public:
    explicit identifier(std::uint64_t serial) noexcept : serial_(serial) {}

    identifier* Clone() const override;
    bool operator==(const identifier& other) const noexcept { return serial_ == other.serial_; }
    bool operator>(const identifier& other) const noexcept { return serial_ > other.serial_; }
    std::uint64_t Serial() const noexcept { return serial_; }

  private:
    std::uint64_t serial_;
};
