/*
 * Presents a tree of SelNode objects through the file layer's directory, iterator and identifier
 * interfaces. selection_dir hands out iterators and identifiers that hold node references, and
 * OwnNode turns them back into nodes before they are opened, compared or backed up. Attribute
 * queries on an iterator pass through Ask, and most directory operations end in TakeNodeError;
 * both carry the node's error over to the object that was asked and clear an older one on success.
 * A caller therefore has to read an error before it makes the next call.
 */
#include "archive/select/selection_dir.h"

#include <new>
#include <string_view>

#include "file/archive_requests.h"
#include "file/ioctl_requests.h"

namespace Archive {

// ---- s_identifier ----

s_identifier* s_identifier::Clone() const {
    // The clone refers to the same node; the node itself is not copied. Null when memory runs out.
    return new (std::nothrow) s_identifier(node_);
}

// ---- s_iterator ----

s_iterator::s_iterator(std::unique_ptr<SelNodeIterator> nodes) : nodes_(std::move(nodes)) {
    // A listing with nothing in it is invalid from the start. If it reports a failure, that
    // becomes the error, so a caller can tell an empty directory (FILE_EOF) from one that could
    // not be read.
    if (nodes_ != nullptr && !nodes_->IsValid()) {
        const Common::Error failure = nodes_->GetError();
        SetError(failure.Code() != 0 ? failure : file_error(LINE_TAG, FILE_EOF));
    }
}

void s_iterator::Next() {
    // Any error stops the walk here, including one that Ask took over from a node; a later
    // successful query clears it and lets the walk go on.
    if (Bad() || nodes_ == nullptr) {
        return;
    }
    nodes_->Next();
    if (!nodes_->IsValid()) {
        // A listing that failed on the way is not a complete one.
        const Common::Error failure = nodes_->GetError();
        SetError(failure.Code() != 0 ? failure : file_error(LINE_TAG, FILE_EOF));
    }
}

ObjRef<SelNode> s_iterator::Origin() {
    return nodes_ != nullptr ? nodes_->Node() : ObjRef<SelNode>();
}

// Runs call on the current node and mirrors that node's error. Without a node it returns neutral
// and leaves the error alone, so a FILE_EOF set by the constructor or Next survives a query made
// past the end.
template <class Value, class Call>
Value s_iterator::Ask(Value neutral, Call call) {
    const ObjRef<SelNode> node = Origin();
    if (!node) {
        return neutral;
    }
    const Value value = call(*node);
    const Common::Error error = node->GetError();
    if (error.Code() != 0) {
        SetError(error);
    } else {
        // Success has to clear the error as well: a leftover failure from an earlier attribute
        // would make Next refuse to advance.
        ClearError();
    }
    return value;
}

// Gives a new identifier that holds its own reference to the node, so it stays usable after the
// iterator has moved on. Null means no current node or no memory; the error is not changed in
// either case.
file_identifier* s_iterator::GetIdentifier() {
    const ObjRef<SelNode> node = Origin();
    return node ? new (std::nothrow) s_identifier(node) : nullptr;
}

// The node's pointer is passed through without copying the text.
const file_char_t* s_iterator::FileName() {
    return Ask<const file_char_t*>(u"", [](SelNode& n) { return n.FileName(); });
}
const file_char_t* s_iterator::ShortName() {
    return Ask<const file_char_t*>(u"", [](SelNode& n) { return n.ShortName(); });
}
const file_char_t* s_iterator::DisplayName() {
    return Ask<const file_char_t*>(u"", [](SelNode& n) { return n.DisplayName(); });
}
file_off_t s_iterator::Size() {
    return Ask<file_off_t>(0, [](SelNode& n) { return n.Size(); });
}
file_off_t s_iterator::SizeOnDisk() {
    return Ask<file_off_t>(0, [](SelNode& n) { return n.SizeOnDisk(); });
}
file_type s_iterator::FileType() {
    // With no current node the answer is a directory, so a caller must check the iterator's error
    // before it trusts the type.
    return Ask<file_type>(FILE_TYPE_DIRECTORY, [](SelNode& n) { return n.FileType(); });
}
file_time_t s_iterator::ModificationTime() {
    return Ask<file_time_t>(0, [](SelNode& n) { return n.ModificationTime(); });
}
file_time_t s_iterator::StatusChangeTime() {
    return Ask<file_time_t>(0, [](SelNode& n) { return n.StatusChangeTime(); });
}
file_time_t s_iterator::CreationTime() {
    return Ask<file_time_t>(0, [](SelNode& n) { return n.CreationTime(); });
}
file_time_t s_iterator::AccessTime() {
    return Ask<file_time_t>(0, [](SelNode& n) { return n.AccessTime(); });
}
unsigned s_iterator::DOSAttributes() {
    return Ask<unsigned>(0, [](SelNode& n) { return n.DOSAttributes(); });
}
unsigned s_iterator::UnixPermissions() {
    return Ask<unsigned>(0, [](SelNode& n) { return n.UnixPermissions(); });
}
bool s_iterator::IsHidden() {
    return Ask<bool>(false, [](SelNode& n) { return n.IsHidden(); });
}
unsigned s_iterator::OwnerID() {
    return Ask<unsigned>(0, [](SelNode& n) { return n.OwnerID(); });
}
unsigned s_iterator::GroupID() {
    return Ask<unsigned>(0, [](SelNode& n) { return n.GroupID(); });
}
const void* s_iterator::OwnerSID() {
    return Ask<const void*>(nullptr, [](SelNode& n) { return n.OwnerSID(); });
}
unsigned s_iterator::HardLinkCount() {
    return Ask<unsigned>(0, [](SelNode& n) { return n.HardLinkCount(); });
}
unsigned s_iterator::DeviceMajor() {
    return Ask<unsigned>(0, [](SelNode& n) { return n.DeviceMajor(); });
}
unsigned s_iterator::DeviceMinor() {
    return Ask<unsigned>(0, [](SelNode& n) { return n.DeviceMinor(); });
}
file_off_t s_iterator::InodeId() {
    return Ask<file_off_t>(0, [](SelNode& n) { return n.InodeId(); });
}
const file_char_t* s_iterator::SymbolicLinkTarget() {
    return Ask<const file_char_t*>(u"", [](SelNode& n) { return n.SymbolicLinkTarget(); });
}

void s_iterator::IOCTL(ioctl_argument& request) {
    // The 0 is a dummy result: going through Ask gives requests the same error transfer as the
    // attributes. Without a current node the request stays unanswered and unchanged.
    Ask<int>(0, [&request](SelNode& n) {
        n.IOCTL(request);
        return 0;
    });
}

// ---- selection_dir ----

void selection_dir::TakeNodeError() {
    // Overwrites whatever error stood here, also with success. A method that wants to report an
    // error of its own must set it after this call, as CopyForThread does.
    const Common::Error error = node_->GetError();
    if (error.Code() != 0) {
        SetError(error);
    } else {
        ClearError();
    }
}

bool selection_dir::OwnNode(iterator* item, ObjRef<SelNode>& node) {
    // The cast also accepts self_s_iterator, whose Origin override supplies its single node. A
    // null item fails the cast and is refused like a foreign one.
    auto* own = dynamic_cast<s_iterator*>(item);
    if (own == nullptr) {
        SetError(LINE_TAG, FILE_UNSUPPORTED);
        return false;
    }
    node = own->Origin();
    return static_cast<bool>(node);
}

bool selection_dir::OwnNode(const file_identifier* item, ObjRef<SelNode>& node) {
    const auto* own = dynamic_cast<const s_identifier*>(item);
    // Unlike an iterator without a node, an identifier with an empty node counts as foreign and
    // sets FILE_UNSUPPORTED.
    if (own == nullptr || !own->Node()) {
        SetError(LINE_TAG, FILE_UNSUPPORTED);
        return false;
    }
    node = own->Node();
    return true;
}

i_file* selection_dir::OpenNode(const ObjRef<SelNode>& node, bool share) {
    // The error is taken from the opened node, not from the shown directory, which is why
    // TakeNodeError does not serve here.
    i_file* file = node->OpenI(share);
    const Common::Error error = node->GetError();
    if (error.Code() != 0) {
        SetError(error);
    } else {
        ClearError();
    }
    // Makes sure that a null file comes with an error even when the node gave no reason.
    if (file == nullptr && Good()) {
        SetError(LINE_TAG, FILE_OPEN_ERROR);
    }
    return file;
}

i_file* selection_dir::OpenI(const file_char_t*, bool) {
    return nullptr;
}

i_file* selection_dir::OpenI(iterator* item, bool share) {
    ObjRef<SelNode> node;
    return OwnNode(item, node) ? OpenNode(node, share) : nullptr;
}

i_file* selection_dir::OpenI(const file_identifier* item, bool share) {
    ObjRef<SelNode> node;
    return OwnNode(item, node) ? OpenNode(node, share) : nullptr;
}

// Compares names exactly, by code unit, so "Data" does not find "data"; the first match in the
// listing wins. The match is then opened through the iterator overload, so it takes the same path
// as any other entry.
i_dir* selection_dir::OpenDir(const file_char_t* name) {
    if (name == nullptr) {
        SetError(LINE_TAG, FILE_OPEN_ERROR);
        return nullptr;
    }
    if (std::u16string_view(name) == u".") {
        return new (std::nothrow) selection_dir(node_);
    }
    // The listing is freed on return; the opened directory does not need it, since it holds its
    // own node.
    const std::unique_ptr<iterator> listing(GetIterator());
    for (; listing != nullptr && listing->Good(); listing->Next()) {
        if (std::u16string_view(listing->FileName()) == name) {
            return OpenDir(listing.get());
        }
    }
    return nullptr;
}

selection_dir* selection_dir::CopyForThread() {
    SelTreeCopy copies;
    const ObjRef<SelNode> copy = node_->Copy(copies);
    // A copied root is not enough: a failure recorded in copies anywhere along the way discards
    // the whole copy.
    ObjRef<SelectedDir> directory = copy && !copies.Failed() ? copy->AsDirectory() : nullptr;
    if (!directory) {
        // A directory that could not be cloned kept the reason.
        TakeNodeError();
        // Works only after TakeNodeError, which may just have cleared the error. It covers a copy
        // that came back unusable while the node reported success.
        if (Good()) {
            SetError(LINE_TAG, FILE_OPEN_ERROR);
        }
        return nullptr;
    }
    auto* opened = new (std::nothrow) selection_dir(std::move(directory));
    if (opened == nullptr) {
        SetError(LINE_TAG, FILE_OUT_OF_MEMORY);
    }
    return opened;
}

i_dir* selection_dir::OpenDir(iterator* item) {
    ObjRef<SelNode> node;
    if (!OwnNode(item, node)) {
        return nullptr;
    }
    // Wraps the node in a temporary identifier so that the opening logic lives in one overload
    // only.
    const s_identifier identifier(node);
    return OpenDir(&identifier);
}

i_dir* selection_dir::OpenDir(const file_identifier* item) {
    ObjRef<SelNode> node;
    if (!OwnNode(item, node)) {
        return nullptr;
    }
    // The shown directory opens the child, so the error is read from node_ and not from the child.
    ObjRef<SelectedDir> directory = node_->OpenDir(node.get());
    TakeNodeError();
    return directory ? new (std::nothrow) selection_dir(std::move(directory)) : nullptr;
}

i_dir* selection_dir::OpenDirOfFile(const file_char_t*&) {
    return nullptr;
}

i_dir::iterator* selection_dir::GetIterator() {
    if (!node_) {
        return nullptr;
    }
    // The listing keeps its own error while the directory takes the node's, so the two can differ:
    // an empty directory gives an iterator at FILE_EOF.
    auto* listing = new (std::nothrow) s_iterator(node_->CreateIterator(true));
    TakeNodeError();
    return listing;
}

i_dir::iterator* selection_dir::GetIterator(const file_char_t* name) {
    // Asks the node for the child directly instead of searching the listing, as OpenDir by name
    // does.
    ObjRef<SelNode> child = node_->CreateChild(name);
    TakeNodeError();
    return child ? new (std::nothrow) self_s_iterator(std::move(child)) : nullptr;
}

i_dir::iterator* selection_dir::GetIterator(const file_identifier* item) {
    ObjRef<SelNode> node;
    if (!OwnNode(item, node)) {
        return nullptr;
    }
    // This iterator never advances, so a loop that waits for Next to reach FILE_EOF would not end
    // on it.
    return new (std::nothrow) self_s_iterator(std::move(node));
}

i_dir::iterator* selection_dir::GetSelfIterator() {
    return new (std::nothrow) self_s_iterator(ObjRef<SelNode>(node_));
}

const file_char_t* selection_dir::FullPath() {
    const file_char_t* path = node_->FullPath().c_str();
    TakeNodeError();
    return path;
}

dir_compare selection_dir::CompareDir(i_dir* other) {
    auto* own = dynamic_cast<selection_dir*>(other);
    if (own == nullptr) {
        SetError(LINE_TAG, FILE_UNSUPPORTED);
        return DIR_COMPARE_UNRELATED;
    }
    // CompareWith answers with a plain int that is cast unchanged, so its values must be those of
    // dir_compare.
    const int relation = node_->CompareWith(own->node_.get());
    TakeNodeError();
    return static_cast<dir_compare>(relation);
}

int selection_dir::CompareIDs(const file_identifier* a, const file_identifier* b) {
    ObjRef<SelNode> first;
    ObjRef<SelNode> second;
    // The second identifier is looked at only if the first was accepted. The error tells this 1
    // from an order that CompareChildren returned.
    if (!OwnNode(a, first) || !OwnNode(b, second)) {
        return 1;  // foreign identifiers name nothing of this directory
    }
    const int order = node_->CompareChildren(first.get(), second.get());
    TakeNodeError();
    return order;
}

// A file node backs itself up from its own copy of its real directory once it
// stops borrowing the listing's: then only its real tree has a say.
void selection_dir::AnswerConcurrentBackup(concurrent_backup_ioctl& request) {
    ObjRef<SelNode> node;
    // Casting to const void* yields the address of the complete object, so the requester must have
    // built target with the same cast, as is done for inner below. The item is null-checked before
    // OwnNode sees it.
    if (request.target != dynamic_cast<const void*>(this) || request.item == nullptr ||
        !OwnNode(request.item, node) || !sel_type::IsFile(node->FileType())) {
        SetError(LINE_TAG, FILE_UNSUPPORTED);
        return;
    }
    // Has to precede GetDir, so that the question reaches the directory the node will use from now
    // on. A refusal further down does not undo it.
    node->StopBorrowing();
    i_dir* real = node->GetDir();
    if (real == nullptr || node->Origin() == nullptr) {
        SetError(LINE_TAG, FILE_UNSUPPORTED);
        return;
    }
    // The request is restated in the real directory's terms, with its own identifier and address.
    // Only the resulting error travels back to the caller.
    concurrent_backup_ioctl inner;
    inner.item = node->OriginalId();
    inner.target = dynamic_cast<const void*>(real);
    real->IOCTL(inner);
    const Common::Error answer = real->GetError();
    if (answer.Code() != 0) {
        SetError(answer);
    } else {
        ClearError();
    }
}

void selection_dir::IOCTL(ioctl_argument& request) {
    // The tag alone decides the cast, so each tag must belong to exactly the request type it is
    // cast to.
    if (request.tag == get_archiver_id::kTag) {
        static_cast<get_archiver_id&>(request).archiver_id = node_->GetArchiverId();
        return;
    }
    if (request.tag == concurrent_backup_ioctl::kTag) {
        AnswerConcurrentBackup(static_cast<concurrent_backup_ioctl&>(request));
        return;
    }
    if (request.tag == backup_file_ioctl::kTag) {
        auto& backup = static_cast<backup_file_ioctl&>(request);
        // Starts with the shown directory: a request without an item backs up the directory
        // itself, while one with an item replaces this node.
        ObjRef<SelNode> node(node_);
        if (backup.item != nullptr && !OwnNode(backup.item, node)) {
            // Returns with OwnNode's error instead of falling through to the generic handling.
            return;
        }
        backup_file_params params;
        params.writer = backup.writer;
        params.callback = backup.callback;
        params.flags = backup.flags;
        params.held_warnings = backup.held_warnings;
        const Common::Error result = node->BackupSelf(params);
        if (result.Code() != 0) {
            SetError(result);
        } else {
            ClearError();
        }
        return;
    }
    i_dir::IOCTL(request);
}

}  // namespace Archive
