// The listings of a selected directory's children (SelectedDir::
// CreateIterator, archive/select/sel_node.h):
//
//   ChildrenIterator         the explicit children, in order
//   CommonSelNodeIterator    the real entries of the directory in the order
//                            the file layer gives them, each made into a node
//                            (a file's borrows from the listing, see
//                            CreateListedNode) and passed over when the
//                            filter leaves it out
//   ForeignChildrenIterator  an application archiver whose entries belong to
//                            another archiver: the top directories that its
//                            entries make when each is added to a tree of
//                            their own (all entries read at once)
//
// Each keeps the directory node it lists alive. A directory that cannot be
// listed gives an empty listing; the reason stays in the directory (and so
// in the node's GetError).
#pragma once

#include <cstddef>
#include <memory>

#include "archive/select/sel_node.h"

namespace Archive {

class SelNodeIterator {
  public:
    SelNodeIterator() = default;
    SelNodeIterator(const SelNodeIterator&) = delete;
    SelNodeIterator& operator=(const SelNodeIterator&) = delete;
    virtual ~SelNodeIterator();

    virtual void Next() = 0;
    // Positioned on a node.
    virtual bool IsValid() = 0;
    // The current node; empty when not valid.
    virtual ObjRef<SelNode> Node() = 0;
    // The listing's failure (the end of a listing is none), taken.
    virtual Common::Error GetError() = 0;
};

class ChildrenIterator final : public SelNodeIterator {
  public:
    explicit ChildrenIterator(ObjRef<SelectedDir> owner) noexcept : owner_(std::move(owner)) {}

    void Next() override { ++position_; }
    bool IsValid() override { return position_ < owner_->Children().size(); }
    ObjRef<SelNode> Node() override;
    Common::Error GetError() override { return {}; }

  private:
    ObjRef<SelectedDir> owner_;
    std::size_t position_ = 0;
};

class CommonSelNodeIterator final : public SelNodeIterator {
  public:
    // Lists owner's directory through filter, handing the nodes owner's full
    // path and partition number.
    CommonSelNodeIterator(ObjRef<SelectedDir> owner, ObjRef<SelNodeFilter> filter);
    ~CommonSelNodeIterator() override;

    void Next() override;
    bool IsValid() override;
    ObjRef<SelNode> Node() override;
    Common::Error GetError() override;

  private:
    // Passes over the entries the filter leaves out.
    void SkipExcluded();

    ObjRef<SelectedDir> owner_;
    std::unique_ptr<i_dir::iterator> entries_;
    ObjRef<SelNode> current_;
    ObjRef<SelNodeFilter> filter_;
};

class ForeignChildrenIterator final : public SelNodeIterator {
  public:
    ForeignChildrenIterator(i_dir* dir, const ObjRef<SelNodeFilter>& filter);

    void Next() override { ++position_; }
    bool IsValid() override { return position_ != tops_.end(); }
    ObjRef<SelNode> Node() override;
    Common::Error GetError() override { return {}; }

  private:
    SelDirList tops_;
    SelDirList::iterator position_;
};

}  // namespace Archive
