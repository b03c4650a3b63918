// The increment merge: brings the tree of a new point in time up to date
// with the source, one directory level at a time, and walks the whole tree
// for the backup.
//
// The new tree starts empty for the first point and as a copy of the base
// point's tree for an increment. A Merger walks one source directory against
// the items of the matching slot: each source entry either matches an item
// by name (which becomes UNCHANGED, CHANGED, or NEW again when it had gone) or
// becomes a NEW item; the items no entry matched are then visited as
// leftovers (REMOVED, REMOVED_BEFORE, or kept UNCHANGED when the entry still
// exists but was not visited, for example left out of the selection). A
// Traverser stacks mergers into a pre-order walk: a folder's node comes before
// its children, its children before its next sibling. The backup writes data
// for the nodes whose items need it.
//
// An item is unchanged only when its modification time and its check value
// are. The check value is a CRC-32 over the entry's security descriptor (when
// the source answers for it), its unix mode and its DOS attributes, and,
// when the owner or group is known and not root's, the owner and the group:
// a change of owner alone must store the item again, or a restore from the
// increment would bring back the old owner. Root-owned entries keep the value
// of the plain form, so archives written before the owner counted do not
// store everything again. Readers never interpret the value.
//
// Hard links: a non-folder entry with more than one link and a known inode
// gets a hard-link key (inode, 0, link count), by which the backup groups the
// links; an entry whose inode is not known is taken as a plain file.
//
// Top-level items are named by the full path of their directory; deeper ones
// by their plain name. One thread; no locks.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "archive/format/item_tree.h"
#include "file/dir.h"
#include "file/dir_iterator.h"
#include "file/identifier.h"

namespace Archive::Header {

class Merger {
  public:
    class Node {
      public:
        enum Traits : std::uint32_t {
            PRESENT_ON_TARGET = 1,  // the item was already in the slot
            PRESENT_ON_SOURCE = 2,  // the source walk stands on the item's entry
            STILL_ON_SOURCE = 4,    // the item's name is found in the source directory
        };

        Node(Item* value, i_dir* dir, std::unique_ptr<file_identifier> identifier, unsigned level)
            : identifier_(std::move(identifier)), level_(level), value_(value), dir_(dir) {}

        // The source entry's identifier in GetDir(); null without an entry.
        const file_identifier* GetIdentifier() const noexcept { return identifier_.get(); }
        unsigned GetLevel() const noexcept { return level_; }
        Item* GetItem() const noexcept { return value_; }
        // The merger's source directory; null when it has none.
        i_dir* GetDir() const noexcept { return dir_; }

      private:
        std::unique_ptr<file_identifier> identifier_;
        unsigned level_;
        Item* value_;
        i_dir* dir_;
    };

    // target (not null) is the root slot or a folder item; dir (may be null)
    // the source directory of that level, cloned here.
    Merger(Slot* target, i_dir* dir, unsigned level, bool ciCompare);
    ~Merger();
    Merger(const Merger&) = delete;
    Merger& operator=(const Merger&) = delete;

    bool IsDone() const;
    const Node& GetNode() const;
    // Must not be called when done.
    void DoNext();
    // A merger for the children of the present node's item, which must be a
    // folder; null when there is nothing below it.
    std::unique_ptr<Merger> GetSubWalker();

    static std::uint32_t CalculateModificationCrc(i_dir::iterator* entry);
    // What the merge makes of a source entry (its kind, time and check value)
    // that meets item, an item of its name (null: none): NEW when there is
    // none or it was removed, UNCHANGED when nothing moved, else CHANGED.
    // The byte total counted before a backup asks the same question.
    static Item::StatusType StatusOfEntry(const Item* item, file_type type, file_time_t time,
                                          std::uint32_t crc);

  private:
    bool SourceGood() const { return source_iter_ != nullptr && source_iter_->Good(); }
    // Items_ index of the unmatched item named as the present source entry,
    // or the end.
    std::size_t FindTargetBySource();
    // The present source entry's name; at the top level a directory's full
    // path (the directory stays open in top_dir_).
    void TakeSourceName();
    bool NamesEqual(const std::u16string& a, const char16_t* b) const;
    void CreateNode();
    void CorrectItem(Item& item, std::uint32_t traits);
    // The next unmatched leftover from index on.
    std::size_t SkipMatched(std::size_t index) const;

    std::unique_ptr<i_dir::iterator> source_iter_;
    std::unique_ptr<Node> current_node_;
    std::size_t target_iter_ = 0;
    std::unique_ptr<i_dir> source_dir_;
    // The present top-level source entry opened as a directory.
    std::unique_ptr<i_dir> top_dir_;
    std::u16string source_name_;
    unsigned level_;
    // The target's items in name order (in stored order without a source),
    // and which of them a source entry matched.
    std::vector<Item*> items_;
    std::vector<bool> matched_;
    Slot* target_;
    bool ci_compare_;
};

class Traverser {
  public:
    Traverser(Slot* target, i_dir* dir, bool ciCompare);
    // merger must not be null.
    explicit Traverser(std::unique_ptr<Merger> merger);
    ~Traverser();

    bool IsDone() const { return content_->IsDone(); }
    const Merger::Node& GetNode() const;
    void DoNext();

  private:
    std::unique_ptr<Traverser> sub_;
    std::unique_ptr<Merger> content_;
};

}  // namespace Archive::Header
