// An opaque block of an agent message: the serializer data and metadata that
// travel between the two nodes and that the backup storage keeps.
//
// The block is a sub-tree (its root's key is ignored) and the tag it was made
// for: its writer puts it into a new child with that tag, its reader takes it
// from the child with that tag (-1 when that child is missing and the reader
// requires it; 0, the block untouched, when optional). A block made for tag 0
// is written at, and read from, the current node itself.
#pragma once

#include "platform/agent/binding/writer_base.h"
#include "platform/agent/tree/message_tree.h"

namespace QXL {

class QXLAnyData {
  public:
    explicit QXLAnyData(int tag = 0) : tag_(tag) {}

    int tag() const noexcept { return tag_; }
    QXLMessageTree& block() noexcept { return block_; }
    const QXLMessageTree& block() const noexcept { return block_; }
    // A cursor on the block's root, to fill or read it.
    QXLTreeIterator getIterator() { return block_.getIterator(); }

    struct Writer : QXLWriterBase {
        int write(QXLTreeIterator& cursor, const QXLAnyData& value) const;
    };
    struct Reader {
        explicit Reader(QXLReaderFlags flag_ = kReaderRequired) : flag(flag_) {}
        int read(QXLTreeIterator& cursor, QXLAnyData& value) const;
        QXLReaderFlags flag;
    };

  private:
    int tag_;
    QXLMessageTree block_;
};

}  // namespace QXL
