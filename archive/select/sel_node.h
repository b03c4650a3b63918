// The nodes of a selection tree (archive/select/sel_dir.h).
//
// A SelectedFile is an entry that is not a directory: the directory that
// holds it and its identifier there. A SelectedDir is a directory: the
// directory itself, its explicit children (the chains down to selected items,
// in the order of insertion), and the filter through which its real entries
// are listed when it has no explicit children. The SelectedRootDir is the
// root of all drives, the root of every tree.
//
// Everything between the root and a selected item is an explicit node, made
// by climbing with OpenDir("..") from the item (CreateParent); a directory
// with explicit children lists only them, one without lists its real
// entries. Merging (AttachNode, AddToTree) keeps each directory once: a chain
// that meets a node for the same directory joins it, and a directory selected
// whole lists its real entries and takes the chains below it into them.
//
// Attributes of a node come from its origin iterator (for a file an iterator
// standing on it, for a directory its self iterator), made on first use.
// Nodes are counted (archive/select/sel_ref.h) and used by one thread at a time:
// a walk on another thread takes a copy of the tree (Copy), never the nodes.
//
// A file node made by a listing (CommonSelNodeIterator) is made for every
// entry of every walk, so it borrows what the listing holds instead of
// copying it: the listed directory and its full path (it keeps the listing's
// node alive for them) and an iterator standing on the entry that the
// listing's iterator hands over (i_dir::iterator::StandAlone), so its
// attributes are not looked up again. It makes its own copy of the directory
// only when it is asked for one (GetDir, opening, backing up, filters), and
// gives the borrowed things back when it becomes an explicit child of a
// directory node (which would otherwise hold it while it holds its lister).
#pragma once

#include <cstdint>
#include <list>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "archive/format/format.h"
#include "archive/select/sel_dir.h"
#include "archive/select/sel_ref.h"
#include "file/file_backup.h"

class ioctl_argument;

namespace Archive {

class SelNode;
class SelectedDir;
class SelNodeFilter;
class SelNodeIterator;

using MaskList = std::vector<std::u16string>;
// The topmost directories collected while a tree is built, in order.
using SelDirList = std::list<ObjRef<SelectedDir>>;

// One copy of a tree in the making (SelNode::Copy, archive/select/sel_copy.cpp):
// each filter is copied once, so the copied nodes share filters as the
// originals did.
class SelTreeCopy {
  public:
    SelTreeCopy();
    ~SelTreeCopy();
    SelTreeCopy(const SelTreeCopy&) = delete;
    SelTreeCopy& operator=(const SelTreeCopy&) = delete;

    // The copy of filter (empty for empty). A filter that cannot be copied
    // fails the whole copy.
    ObjRef<SelNodeFilter> Filter(const ObjRef<SelNodeFilter>& filter);
    bool Failed() const noexcept { return failed_; }
    void Fail() noexcept { failed_ = true; }

  private:
    // An entry without a copy yet is a filter being copied.
    std::unordered_map<const SelNodeFilter*, ObjRef<SelNodeFilter>> filters_;
    bool failed_ = false;
};

// File types with a meaning in the tree.
namespace sel_type {
// Items below are files; a node without an origin reports a directory.
inline constexpr bool IsFile(file_type type) noexcept {
    return type < FILE_TYPE_DIRECTORY;
}
// Device roots, the root of all drives and application archivers: each is
// its own topmost directory.
inline constexpr bool IsOwnTop(file_type type) noexcept {
    return type >= FILE_TYPE_FLOPPY && static_cast<std::uint32_t>(type) <= ARCHIVER_FILE_TYPE;
}
// The root of all drives and the other virtual roots: backing one up writes
// nothing.
inline constexpr bool IsVirtualRoot(file_type type) noexcept {
    return type >= FILE_TYPE_MACHINE_ROOT && type <= 141;
}
inline constexpr bool IsDirLink(file_type type) noexcept {
    return type == FILE_TYPE_JUNCTION || type == FILE_TYPE_DIR_SYMLINK;
}
}  // namespace sel_type

class SelNode : public ObjImpl<SelNode> {
  public:
    // The iterator standing on the entry (not owned by the caller); null when
    // the entry cannot be found.
    virtual i_dir::iterator* Origin() = 0;
    // The entry lies inside dir (a directory node: strictly below it).
    virtual bool IsChildOf(i_dir* dir) = 0;
    // The same entry (of the same kind).
    virtual bool EqualTo(SelNode* other) = 0;
    // The entry's identifier (not owned); for a directory its identifier in
    // its parent, null when there is none.
    virtual const file_identifier* OriginalId() = 0;
    // The file opened for reading, owned by the caller; null for a directory.
    virtual i_file* OpenI(bool share) = 0;
    // A new node for the directory that holds this one; empty at the top of
    // the tree. hint (may be null) is asked when ".." cannot be opened.
    virtual ObjRef<SelectedDir> CreateParent(const ObjRef<SelNodeFilter>& filter,
                                             SelectedDir* hint) = 0;
    // This node as a directory node; empty for a file.
    virtual ObjRef<SelectedDir> AsDirectory() = 0;
    // Writes the entry's per-file backup stream from its real place.
    virtual Common::Error BackupSelf(const backup_file_params& params) = 0;
    // Moves the node (and what is below it) onto volume snapshots
    // (archive/select/sel_snapshot.cpp).
    virtual void MakeSnapshot(const DirSnapshotCreator& creator, i_dir* snapshotDir,
                              unsigned partition) = 0;
    // True when the filterer takes the entry (archive/select/sel_filter.h).
    virtual bool ResolveWithin(const FileFilterer& filterer, const MaskList* masks,
                               bool include) = 0;
    // The target of a link entry; empty holders when it is none.
    virtual DirAndIdent ResolveSymLinks() = 0;
    // The node and everything below it with objects of their own: clones of
    // the directories and identifiers, copies of the filters, so that another
    // thread may walk the copy while this tree stays in use here. Lazily
    // looked-up state is looked up again by the copy. Empty (copies failed)
    // when a directory cannot be cloned.
    virtual ObjRef<SelNode> Copy(SelTreeCopy& copies) = 0;

    // The origin iterator's error when it is bad, else the directory's when
    // it is bad, else success; the error returned is taken from its object.
    Common::Error GetError();
    // The archiver id of the node's directory ('ARID'); empty when the
    // directory does not answer.
    std::string GetArchiverId();
    // Passes the request to the node's directory, whose error (taken) is the
    // answer.
    Common::Error SendIOCTL(ioctl_argument& request);

    // The entry's attributes, from the origin iterator. Without one: empty
    // strings, FILE_TYPE_DIRECTORY, DOS attributes kFileValueNotKnown, all
    // other values 0.
    virtual const file_char_t* FileName();
    virtual const file_char_t* ShortName();
    virtual const file_char_t* DisplayName();
    virtual file_type FileType();
    const void* OwnerSID();
    const file_char_t* SymbolicLinkTarget();
    file_off_t Size();
    file_off_t SizeOnDisk();
    file_time_t ModificationTime();
    file_time_t StatusChangeTime();
    file_time_t CreationTime();
    file_time_t AccessTime();
    unsigned DOSAttributes();
    unsigned UnixPermissions();
    bool IsHidden();
    unsigned OwnerID();
    unsigned GroupID();
    unsigned HardLinkCount();
    unsigned DeviceMajor();
    unsigned DeviceMinor();
    file_off_t InodeId();
    // Passed to the origin iterator; nothing without one.
    void IOCTL(ioctl_argument& request);

    // The volume snapshot the node is on, 0 for the live tree.
    unsigned GetPartition() const noexcept { return partition_; }
    // The node's directory: a file's holding directory, a directory itself.
    // A borrowing file node makes its own copy here (null when that fails).
    i_dir* GetDir() { return dir_ != nullptr ? dir_.get() : OwnDir(); }
    // Takes its own copies of whatever the node borrows from a listing.
    virtual void StopBorrowing() {}

  protected:
    SelNode(std::unique_ptr<i_dir> dir, unsigned partition) noexcept
        : partition_(partition), dir_(std::move(dir)) {}

    // The directory made for a node that has none yet; null by default.
    virtual i_dir* OwnDir() { return nullptr; }

    unsigned partition_;
    // Declared first: identifiers and iterators of the directory go before it.
    std::unique_ptr<i_dir> dir_;
    std::unique_ptr<file_identifier> id_;
    std::unique_ptr<i_dir::iterator> origin_;
};

class SelectedFile final : public SelNode {
  public:
    // Copies dir and item (clones); parentPath empty: dir's full path. Check
    // GetDir() for a copy that could not be made.
    SelectedFile(i_dir* dir, const file_identifier* item, std::u16string parentPath,
                 unsigned partition);
    // The same, taking item over instead of copying it.
    SelectedFile(i_dir* dir, std::unique_ptr<file_identifier> item, std::u16string parentPath,
                 unsigned partition);
    // The entry a listing of lister's directory stands on, named by item:
    // borrows lister's directory and full path; origin (may be null: looked
    // up when first asked) stands on the entry.
    SelectedFile(ObjRef<SelectedDir> lister, std::unique_ptr<file_identifier> item,
                 std::unique_ptr<i_dir::iterator> origin);

    i_dir::iterator* Origin() override;
    bool IsChildOf(i_dir* dir) override;
    bool EqualTo(SelNode* other) override;
    const file_identifier* OriginalId() override { return id_.get(); }
    i_file* OpenI(bool share) override;
    ObjRef<SelectedDir> CreateParent(const ObjRef<SelNodeFilter>& filter,
                                     SelectedDir* hint) override;
    ObjRef<SelectedDir> AsDirectory() override { return {}; }
    Common::Error BackupSelf(const backup_file_params& params) override;
    void MakeSnapshot(const DirSnapshotCreator& creator, i_dir* snapshotDir,
                      unsigned partition) override;
    bool ResolveWithin(const FileFilterer& filterer, const MaskList* masks, bool include) override;
    DirAndIdent ResolveSymLinks() override;
    ObjRef<SelNode> Copy(SelTreeCopy& copies) override;
    void StopBorrowing() override;

    // The full path of the directory that holds the entry.
    const std::u16string& ParentPath() const noexcept;

  protected:
    // A copy of the lister's directory, made once; null when it cannot be made.
    i_dir* OwnDir() override;

  private:
    std::u16string parent_path_;
    // The listing's node whose directory and path are borrowed; empty once
    // the node has its own.
    ObjRef<SelectedDir> lister_;
    bool backed_up_ = false;
};

class SelectedDir : public SelNode {
  public:
    // Over dir (not null), which the node takes over; parentPath empty: the
    // full path is dir's own.
    SelectedDir(std::unique_ptr<i_dir> dir, ObjRef<SelNodeFilter> filter,
                const std::u16string& parentPath, unsigned partition);
    ~SelectedDir() override;

    i_dir::iterator* Origin() override;
    bool IsChildOf(i_dir* dir) override;
    bool EqualTo(SelNode* other) override;
    const file_identifier* OriginalId() override;
    i_file* OpenI(bool) override { return nullptr; }
    ObjRef<SelectedDir> CreateParent(const ObjRef<SelNodeFilter>& filter,
                                     SelectedDir* hint) override;
    ObjRef<SelectedDir> AsDirectory() override { return ObjRef<SelectedDir>(this); }
    Common::Error BackupSelf(const backup_file_params& params) override;
    void MakeSnapshot(const DirSnapshotCreator& creator, i_dir* snapshotDir,
                      unsigned partition) override;
    bool ResolveWithin(const FileFilterer& filterer, const MaskList* masks, bool include) override;
    DirAndIdent ResolveSymLinks() override;
    ObjRef<SelNode> Copy(SelTreeCopy& copies) override;

    const file_char_t* FileName() override { return name_.c_str(); }
    const file_char_t* ShortName() override { return name_.c_str(); }
    const file_char_t* DisplayName() override { return display_name_.c_str(); }
    file_type FileType() override { return type_; }

    // 0 the same directory, 1 other lies below this one, 2 otherwise.
    virtual int CompareWith(SelectedDir* other);
    // node lies strictly inside this directory, with the same archiver id.
    virtual bool Contains(SelNode* node);
    // Order of two children by their identifiers.
    virtual int CompareChildren(SelNode* a, SelNode* b);
    // Merges node into this subtree; true when it now belongs to it.
    virtual bool AttachNode(const ObjRef<SelNode>& node);
    // Lists the real entries as explicit children when there are none.
    virtual void EnsureExplicitChildren();

    const std::u16string& FullPath() const noexcept { return full_path_; }
    const std::u16string& Name() const noexcept { return name_; }
    // node as a directory node (the directory to open for it).
    ObjRef<SelectedDir> OpenDir(SelNode* node) { return node->AsDirectory(); }
    // Adds node as the last child and opens the children again.
    void Append(ObjRef<SelNode> node);
    // No children at all from now on (none listed either).
    void ProhibitChildren();
    bool IsSymLink() { return sel_type::IsDirLink(FileType()); }
    // The children: the explicit ones, or the real entries through the
    // filter; with foreign set, an archiver's entries of another archiver as
    // the tops they make (archive/select/sel_iterators.h). Owned by the caller.
    std::unique_ptr<SelNodeIterator> CreateIterator(bool foreign);
    // The real entry of that name, as a node (whatever the filter says);
    // empty when there is none.
    ObjRef<SelNode> CreateChild(const file_char_t* name);

    const ObjRef<SelNodeFilter>& GetFilter() const noexcept { return filter_; }
    const std::vector<ObjRef<SelNode>>& Children() const noexcept { return children_; }
    bool ChildrenClosed() const noexcept { return children_closed_; }

  protected:
    // A copy of original's own values over dir (its clone) and filter (its
    // filter's copy), without children; the origin is looked up again.
    SelectedDir(const SelectedDir& original, std::unique_ptr<i_dir> dir,
                ObjRef<SelNodeFilter> filter);
    // Copies of original's children below this copy; false when one fails.
    bool CopyChildren(const SelectedDir& original, SelTreeCopy& copies);

    // Merges a child of an equal node: into an equal child, or appended.
    void MergeChild(const ObjRef<SelNode>& node);
    // The node's directory was replaced (snapshots): identifier and origin
    // are fetched again.
    void ForgetOrigin();

    ObjRef<SelNodeFilter> filter_;
    std::u16string name_;
    std::u16string full_path_;
    std::u16string display_name_;
    file_type type_ = FILE_TYPE_MACHINE_ROOT;
    bool children_closed_ = false;
    bool id_fetched_ = false;
    // Declared last: children go first.
    std::vector<ObjRef<SelNode>> children_;
};

// The root of all drives of the local machine, the root of every tree. It
// contains everything and lists only what was attached to it.
class SelectedRootDir final : public SelectedDir {
  public:
    // Null when the machine tree gives no root of all drives.
    static ObjRef<SelectedRootDir> Create(ObjRef<SelNodeFilter> filter);

    bool IsChildOf(i_dir*) override { return false; }
    ObjRef<SelectedDir> CreateParent(const ObjRef<SelNodeFilter>&, SelectedDir*) override {
        return {};
    }
    Common::Error BackupSelf(const backup_file_params&) override { return {}; }
    int CompareWith(SelectedDir* other) override;
    bool Contains(SelNode*) override { return true; }
    int CompareChildren(SelNode* a, SelNode* b) override;
    bool AttachNode(const ObjRef<SelNode>& node) override;
    void EnsureExplicitChildren() override {}
    ObjRef<SelNode> Copy(SelTreeCopy& copies) override;

  private:
    using SelectedDir::SelectedDir;
};

// A node for the entry a listing of lister's directory stands on (listed, not
// null); a file node borrows from lister (see above).
ObjRef<SelNode> CreateListedNode(const ObjRef<SelectedDir>& lister, i_dir::iterator* listed,
                                 const ObjRef<SelNodeFilter>& filter);
// A node for the entry at item (null: the directory itself, copied).
ObjRef<SelNode> CreateNode(i_dir* dir, i_dir::iterator* item, const ObjRef<SelNodeFilter>& filter,
                           const std::u16string& parentPath, unsigned partition);
// A node for the entry item names (null: the directory itself); empty when
// the entry cannot be found any more.
ObjRef<SelNode> CreateNode(i_dir* dir, const file_identifier* item,
                           const ObjRef<SelNodeFilter>& filter);
// The top of the fresh chain of parents under which node now hangs.
ObjRef<SelectedDir> CreateTopmostParent(const ObjRef<SelNode>& node,
                                        const ObjRef<SelNodeFilter>& filter);
// Merges node into the list of top directories.
Common::Error AddToTree(SelDirList& tops, const ObjRef<SelNode>& node,
                        const ObjRef<SelNodeFilter>& filter);

}  // namespace Archive
