// How selected items become one tree: chains of parents, and the merge of a
// node into a tree (archive/select/sel_node.h).
#include <iterator>

#include "archive/format/format.h"
#include "archive/select/sel_filter.h"
#include "archive/select/sel_iterators.h"
#include "archive/select/sel_node.h"
#include "file/archive_requests.h"

namespace Archive {

namespace {

bool IsAppArchiver(i_dir::iterator* origin) {
    return origin != nullptr &&
           static_cast<std::uint32_t>(origin->FileType()) == ARCHIVER_FILE_TYPE;
}

}  // namespace

// ---- parents ----

ObjRef<SelectedDir> SelectedFile::CreateParent(const ObjRef<SelNodeFilter>& filter, SelectedDir*) {
    // A file's parent is the directory it lies in, cloned so that the new node owns its object.
    // The empty parent path makes the constructor take the path from the directory itself.
    i_dir* dir = GetDir();
    std::unique_ptr<i_dir> holder(dir != nullptr ? Clone(dir) : nullptr);
    if (holder == nullptr) {
        return {};
    }
    return ObjRef<SelectedDir>(new SelectedDir(std::move(holder), filter, {}, partition_));
}

ObjRef<SelectedDir> SelectedDir::CreateParent(const ObjRef<SelNodeFilter>& filter,
                                              SelectedDir* hint) {
    // The directory's own way up is tried first. When it fails, hint looks up the full path in its
    // own tree; without a hint the climb ends here. Both probes discard their errors, because a
    // missing parent is an answer and must not surface later as a failure of the item.
    std::unique_ptr<i_dir> parent(dir_->OpenDir(u".."));
    if (parent == nullptr) {
        dir_->DiscardError();
        if (hint != nullptr) {
            const file_char_t* path = full_path_.c_str();
            parent.reset(hint->GetDir()->OpenDirOfFile(path));
            hint->GetDir()->DiscardError();
        }
    }
    // A root whose '..' leads back to itself compares as the same; taken as a parent, it would
    // keep CreateTopmostParent climbing forever.
    if (parent == nullptr || dir_->CompareDir(parent.get()) == DIR_COMPARE_SAME) {
        return {};  // the top of its tree
    }
    return ObjRef<SelectedDir>(new SelectedDir(std::move(parent), filter, {}, 0));
}

ObjRef<SelectedDir> CreateTopmostParent(const ObjRef<SelNode>& node,
                                        const ObjRef<SelNodeFilter>& filter) {
    if (sel_type::IsOwnTop(node->FileType())) {
        if (ObjRef<SelectedDir> own = node->AsDirectory()) {
            return own;
        }
    }
    ObjRef<SelNode> current = node;
    // Each new parent gets the node below it as its one explicit child, so the finished chain
    // shows a single path and no siblings. For c.txt in a/b, b receives c.txt, then a receives b,
    // and a is returned if nothing lies above it.
    for (;;) {
        ObjRef<SelectedDir> parent = current->CreateParent(filter, nullptr);
        if (!parent) {
            return current->AsDirectory();
        }
        parent->Append(current);
        if (sel_type::IsOwnTop(parent->FileType())) {
            return parent;
        }
        current = parent;
    }
}

// ---- merging ----

void SelectedDir::EnsureExplicitChildren() {
    // Turns "the whole directory" into a list of nodes, so that adding one item does not hide the
    // rest: once children_ holds anything, CreateIterator shows nothing else. The listing is
    // chosen while children_ is empty, so appending in the loop does not disturb it. A closed
    // directory stays without children.
    if (!children_.empty()) {
        return;
    }
    const std::unique_ptr<SelNodeIterator> listing = CreateIterator(true);
    for (; listing->IsValid(); listing->Next()) {
        if (ObjRef<SelNode> node = listing->Node()) {
            Append(std::move(node));
        }
    }
}

// A file never matches a directory here. Equal directories are merged through AttachNode, so that
// what was selected below either of them is kept, and a file that is already present is dropped.
void SelectedDir::MergeChild(const ObjRef<SelNode>& node) {
    const bool directory = static_cast<bool>(node->AsDirectory());
    for (const ObjRef<SelNode>& child : children_) {
        const ObjRef<SelectedDir> childDir = child->AsDirectory();
        if (directory && childDir && childDir->EqualTo(node.get())) {
            (void)childDir->AttachNode(node);
            return;
        }
        if (!directory && !childDir && CompareChildren(child.get(), node.get()) == 0) {
            return;  // the file is there already
        }
    }
    Append(node);
}

// Returns false, with nothing changed, when node is neither inside this directory nor the
// directory itself; the caller then tries elsewhere.
bool SelectedDir::AttachNode(const ObjRef<SelNode>& node) {
    if (Contains(node.get())) {
        EnsureExplicitChildren();
        const bool directory = static_cast<bool>(node->AsDirectory());
        // Children are only appended to while this loop runs (by none of
        // the calls in it), so an index stays valid.
        for (std::size_t i = 0; i < children_.size(); ++i) {
            const ObjRef<SelNode> child = children_[i];
            if (const ObjRef<SelectedDir> childDir = child->AsDirectory()) {
                if (childDir->AttachNode(node)) {
                    return true;
                }
            } else if (!directory && CompareChildren(child.get(), node.get()) == 0) {
                return true;  // the file is there already
            }
        }
        // Climb from the node until the chain meets this directory.
        SelectedDir* hint = type_ == FILE_TYPE_MACHINE_ROOT ? nullptr : this;
        // Say c.txt from a/b is attached to a, which has no child b. The new parent b receives
        // c.txt; the recursive call then makes a parent for b, finds it equal to this directory
        // and merges b into the children.
        const ObjRef<SelectedDir> parent = node->CreateParent(filter_, hint);
        if (parent && parent->FileType() != FILE_TYPE_MACHINE_ROOT) {
            parent->Append(node);
            if (AttachNode(ObjRef<SelNode>(parent))) {
                return true;
            }
        }
        // Reached when there is no parent, when it is the root of all drives, or when the chain
        // passes this directory by. Hanging the node here directly keeps it in the tree.
        Append(node);
        return true;
    }
    if (!EqualTo(node.get())) {
        return false;
    }
    // The same directory: nodeDir selects it whole when it has no children.
    const ObjRef<SelectedDir> nodeDir = node->AsDirectory();
    // Both flags are read before anything is listed: EnsureExplicitChildren fills children_, after
    // which a whole selection would look like single items.
    const bool mine = !children_.empty();
    const bool theirs = !nodeDir->children_.empty();
    if (mine && !theirs) {
        // Single items meet a whole selection: everything the new filter takes is listed, then the
        // earlier items are merged back in case that filter leaves them out. The swap has to come
        // first, as EnsureExplicitChildren does nothing while children_ has entries.
        filter_ = nodeDir->filter_;
        std::vector<ObjRef<SelNode>> aside;
        aside.swap(children_);
        EnsureExplicitChildren();
        for (const ObjRef<SelNode>& child : aside) {
            MergeChild(child);
        }
        return true;
    }
    if (theirs) {
        // Whole here, single items there: listing first keeps what this filter takes, and the
        // other's children then add what it left out.
        if (!mine) {
            EnsureExplicitChildren();
        }
        std::vector<ObjRef<SelNode>> taken;
        taken.swap(nodeDir->children_);
        for (const ObjRef<SelNode>& child : taken) {
            MergeChild(child);
        }
        children_closed_ = false;
        if (!mine) {
            return true;
        }
    }
    // Reached when both sides are whole or both hold single items. The clone is needed because
    // nodes listed through filter_ share it, and widening it in place would change them too.
    ObjRef<SelNodeFilter> merged = filter_->Clone();
    merged->Merge(nodeDir->filter_.get());
    filter_ = merged;
    return true;
}

bool SelectedRootDir::AttachNode(const ObjRef<SelNode>& node) {
    if (EqualTo(node.get())) {
        const ObjRef<SelectedDir> other = node->AsDirectory();
        // The other root's entries are attached one by one, so a drive present in both is merged
        // instead of appearing twice.
        const std::unique_ptr<SelNodeIterator> listing = other->CreateIterator(true);
        for (; listing->IsValid(); listing->Next()) {
            if (const ObjRef<SelNode> child = listing->Node()) {
                (void)AttachNode(child);
            }
        }
        return true;
    }
    return SelectedDir::AttachNode(node);
}

// ---- the list of top directories ----

Common::Error AddToTree(SelDirList& tops, const ObjRef<SelNode>& node,
                        const ObjRef<SelNodeFilter>& filter) {
    for (const ObjRef<SelectedDir>& top : tops) {
        if (top->Contains(node.get())) {
            (void)top->AttachNode(node);
            return {};
        }
    }
    const ObjRef<SelectedDir> archiver = node->AsDirectory();
    if (!IsAppArchiver(node->Origin()) || !archiver) {
        const ObjRef<SelectedDir> top = CreateTopmostParent(node, filter);
        if (!top) {
            return {};  // a file with no directory above it cannot be walked
        }
        const std::string id = top->GetArchiverId();
        for (const ObjRef<SelectedDir>& existing : tops) {
            if (existing->GetArchiverId() == id && existing->EqualTo(top.get()) &&
                existing->AttachNode(ObjRef<SelNode>(top))) {
                return {};
            }
        }
        tops.push_back(top);
        return {};
    }

    // An application archiver: its children may belong to other archivers.
    const std::unique_ptr<SelNodeIterator> listing = archiver->CreateIterator(false);
    // Asked before the first node is used, so that a failed listing is not mistaken for an empty
    // archiver, which is kept whole below.
    if (Common::Error error = listing->GetError(); error.Code() != 0) {
        return error;
    }
    const ObjRef<SelNode> first = listing->Node();
    const ObjRef<SelectedDir> firstDir = first ? first->AsDirectory() : ObjRef<SelectedDir>();
    if (!first || (firstDir && firstDir->GetArchiverId() == archiver->GetArchiverId())) {
        tops.push_back(archiver);
        return {};
    }
    tops.push_front(archiver);
    for (; listing->IsValid(); listing->Next()) {
        const ObjRef<SelNode> child = listing->Node();
        if (!child) {
            continue;
        }
        DirAndIdent target = child->ResolveSymLinks();
        Common::Error error;
        if (target.dir != nullptr) {
            ObjRef<SelNodeFilter> childFilter = filter;
            if (firstDir) {
                std::list<Processor::String> masks;
                get_masks request;
                request.masks = &masks;
                (void)child->SendIOCTL(request);
                if (!masks.empty()) {
                    MaskList list;
                    for (const Processor::String& mask : masks) {
                        list.emplace_back(mask.view());
                    }
                    childFilter = CreateSubFilter(filter, list, request.include != 0);
                }
            }
            const ObjRef<SelNode> resolved =
                CreateNode(target.dir.get(), target.ident.get(), childFilter);
            if (resolved) {
                // childFilter stays with the target alone: the parents created on the way up get
                // the plain filter, so the masks do not spread to them.
                error = AddToTree(tops, resolved, filter);
            }
        } else {
            error = AddToTree(tops, child, filter);
        }
        if (error.Code() != 0) {
            return error;
        }
    }
    // The entries now hang under the tops through their targets. Left open, the archiver would
    // list them again itself.
    archiver->ProhibitChildren();
    return {};
}

}  // namespace Archive
