// The collector's side of member references: the registry of every member
// link and the passes that find and break groups of objects that only member
// links among themselves keep alive. Internal to the collector.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "common/mutex.h"
#include "processor/gc/autoref.h"
#include "processor/gc/gc_record.h"
#include "processor/gc/member_ref.h"
#include "processor/gc/thread_shard.h"

namespace Processor::GC {

// A new link waits in an unprocessed list (a cheap append) until a pass files
// it under its owner's record. Removing a link unlinks it at once, so the
// memory of a member reference may go as soon as its destructor has run.
//
// A pass, under the clean lock:
//  1. files the new links;
//  2. takes a snapshot: for each owner, its count minus the filed links that
//     point at it (0: only such links hold it; an owner whose count is
//     already 0 counts as held from outside);
//  3. spreads "held from outside" along the links of every held owner;
//  4. chooses the owners still at 0 as candidates, and gives the pass up when
//     one of them has been touched since its snapshot (a conversion from a
//     weak or member reference, a new or removed link);
//  5. breaks the candidates' links one at a time, the highest ordering word
//     of all first, with the clean lock released around each reset, until
//     ordinary counting has destroyed the group.
class MemberRefProcessor {
  public:
    void Add(MemberRefBase* member);
    void Remove(MemberRefBase* member);
    // A counted reference to the target; empty when there is none or it has
    // been released.
    ResultRef<RefObject> ToAutoRef(const MemberRefBase* member);

    // One pass (all: links of priority class 0 count as well). True when work
    // remains: something was broken, the pass was given up, or links wait to
    // be filed.
    bool Clean(bool all);

    // The object of this record is being destroyed; its own member references
    // are gone already. Takes the record out of the lists and answers true; or
    // answers false when the pass that is breaking links holds on to it, and
    // frees it itself later.
    [[nodiscard]] bool Forget(RefGCData* record);

    // Takes the record of `object`, all of whose member references have been
    // removed, out of the owners' list ahead of the next pass. Nothing in the
    // engine needs this; the record must exist.
    void RemoveObjectMembers(RefObject* object);

    std::int64_t MemberRefCount() const noexcept { return memberRefCount_.load(); }
    std::int64_t OwnerCount() const noexcept { return ownerCount_.load(); }

  private:
    enum class Choice { None, Some, GaveUp };
    // New links, in lists of their own for the threads that made them.
    struct alignas(64) Unprocessed {
        Mutex mutex;
        ListNode links;
    };

    void FileUnprocessed();
    void FileUnprocessed(Unprocessed& list);
    void MakeSnapshot(bool all);
    void SpreadExternalReferences();
    Choice ChooseCandidates();
    void InsertToBreakingList(RefGCData* record);
    // The chosen owners by the word of their first (highest) link; among
    // equal words the owner chosen first. A reset only removes links, so a
    // word only goes down: an entry whose word is out of date goes back in
    // with the current one, and the top entry whose word is current is the
    // owner with the highest link of all.
    struct BreakEntry {
        std::uint64_t word;
        std::size_t order;
        RefGCData* record;
        bool operator<(const BreakEntry& other) const {
            return word != other.word ? word < other.word : order > other.order;
        }
    };
    // Breaks the chosen owners' links; breakHeap_ has room for all of them.
    void BreakRefs();
    // The ordering word of the record's first filed link; 0 when it has none.
    static std::uint64_t FirstWord(const RefGCData* record);
    void RemoveFromList(RefGCData* record);

    static RefGCData* AsRecord(ListNode* node) { return static_cast<RefGCData*>(node); }
    static MemberRefBase* AsMember(ListNode* node) { return static_cast<MemberRefBase*>(node); }
    static ListNode* AsNode(MemberRefBase* member) { return member; }

    std::array<Unprocessed, kThreadShards> unprocessed_;
    // Guards the owners' lists, every record's filed links and snapshot value.
    Mutex cleanMutex_;
    ListNode owners_;    // records of objects that own filed links
    ListNode breaking_;  // owners chosen for breaking in the current pass
    std::uint32_t cleanIndex_ = 0;
    // The working storage of BreakRefs, kept from pass to pass so that a pass
    // allocates only when more owners are listed than ever before. Passes run
    // one at a time (the collector's pass lock), also while BreakRefs has let
    // the clean lock go.
    std::vector<BreakEntry> breakHeap_;

    std::atomic<std::int64_t> memberRefCount_{0};  // registered links
    std::atomic<std::int64_t> ownerCount_{0};      // records in owners_ or breaking_
};

}  // namespace Processor::GC
