// Copies of a selection tree for a walk on another thread (SelNode::Copy):
// nodes keep lazily looked-up state and sticky errors of their real
// directories, so two threads must never walk the same nodes. A copy clones
// every directory and identifier it holds and copies every filter once.
#include "archive/select/sel_dir.h"
#include "archive/select/sel_filter.h"
#include "archive/select/sel_node.h"
#include "archive/select/selection_dir.h"

namespace Archive {

std::unique_ptr<i_dir> CloneForThread(i_dir* dir) {
    if (auto* selection = dynamic_cast<selection_dir*>(dir)) {
        return std::unique_ptr<i_dir>(selection->CopyForThread());
    }
    return std::unique_ptr<i_dir>(Clone(dir));
}

// ---- SelTreeCopy ----

SelTreeCopy::SelTreeCopy() = default;

SelTreeCopy::~SelTreeCopy() = default;

ObjRef<SelNodeFilter> SelTreeCopy::Filter(const ObjRef<SelNodeFilter>& filter) {
    if (!filter) {
        return {};
    }
    const auto [known, fresh] = filters_.try_emplace(filter.get());
    if (!fresh) {
        if (!known->second) {
            failed_ = true;  // a filter that holds itself: never made by a build
        }
        return known->second;
    }
    ObjRef<SelNodeFilter> copy = filter->Copy(*this);
    if (!copy) {
        failed_ = true;
    }
    // The map may have grown while the filter's nodes were copied.
    filters_[filter.get()] = copy;
    return copy;
}

// ---- filters ----

ObjRef<SelNodeFilter> SelNodeFilterImpl::Copy(SelTreeCopy&) {
    // The filterer answers through const calls: both trees may ask it.
    return ObjRef<SelNodeFilter>(new SelNodeFilterImpl(filterer_));
}

ObjRef<SelNodeFilter> SimpleSelNodeFilter::Copy(SelTreeCopy& copies) {
    ObjRef<SimpleSelNodeFilter> copy(new SimpleSelNodeFilter);
    for (const ObjRef<SelNode>& excluded : excluded_) {
        ObjRef<SelNode> node = excluded->Copy(copies);
        if (!node) {
            return {};
        }
        copy->AddExcluded(std::move(node));
    }
    return ObjRef<SelNodeFilter>(copy);
}

ObjRef<SelNodeFilter> SelNodeSubFilterImpl::Copy(SelTreeCopy& copies) {
    ObjRef<SelNodeFilter> parent = copies.Filter(parent_);
    if (!parent) {
        return {};
    }
    return ObjRef<SelNodeFilter>(new SelNodeSubFilterImpl(std::move(parent), masks_, include_));
}

// ---- nodes ----

ObjRef<SelNode> SelectedFile::Copy(SelTreeCopy& copies) {
    // A borrowing node's directory is its lister's: read it there rather than
    // make the original take a copy of its own now.
    i_dir* dir = dir_ != nullptr ? dir_.get() : (lister_ ? lister_->GetDir() : nullptr);
    if (dir == nullptr || copies.Failed()) {
        copies.Fail();
        return {};
    }
    ObjRef<SelNode> copy(new SelectedFile(dir, id_.get(), ParentPath(), partition_));
    if (copy->GetDir() == nullptr || (id_ != nullptr && copy->OriginalId() == nullptr)) {
        copies.Fail();
        return {};
    }
    return copy;
}

SelectedDir::SelectedDir(const SelectedDir& original, std::unique_ptr<i_dir> dir,
                         ObjRef<SelNodeFilter> filter)
    : SelNode(std::move(dir), original.partition_),
      filter_(std::move(filter)),
      name_(original.name_),
      full_path_(original.full_path_),
      display_name_(original.display_name_),
      type_(original.type_),
      children_closed_(original.children_closed_) {}

bool SelectedDir::CopyChildren(const SelectedDir& original, SelTreeCopy& copies) {
    children_.reserve(original.children_.size());
    for (const ObjRef<SelNode>& child : original.children_) {
        ObjRef<SelNode> copy = child->Copy(copies);
        if (!copy) {
            copies.Fail();
            return false;
        }
        children_.push_back(std::move(copy));
    }
    return !copies.Failed();
}

ObjRef<SelNode> SelectedDir::Copy(SelTreeCopy& copies) {
    std::unique_ptr<i_dir> dir(Clone(dir_.get()));
    if (dir == nullptr) {
        copies.Fail();
        return {};
    }
    ObjRef<SelectedDir> copy(new SelectedDir(*this, std::move(dir), copies.Filter(filter_)));
    return copy->CopyChildren(*this, copies) ? ObjRef<SelNode>(copy) : ObjRef<SelNode>();
}

ObjRef<SelNode> SelectedRootDir::Copy(SelTreeCopy& copies) {
    std::unique_ptr<i_dir> dir(Clone(dir_.get()));
    if (dir == nullptr) {
        copies.Fail();
        return {};
    }
    ObjRef<SelectedRootDir> copy(
        new SelectedRootDir(*this, std::move(dir), copies.Filter(filter_)));
    return copy->CopyChildren(*this, copies) ? ObjRef<SelNode>(copy) : ObjRef<SelNode>();
}

}  // namespace Archive
