// The two builds of a selection tree from (directory, identifier) pairs.
#include "archive/select/sel_dir.h"
#include "archive/select/sel_filter.h"
#include "archive/select/sel_node.h"
#include "archive/select/selection_dir.h"

namespace Archive {

namespace {

// The node of one input item; empty when its entry cannot be found any more
// (the item is then left out). With resolveLinks, a selected directory link
// stands for its target.
ObjRef<SelNode> MakeItemNode(const i_dir::dir_and_ident& item, const ObjRef<SelNodeFilter>& filter,
                             bool resolveLinks) {
    if (item.dir == nullptr) {
        return {};
    }
    std::unique_ptr<i_dir::iterator> entry;
    if (item.ident != nullptr) {
        entry.reset(item.dir->GetIterator(item.ident));
        if (entry == nullptr || entry->Bad()) {
            item.dir->DiscardError();
            return {};
        }
    }
    ObjRef<SelNode> node = CreateNode(item.dir, entry.get(), filter, {}, 0);
    if (!resolveLinks || !node || entry == nullptr) {
        return node;
    }
    const ObjRef<SelectedDir> directory = node->AsDirectory();
    if (!directory || !directory->IsSymLink()) {
        return node;
    }
    const i_dir::dir_and_ident link = entry->ResolveLink(false);
    const std::unique_ptr<i_dir> targetDir(link.dir);
    const std::unique_ptr<file_identifier> targetId(link.ident);
    if (targetDir == nullptr) {
        return node;
    }
    return targetId != nullptr ? CreateNode(targetDir.get(), targetId.get(), filter)
                               : CreateNode(targetDir.get(), nullptr, filter);
}

// The tree under the root of all drives, as a directory.
std::unique_ptr<i_dir> MakeTree(const SelDirList& tops, const ObjRef<SelNodeFilter>& filter,
                                const DirSnapshotCreator* creator, Common::Error* error) {
    ObjRef<SelectedRootDir> root = SelectedRootDir::Create(filter);
    if (!root) {
        if (error != nullptr) {
            *error = Common::Error(LINE_TAG, FILE_OPEN_ERROR);
        }
        return nullptr;
    }
    for (const ObjRef<SelectedDir>& top : tops) {
        if (root->EqualTo(top.get())) {
            (void)root->AttachNode(ObjRef<SelNode>(top));
        } else {
            root->Append(top);
        }
    }
    if (creator != nullptr) {
        root->MakeSnapshot(*creator, nullptr, 0);
    }
    return std::make_unique<selection_dir>(ObjRef<SelectedDir>(root));
}

std::unique_ptr<i_dir> Fail(Common::Error* error, const Common::Error& reason) {
    if (error != nullptr) {
        *error = reason;
    }
    return nullptr;
}

}  // namespace

std::unique_ptr<i_dir> CreateSelectedDir(const DAIList& items, const FileFilterer& filterer,
                                         const DirSnapshotCreator* creator, Common::Error* error) {
    const ObjRef<SelNodeFilter> filter(new SelNodeFilterImpl(filterer));
    SelDirList tops;
    for (const i_dir::dir_and_ident& item : items) {
        const ObjRef<SelNode> node = MakeItemNode(item, filter, true);
        if (!node) {
            continue;
        }
        if (Common::Error failure = AddToTree(tops, node, filter); failure.Code() != 0) {
            return Fail(error, failure);
        }
    }
    // Nothing found is no selection: never the whole machine, never an
    // empty success.
    if (tops.empty()) {
        return Fail(error, Common::Error(LINE_TAG, FILE_NOT_FOUND));
    }
    return MakeTree(tops, filter, creator, error);
}

std::unique_ptr<i_dir> CreateSelectedDir(const DAIList& included, const DAIList& excluded,
                                         Common::Error* error) {
    auto* simple = new SimpleSelNodeFilter;
    const ObjRef<SelNodeFilter> filter(simple);
    // The excluded nodes are only compared, never listed: they hold a filter
    // of their own, as the build's filter that holds them would be a cycle
    // of references that is never freed.
    const ObjRef<SelNodeFilter> unused(new SimpleSelNodeFilter);
    for (const i_dir::dir_and_ident& item : excluded) {
        if (ObjRef<SelNode> node = MakeItemNode(item, unused, false)) {
            simple->AddExcluded(std::move(node));
        }
    }
    SelDirList tops;
    for (const i_dir::dir_and_ident& item : included) {
        if (const ObjRef<SelNode> node = MakeItemNode(item, filter, false)) {
            (void)AddToTree(tops, node, filter);
        }
    }
    if (tops.empty()) {
        return Fail(error, Common::Error(LINE_TAG, FILE_NOT_FOUND));
    }
    return MakeTree(tops, filter, nullptr, error);
}

}  // namespace Archive
