/*
 * Supplies the children of a selected directory from one of three sources that CreateIterator
 * chooses: the explicit children, the real entries run through the filter, or the top directories
 * built from entries of another archiver. The filtered listing already stands on a taken entry
 * after construction and keeps that node until Next, so a caller tests IsValid, uses Node and then
 * steps.
 */
#include "archive/select/sel_iterators.h"

#include "archive/select/sel_filter.h"
#include "file/file_error.h"

namespace Archive {

SelNodeIterator::~SelNodeIterator() = default;

ObjRef<SelNode> ChildrenIterator::Node() {
    return IsValid() ? owner_->Children()[position_] : ObjRef<SelNode>();
}

CommonSelNodeIterator::CommonSelNodeIterator(ObjRef<SelectedDir> owner,
                                             ObjRef<SelNodeFilter> filter)
    : owner_(std::move(owner)), filter_(std::move(filter)) {
    entries_.reset(owner_->GetDir()->GetIterator());
    SkipExcluded();
}

CommonSelNodeIterator::~CommonSelNodeIterator() {
    entries_.reset();
}

void CommonSelNodeIterator::SkipExcluded() {
    while (IsValid()) {
        const ObjRef<SelNode> node = Node();
        if (node && !filter_->IsExcluded(node.get(), nullptr, true)) {
            return;
        }
        // The kept node must go before the step, or Node() would hand out the previous entry
        // again.
        current_ = {};
        entries_->Next();
    }
}

void CommonSelNodeIterator::Next() {
    if (!IsValid()) {
        return;
    }
    current_ = {};
    entries_->Next();
    SkipExcluded();
}

bool CommonSelNodeIterator::IsValid() {
    return entries_ != nullptr && entries_->Good();
}

ObjRef<SelNode> CommonSelNodeIterator::Node() {
    if (!current_ && IsValid()) {
        current_ = CreateListedNode(owner_, entries_.get(), filter_);
    }
    return current_;
}

Common::Error CommonSelNodeIterator::GetError() {
    if (entries_ == nullptr || entries_->Good() || entries_->Empty()) {
        return {};
    }
    return entries_->GetError();
}

ForeignChildrenIterator::ForeignChildrenIterator(i_dir* dir, const ObjRef<SelNodeFilter>& filter) {
    const std::unique_ptr<i_dir::iterator> entries(dir->GetIterator());
    for (; entries != nullptr && entries->Good(); entries->Next()) {
        const ObjRef<SelNode> node = CreateNode(dir, entries.get(), filter, {}, 0);
        if (node && !filter->IsExcluded(node.get(), nullptr, true)) {
            (void)AddToTree(tops_, node, filter);
        }
    }
    // Set only after the loop: AddToTree may put a directory at the front, which an earlier
    // begin() would pass over.
    position_ = tops_.begin();
}

ObjRef<SelNode> ForeignChildrenIterator::Node() {
    return IsValid() ? ObjRef<SelNode>(*position_) : ObjRef<SelNode>();
}

// ---- choosing a listing ----

std::unique_ptr<SelNodeIterator> SelectedDir::CreateIterator(bool foreign) {
    // An empty list means the whole directory while it is open, but nothing at all once it is
    // closed.
    if (!children_.empty() || children_closed_) {
        return std::make_unique<ChildrenIterator>(ObjRef<SelectedDir>(this));
    }
    auto common = std::make_unique<CommonSelNodeIterator>(ObjRef<SelectedDir>(this), filter_);
    if (foreign && common->IsValid()) {
        const std::string archiver = GetArchiverId();
        if (!archiver.empty()) {
            const ObjRef<SelNode> first = common->Node();
            // The first taken entry decides for the whole listing; later entries are not asked for
            // their archiver.
            if (first && first->GetArchiverId() != archiver) {
                // Ends the first listing before the second one opens on the same directory.
                common.reset();
                return std::make_unique<ForeignChildrenIterator>(dir_.get(), filter_);
            }
        }
    }
    return common;
}

}  // namespace Archive
