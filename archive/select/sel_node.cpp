/*
 * Implements the nodes of the selection tree, which pair a directory of the file layer with the
 * status entry that answers for name, times and owner. A directory node shows its explicit
 * children or, while it has none and is open, its real entries through its filter. A file node
 * owns a clone of its directory or borrows from the node that listed it; Append ends that
 * borrowing. CreateNode and CreateListedNode try an entry as a folder first and fall back to a
 * file. GetError hands out errors left on the entry or the directory.
 */
#include "archive/select/sel_node.h"

#include "archive/select/sel_filter.h"
#include "file/archive_requests.h"
#include "file/backup_file.h"
#include "file/identifier.h"
#include "file/machine_tree/unixtree.h"
#include "file/safe_name.h"

namespace Archive {

namespace {

std::u16string Text(const file_char_t* text) {
    return text != nullptr ? std::u16string(text) : std::u16string();
}

// Takes over both raw pointers, as is right for the pair ResolveLink returns. The borrowed pairs
// of a DAIList must not go through here, or their objects would be deleted twice.
DirAndIdent Own(const i_dir::dir_and_ident& pair) {
    DirAndIdent owned;
    owned.dir.reset(pair.dir);
    owned.ident.reset(pair.ident);
    return owned;
}

}  // namespace

// ---- SelNode ----

Common::Error SelNode::GetError() {
    // Reads dir_ directly instead of calling GetDir(), so asking for an error never makes a file
    // node clone its lister's directory.
    if (origin_ != nullptr && origin_->Bad()) {
        return origin_->GetError();
    }
    if (dir_ != nullptr && dir_->Bad()) {
        return dir_->GetError();
    }
    return {};
}

std::string SelNode::GetArchiverId() {
    get_archiver_id request;
    i_dir* dir = GetDir();
    if (dir == nullptr) {
        return {};
    }
    dir->IOCTL(request);
    // A tree that does not answer the request must not be left with an error that would later pass
    // for a failure of the item.
    dir->DiscardError();
    return request.archiver_id;
}

Common::Error SelNode::SendIOCTL(ioctl_argument& request) {
    i_dir* dir = GetDir();
    if (dir == nullptr) {
        // A missing directory here means that it could not be cloned, hence the memory error.
        return file_error(LINE_TAG, FILE_OUT_OF_MEMORY);
    }
    dir->IOCTL(request);
    return dir->GetError();
}

// Expands to a declaration and a return, so it can stand once in a function and nothing after it
// runs. A node without an entry answers with the neutral value.
#define QVA_FROM_ORIGIN(call, neutral)  \
    i_dir::iterator* origin = Origin(); \
    return origin != nullptr ? origin->call : neutral

const file_char_t* SelNode::FileName() {
    QVA_FROM_ORIGIN(FileName(), u"");
}
const file_char_t* SelNode::ShortName() {
    QVA_FROM_ORIGIN(ShortName(), u"");
}
const file_char_t* SelNode::DisplayName() {
    QVA_FROM_ORIGIN(DisplayName(), u"");
}
// A node without an entry counts as a directory, which suits a virtual root that has no entry of
// its own.
file_type SelNode::FileType() {
    QVA_FROM_ORIGIN(FileType(), FILE_TYPE_DIRECTORY);
}
const void* SelNode::OwnerSID() {
    QVA_FROM_ORIGIN(OwnerSID(), nullptr);
}
const file_char_t* SelNode::SymbolicLinkTarget() {
    QVA_FROM_ORIGIN(SymbolicLinkTarget(), u"");
}
file_off_t SelNode::Size() {
    QVA_FROM_ORIGIN(Size(), 0);
}
file_off_t SelNode::SizeOnDisk() {
    QVA_FROM_ORIGIN(SizeOnDisk(), 0);
}
file_time_t SelNode::ModificationTime() {
    QVA_FROM_ORIGIN(ModificationTime(), 0);
}
file_time_t SelNode::StatusChangeTime() {
    QVA_FROM_ORIGIN(StatusChangeTime(), 0);
}
file_time_t SelNode::CreationTime() {
    QVA_FROM_ORIGIN(CreationTime(), 0);
}
file_time_t SelNode::AccessTime() {
    QVA_FROM_ORIGIN(AccessTime(), 0);
}
// Zero would claim that no attribute is set, so a missing entry answers "not known" instead.
unsigned SelNode::DOSAttributes() {
    QVA_FROM_ORIGIN(DOSAttributes(), kFileValueNotKnown);
}
unsigned SelNode::UnixPermissions() {
    QVA_FROM_ORIGIN(UnixPermissions(), 0);
}
bool SelNode::IsHidden() {
    QVA_FROM_ORIGIN(IsHidden(), false);
}
unsigned SelNode::OwnerID() {
    QVA_FROM_ORIGIN(OwnerID(), 0);
}
unsigned SelNode::GroupID() {
    QVA_FROM_ORIGIN(GroupID(), 0);
}
unsigned SelNode::HardLinkCount() {
    QVA_FROM_ORIGIN(HardLinkCount(), 0);
}
unsigned SelNode::DeviceMajor() {
    QVA_FROM_ORIGIN(DeviceMajor(), 0);
}
unsigned SelNode::DeviceMinor() {
    QVA_FROM_ORIGIN(DeviceMinor(), 0);
}
file_off_t SelNode::InodeId() {
    QVA_FROM_ORIGIN(InodeId(), 0);
}

#undef QVA_FROM_ORIGIN

// Goes to the entry, whereas SendIOCTL asks the directory. Without an entry the request stays as
// the caller filled it.
void SelNode::IOCTL(ioctl_argument& request) {
    if (i_dir::iterator* origin = Origin()) {
        origin->IOCTL(request);
    }
}

// ---- SelectedFile ----

SelectedFile::SelectedFile(i_dir* dir, const file_identifier* item, std::u16string parentPath,
                           unsigned partition)
    : SelectedFile(dir, std::unique_ptr<file_identifier>(item != nullptr ? item->Clone() : nullptr),
                   std::move(parentPath), partition) {}

SelectedFile::SelectedFile(i_dir* dir, std::unique_ptr<file_identifier> item,
                           std::u16string parentPath, unsigned partition)
    : SelNode(std::unique_ptr<i_dir>(Clone(dir)), partition), parent_path_(std::move(parentPath)) {
    id_ = std::move(item);
    if (parent_path_.empty() && dir_ != nullptr) {
        parent_path_ = Text(dir_->FullPath());
    }
}

// Makes no clone: the node holds its lister alive and OwnDir copies the directory from it later.
// The partition is read before lister is moved, because the base class is initialised first.
SelectedFile::SelectedFile(ObjRef<SelectedDir> lister, std::unique_ptr<file_identifier> item,
                           std::unique_ptr<i_dir::iterator> origin)
    : SelNode(nullptr, lister->GetPartition()), lister_(std::move(lister)) {
    id_ = std::move(item);
    origin_ = std::move(origin);
}

const std::u16string& SelectedFile::ParentPath() const noexcept {
    return lister_ ? lister_->FullPath() : parent_path_;
}

// While the node borrows, each call replaces dir_ with a new clone, which ends pointers handed out
// by an earlier call. Null when the clone fails.
i_dir* SelectedFile::OwnDir() {
    if (lister_) {
        dir_.reset(Clone(lister_->GetDir()));
    }
    return dir_.get();
}

void SelectedFile::StopBorrowing() {
    if (!lister_ || GetDir() == nullptr) {
        return;  // nothing borrowed, or no copy to be had: keep borrowing
    }
    // The order matters: GetDir() above had to make the clone, and the path must be copied, while
    // lister_ still holds both sources.
    parent_path_ = lister_->FullPath();
    lister_ = {};
}

// Looked up by identifier on first use unless the listing supplied the entry. A failed lookup is
// not remembered, so the next call tries again.
i_dir::iterator* SelectedFile::Origin() {
    if (origin_ == nullptr && id_ != nullptr) {
        if (i_dir* dir = GetDir()) {
            origin_.reset(dir->GetIterator(id_.get()));
        }
    }
    return origin_.get();
}

bool SelectedFile::IsChildOf(i_dir* dir) {
    i_dir* own = GetDir();
    if (own == nullptr) {
        return false;
    }
    const dir_compare relation = dir->CompareDir(own);
    // A file directly in dir has dir itself as its directory, so "same" counts as well.
    // SelectedDir::IsChildOf accepts "inside" alone, because a directory is not its own child.
    return relation == DIR_COMPARE_SAME || relation == DIR_COMPARE_INSIDE;
}

bool SelectedFile::EqualTo(SelNode* other) {
    i_dir* own = GetDir();
    i_dir* others = other->GetDir();
    // Identifiers are compared last, once both are known to belong to the same directory.
    return own != nullptr && others != nullptr && FileType() == other->FileType() &&
           own->CompareDir(others) == DIR_COMPARE_SAME &&
           own->CompareIDs(id_.get(), other->OriginalId()) == 0;
}

i_file* SelectedFile::OpenI(bool share) {
    i_dir* dir = GetDir();
    return dir != nullptr ? dir->OpenI(id_.get(), share) : nullptr;
}

Common::Error SelectedFile::BackupSelf(const backup_file_params& params) {
    i_dir* dir = GetDir();
    if (dir == nullptr) {
        return file_error(LINE_TAG, FILE_OUT_OF_MEMORY);
    }
    // The walk that reached the node read its status a moment ago: the first
    // backup takes that one. A retry looks the entry up afresh.
    const bool first = !backed_up_;
    // Set before the attempt, so a failed first backup also makes the next one read the entry
    // afresh.
    backed_up_ = true;
    // Uses origin_ and not Origin(): if no status was read yet, BackupFile looks the entry up
    // itself.
    if (first && origin_ != nullptr && origin_->Good()) {
        return BackupListedFile(*dir, id_.get(), *origin_, params);
    }
    return BackupFile(dir, id_.get(), params);
}

DirAndIdent SelectedFile::ResolveSymLinks() {
    i_dir* dir = GetDir();
    if (dir == nullptr) {
        return {};
    }
    // Asks a fresh entry and leaves origin_ alone. An empty result makes AddToTree use the node
    // itself in place of a target.
    std::unique_ptr<i_dir::iterator> item(dir->GetIterator(id_.get()));
    if (item == nullptr) {
        return {};
    }
    return Own(item->ResolveLink(false));
}

// ---- SelectedDir ----

SelectedDir::SelectedDir(std::unique_ptr<i_dir> dir, ObjRef<SelNodeFilter> filter,
                         const std::u16string& parentPath, unsigned partition)
    : SelNode(std::move(dir), partition), filter_(std::move(filter)) {
    // dir must not be null: it is used at once, without a test.
    const std::u16string own = Text(dir_->FullPath());
    full_path_ = !parentPath.empty() ? parentPath : own;
    origin_.reset(dir_->GetSelfIterator());
    if (origin_ != nullptr && origin_->Good()) {
        type_ = origin_->FileType();
        name_ = Text(origin_->FileName());
        display_name_ = Text(origin_->DisplayName());
        if (!parentPath.empty()) {
            // parentPath has to end with its separator, which is used again to close the new path:
            // "/home/" and "docs" give "/home/docs/".
            full_path_ = parentPath + name_ + parentPath.back();
        }
    } else {
        // A directory whose own entry cannot be read is still a directory;
        // one that has none at all is a virtual root.
        if (origin_ != nullptr) {
            // The unreadable entry is kept in origin_, so GetError can still report why.
            type_ = FILE_TYPE_DIRECTORY;
        } else {
            dir_->DiscardError();
        }
        if (!own.empty()) {
            // The name comes from the path: "/home/docs/" loses its last separator and yields
            // "docs", while "C:\" becomes "C:" and, with no separator left, is used whole.
            std::u16string name = own;
            if (dir_->IsPathSeparator(name.back())) {
                name.pop_back();
            }
            const std::size_t separator = name.rfind(dir_->PathSeparator());
            name_ = separator == std::u16string::npos ? name : name.substr(separator + 1);
        }
    }
    if (display_name_.empty()) {
        display_name_ = name_;
    }
}

// Defined here because sel_filter.h includes sel_node.h, so SelNodeFilter is complete only in a
// source file like this one.
SelectedDir::~SelectedDir() = default;

// Reads the entry again after ForgetOrigin. The error is dropped, since a virtual root rightly has
// no entry.
i_dir::iterator* SelectedDir::Origin() {
    if (origin_ == nullptr) {
        origin_.reset(dir_->GetSelfIterator());
        dir_->DiscardError();
    }
    return origin_.get();
}

bool SelectedDir::IsChildOf(i_dir* dir) {
    return dir->CompareDir(dir_.get()) == DIR_COMPARE_INSIDE;
}

bool SelectedDir::EqualTo(SelNode* other) {
    const ObjRef<SelectedDir> directory = other->AsDirectory();
    return directory && CompareWith(directory.get()) == DIR_COMPARE_SAME;
}

const file_identifier* SelectedDir::OriginalId() {
    // The flag also remembers a missing identifier, so a directory without one is not asked again
    // on every comparison.
    if (!id_fetched_) {
        id_fetched_ = true;
        if (i_dir::iterator* origin = Origin()) {
            id_.reset(origin->GetIdentifier());
        }
    }
    return id_.get();
}

// All three go together: with id_fetched_ left set, OriginalId would keep answering null after the
// entry is read again.
void SelectedDir::ForgetOrigin() {
    id_.reset();
    origin_.reset();
    id_fetched_ = false;
}

Common::Error SelectedDir::BackupSelf(const backup_file_params& params) {
    // A virtual root has nothing of its own to store, so it succeeds without a backup. For other
    // directories the null identifier below names the directory itself.
    if (sel_type::IsVirtualRoot(type_)) {
        return {};
    }
    return BackupFile(dir_.get(), nullptr, params);
}

DirAndIdent SelectedDir::ResolveSymLinks() {
    i_dir::iterator* origin = Origin();
    return origin != nullptr ? Own(origin->ResolveLink(false)) : DirAndIdent();
}

int SelectedDir::CompareWith(SelectedDir* other) {
    return dir_->CompareDir(other->GetDir());
}

bool SelectedDir::Contains(SelNode* node) {
    // The archiver ids are compared first, so directories of different archivers never reach
    // CompareDir. A directory does not contain itself; AttachNode handles that case through
    // EqualTo.
    return node->GetArchiverId() == GetArchiverId() && node->IsChildOf(dir_.get());
}

int SelectedDir::CompareChildren(SelNode* a, SelNode* b) {
    return dir_->CompareIDs(a->OriginalId(), b->OriginalId());
}

void SelectedDir::Append(ObjRef<SelNode> node) {
    // A child that held its lister would keep it (and so this node) alive.
    node->StopBorrowing();
    // From now on only explicit children are shown. To add to a directory that is selected whole,
    // call EnsureExplicitChildren first, or its other entries vanish from the listing.
    children_.push_back(std::move(node));
    children_closed_ = false;
}

// Clearing alone would reopen the real listing, because an empty list means the whole directory;
// the flag makes it mean nothing. A later Append opens the directory again.
void SelectedDir::ProhibitChildren() {
    children_.clear();
    children_closed_ = true;
}

ObjRef<SelNode> SelectedDir::CreateChild(const file_char_t* name) {
    // Below the root of all drives a name is one entry of this directory,
    // never a path that leads out of it.
    if (type_ != FILE_TYPE_MACHINE_ROOT && !IsSafeFileNameComponent(name)) {
        return {};
    }
    std::unique_ptr<i_dir::iterator> item(dir_->GetIterator(name));
    if (item == nullptr) {
        return {};
    }
    // The entry ends with this call; the node keeps a directory object and identifier of its own.
    return CreateNode(dir_.get(), item.get(), filter_, full_path_, partition_);
}

// ---- SelectedRootDir ----

ObjRef<SelectedRootDir> SelectedRootDir::Create(ObjRef<SelNodeFilter> filter) {
    std::unique_ptr<i_dir> machine(GUIFiles());
    if (machine == nullptr) {
        return {};
    }
    std::unique_ptr<i_dir> drives(machine->OpenSpecialDir(FILE_TYPE_MACHINE_ROOT));
    if (drives == nullptr) {
        return {};
    }
    ObjRef<SelectedRootDir> root(
        new SelectedRootDir(std::move(drives), std::move(filter), std::u16string(), 0));
    // It lists what is attached to it, never every drive of the machine.
    root->ProhibitChildren();
    return root;
}

int SelectedRootDir::CompareWith(SelectedDir* other) {
    if (other->GetArchiverId() != GetArchiverId()) {
        return DIR_COMPARE_UNRELATED;
    }
    // The type decides, not a path: any root of all drives of the same archiver is this directory.
    // "Inside" is never reported.
    return other->FileType() == FILE_TYPE_MACHINE_ROOT ? DIR_COMPARE_SAME : DIR_COMPARE_UNRELATED;
}

// Orders by file name, code unit by code unit, so names differing only in case are different
// children.
int SelectedRootDir::CompareChildren(SelNode* a, SelNode* b) {
    return std::u16string_view(a->FileName()).compare(b->FileName());
}

// ---- making nodes ----

namespace {

// A directory node for the entry at item of dir; empty when the entry is not
// a folder or cannot be opened as one (the caller then makes a file node).
ObjRef<SelNode> OpenedDirNode(i_dir* dir, i_dir::iterator* item,
                              const ObjRef<SelNodeFilter>& filter,
                              const std::u16string& parentPath, unsigned partition) {
    if (sel_type::IsFile(item->FileType())) {
        return {};
    }
    // A folder that cannot be opened gives an empty result, and the caller then keeps it as a file
    // node instead of losing it.
    std::unique_ptr<i_dir> opened{dir->OpenDir(item)};
    if (opened == nullptr) {
        return {};
    }
    return ObjRef<SelNode>(new SelectedDir(std::move(opened), filter, parentPath, partition));
}

}  // namespace

ObjRef<SelNode> CreateNode(i_dir* dir, i_dir::iterator* item, const ObjRef<SelNodeFilter>& filter,
                           const std::u16string& parentPath, unsigned partition) {
    // No entry means dir itself, cloned so that the caller keeps its own object.
    if (item == nullptr) {
        std::unique_ptr<i_dir> copy(Clone(dir));
        if (copy == nullptr) {
            return {};
        }
        return ObjRef<SelNode>(new SelectedDir(std::move(copy), filter, parentPath, partition));
    }
    if (ObjRef<SelNode> folder = OpenedDirNode(dir, item, filter, parentPath, partition)) {
        return folder;
    }
    std::unique_ptr<file_identifier> id(item->GetIdentifier());
    if (id == nullptr) {
        return {};
    }
    ObjRef<SelNode> node(new SelectedFile(dir, std::move(id), parentPath, partition));
    // A file node without a directory could be neither opened nor backed up, so a failed clone
    // yields no node.
    return node->GetDir() != nullptr ? node : ObjRef<SelNode>();
}

ObjRef<SelNode> CreateListedNode(const ObjRef<SelectedDir>& lister, i_dir::iterator* listed,
                                 const ObjRef<SelNodeFilter>& filter) {
    if (ObjRef<SelNode> folder = OpenedDirNode(lister->GetDir(), listed, filter,
                                               lister->FullPath(), lister->GetPartition())) {
        return folder;
    }
    std::unique_ptr<file_identifier> id(listed->GetIdentifier());
    if (id == nullptr) {
        return {};
    }
    // The node needs an entry of its own, as the listing moves on to the next one. If none can be
    // made, Origin() looks it up by identifier.
    std::unique_ptr<i_dir::iterator> origin(listed->StandAlone());
    return ObjRef<SelNode>(new SelectedFile(lister, std::move(id), std::move(origin)));
}

ObjRef<SelNode> CreateNode(i_dir* dir, const file_identifier* item,
                           const ObjRef<SelNodeFilter>& filter) {
    if (item == nullptr) {
        return CreateNode(dir, static_cast<i_dir::iterator*>(nullptr), filter, {}, 0);
    }
    const std::unique_ptr<i_dir::iterator> entry(dir->GetIterator(item));
    if (entry == nullptr) {
        return {};
    }
    // The empty parent path lets the node take its path from the directory it is given.
    return CreateNode(dir, entry.get(), filter, {}, 0);
}

}  // namespace Archive
