/*
 * Decides which entries of a listed directory are taken. A sub-filter adds its masks and passes
 * the question to its parent; when the chain ends in SelNodeFilterImpl, the node's ResolveWithin
 * tests the masks and then asks the FileFilterer. SimpleSelNodeFilter ignores masks and compares
 * the node with its excluded ones. Filters are shared between nodes, so a change by Merge belongs
 * on a Clone.
 */
#include "archive/select/sel_filter.h"

#include <algorithm>

#include "archive/points/callbacks.h"

namespace Archive {

// ---- what a node answers a filterer ----

bool SelectedFile::ResolveWithin(const FileFilterer& filterer, const MaskList* masks,
                                 bool include) {
    // The flag counts only together with masks. If the mask *.txt matches a.txt, the file goes on
    // to the filterer when include is true and is refused when it is false; a null or empty list
    // lets any name go on.
    if (masks != nullptr && !masks->empty()) {
        const std::u16string name(FileName());
        const bool match = std::any_of(
            masks->begin(), masks->end(),
            [&](const std::u16string& mask) { return filterer.MatchMask(GetDir(), name, mask); });
        if (match != include) {
            return false;
        }
    }
    return filterer.ResolveFile(partition_, GetDir(), id_.get(), Origin(), ParentPath());
}

// Masks are ignored here, so a folder whose name matches none is still walked and its files are
// tested.
bool SelectedDir::ResolveWithin(const FileFilterer& filterer, const MaskList*, bool) {
    if (IsSymLink()) {
        return false;
    }
    return filterer.ResolveDir(partition_, dir_.get(), Origin(), full_path_, name_);
}

// ---- filters ----

bool SelNodeFilterImpl::IsExcluded(SelNode* node, const MaskList* masks, bool include) {
    return !node->ResolveWithin(filterer_, masks, include);
}

ObjRef<SelNodeFilter> SelNodeFilterImpl::Clone() {
    return ObjRef<SelNodeFilter>(new SelNodeFilterImpl(filterer_));
}

bool SimpleSelNodeFilter::IsExcluded(SelNode* node, const MaskList*, bool) {
    return std::any_of(excluded_.begin(), excluded_.end(),
                       [node](const ObjRef<SelNode>& excluded) { return excluded->EqualTo(node); });
}

ObjRef<SelNodeFilter> SimpleSelNodeFilter::Clone() {
    auto* copy = new SimpleSelNodeFilter;
    // Copies the list, not the nodes: both filters refer to the same excluded nodes.
    copy->excluded_ = excluded_;
    return ObjRef<SelNodeFilter>(copy);
}

bool SelNodeSubFilterImpl::IsExcluded(SelNode* node, const MaskList* masks, bool) {
    if (masks == nullptr) {
        return parent_->IsExcluded(node, &masks_, include_);
    }
    // Joined in a local copy: the caller's list stays unchanged, and the parent may use the
    // pointer only during this call.
    MaskList joined = *masks;
    joined.insert(joined.end(), masks_.begin(), masks_.end());
    return parent_->IsExcluded(node, &joined, include_);
}

void SelNodeSubFilterImpl::Merge(SelNodeFilter* other) {
    if (other->Type() == FILTERER) {
        masks_.clear();  // what the plain filterer takes is taken
        return;
    }
    if (other->Type() != SUB || masks_.empty()) {
        return;  // without masks this filter takes all its parent takes already
    }
    const auto& theirs = static_cast<SelNodeSubFilterImpl*>(other)->masks_;
    const bool theyInclude = static_cast<SelNodeSubFilterImpl*>(other)->include_;
    const auto mine = [this](const std::u16string& mask) {
        return std::find(masks_.begin(), masks_.end(), mask) != masks_.end();
    };
    if (theirs.empty()) {
        masks_.clear();
    } else if (include_ == theyInclude && include_) {
        // Union: a file is taken when either takes it.
        for (const std::u16string& mask : theirs) {
            if (!mine(mask)) {
                masks_.push_back(mask);
            }
        }
    } else if (include_ == theyInclude) {
        // Intersection: a file is left out only when both leave it out.
        MaskList both;
        // Leaving out {a, b} merged with leaving out {b, c} leaves out {b}. An empty result takes
        // all that the parent takes.
        for (const std::u16string& mask : theirs) {
            if (mine(mask)) {
                both.push_back(mask);
            }
        }
        masks_ = std::move(both);
    } else if (include_) {
        // This takes some, the other leaves some out: left out is what the
        // other leaves out and this does not take.
        MaskList left;
        // Taking {a, b} merged with leaving out {b, c} becomes leaving out {c}. Masks are compared
        // as text, not by what they match.
        for (const std::u16string& mask : theirs) {
            if (!mine(mask)) {
                left.push_back(mask);
            }
        }
        include_ = false;
        masks_ = std::move(left);
    } else {
        // The mirror case: leaving out {b, c} merged with taking {a, b} leaves out {c}.
        for (const std::u16string& mask : theirs) {
            const auto found = std::find(masks_.begin(), masks_.end(), mask);
            if (found != masks_.end()) {
                masks_.erase(found);
            }
        }
    }
}

ObjRef<SelNodeFilter> SelNodeSubFilterImpl::Clone() {
    return ObjRef<SelNodeFilter>(new SelNodeSubFilterImpl(parent_, masks_, include_));
}

ObjRef<SelNodeFilter> CreateSubFilter(const ObjRef<SelNodeFilter>& parent, const MaskList& masks,
                                      bool include) {
    return ObjRef<SelNodeFilter>(new SelNodeSubFilterImpl(parent, masks, include));
}

}  // namespace Archive
