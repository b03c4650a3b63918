// The filters through which a selected directory lists its real entries
// (archive/select/sel_node.h): which entries of a listing are taken.
//
//   SelNodeFilterImpl     asks the FileFilterer of the running backup or
//                         restore (archive/points/callbacks.h); directory links are
//                         never taken
//   SimpleSelNodeFilter   leaves out exactly the excluded items
//   SelNodeSubFilterImpl  adds file masks to a parent filter: with the
//                         include flag set a file is taken when a mask
//                         matches its name, with it clear when none does;
//                         masks apply to files only
//
// Two filters of the same directory merge so that the directory takes what
// either selection takes (Merge). Filters are counted like the nodes.
#pragma once

#include "archive/select/sel_node.h"

namespace Archive {

class SelNodeFilter : public ObjImpl<SelNodeFilter> {
  public:
    enum Kind : int {
        FILTERER = 0,
        SIMPLE = 1,
        SUB = 2,
    };

    // True when node is not to be taken; masks (may be null) and include are
    // those of a sub-filter over this one.
    virtual bool IsExcluded(SelNode* node, const MaskList* masks, bool include) = 0;
    // Widens this filter to take what other (not null) takes as well; only
    // sub-filters change.
    virtual void Merge(SelNodeFilter* other) = 0;
    virtual ObjRef<SelNodeFilter> Clone() = 0;
    // A filter of the same answers for a copy of the tree (SelNode::Copy): it
    // shares no node with this one. Empty when a node it holds cannot be copied.
    virtual ObjRef<SelNodeFilter> Copy(SelTreeCopy& copies) = 0;
    virtual Kind Type() const = 0;
};

class SelNodeFilterImpl final : public SelNodeFilter {
  public:
    // filterer (not owned) outlives the tree.
    explicit SelNodeFilterImpl(const FileFilterer& filterer) noexcept : filterer_(filterer) {}

    bool IsExcluded(SelNode* node, const MaskList* masks, bool include) override;
    void Merge(SelNodeFilter*) override {}
    ObjRef<SelNodeFilter> Clone() override;
    ObjRef<SelNodeFilter> Copy(SelTreeCopy& copies) override;
    Kind Type() const override { return FILTERER; }

  private:
    const FileFilterer& filterer_;
};

class SimpleSelNodeFilter final : public SelNodeFilter {
  public:
    void AddExcluded(ObjRef<SelNode> node) { excluded_.push_back(std::move(node)); }

    // Masks and flag are not used.
    bool IsExcluded(SelNode* node, const MaskList* masks, bool include) override;
    void Merge(SelNodeFilter*) override {}
    ObjRef<SelNodeFilter> Clone() override;
    ObjRef<SelNodeFilter> Copy(SelTreeCopy& copies) override;
    Kind Type() const override { return SIMPLE; }

  private:
    std::vector<ObjRef<SelNode>> excluded_;
};

class SelNodeSubFilterImpl final : public SelNodeFilter {
  public:
    SelNodeSubFilterImpl(ObjRef<SelNodeFilter> parent, MaskList masks, bool include)
        : parent_(std::move(parent)), masks_(std::move(masks)), include_(include) {}

    // The parent's answer with this filter's masks (after the caller's, when
    // the caller gave some) and this filter's flag.
    bool IsExcluded(SelNode* node, const MaskList* masks, bool include) override;
    void Merge(SelNodeFilter* other) override;
    ObjRef<SelNodeFilter> Clone() override;
    ObjRef<SelNodeFilter> Copy(SelTreeCopy& copies) override;
    Kind Type() const override { return SUB; }

    const MaskList& Masks() const noexcept { return masks_; }
    bool Include() const noexcept { return include_; }

  private:
    ObjRef<SelNodeFilter> parent_;
    MaskList masks_;
    bool include_;
};

ObjRef<SelNodeFilter> CreateSubFilter(const ObjRef<SelNodeFilter>& parent, const MaskList& masks,
                                      bool include);

}  // namespace Archive
