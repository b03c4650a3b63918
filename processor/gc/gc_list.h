// The collector's intrusive lists: circular, doubly linked, with a head node of
// the same kind as the elements. A node in no list points to itself.
#pragma once

#include "common/assert.h"

namespace Processor::GC {

class ListNode {
  public:
    ListNode() noexcept = default;
    ListNode(const ListNode&) = delete;
    ListNode& operator=(const ListNode&) = delete;

    bool Linked() const noexcept { return next_ != this; }
    ListNode* Next() const noexcept { return next_; }

    // As a list head.
    bool Empty() const noexcept { return next_ == this; }
    ListNode* First() const noexcept { return next_; }
    // Appends an unlinked node at the tail.
    void PushBack(ListNode* node) noexcept { node->InsertBefore(this); }

    void Unlink() noexcept {
        QVA_ASSERT((next_ != this) == (prev_ != this));
        prev_->next_ = next_;
        next_->prev_ = prev_;
        next_ = prev_ = this;
    }
    // Inserts this unlinked node before `before`.
    void InsertBefore(ListNode* before) noexcept {
        QVA_ASSERT(next_ == this && prev_ == this && this != before);
        next_ = before;
        prev_ = before->prev_;
        prev_->next_ = this;
        before->prev_ = this;
    }
    // Moves this node, linked or not, before `before`.
    void MoveBefore(ListNode* before) noexcept {
        QVA_ASSERT(this != before);
        if (Linked())
            Unlink();
        InsertBefore(before);
    }

  private:
    ListNode* next_ = this;
    ListNode* prev_ = this;
};

}  // namespace Processor::GC
