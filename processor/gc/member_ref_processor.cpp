#include "processor/gc/member_ref_processor.h"

#include <algorithm>
#include <vector>

namespace Processor::GC {

namespace {

// Bit 28 of a link's word: filed under its owner's record.
constexpr std::uint64_t kFiled = std::uint64_t{1} << 28;
// The bits of a link's word that order links: class and creation sequence.
constexpr std::uint64_t kOrderBits = ~((std::uint64_t{1} << 27) | kFiled);

}  // namespace

void MemberRefProcessor::Add(MemberRefBase* member) {
    QVA_ASSERT(member != nullptr);
    QVA_ASSERT(member->owner_ != nullptr);
    RefObject* const target = member->target_.load();
    QVA_ASSERT(target != nullptr);
    RefObjectAccess::EnsureRecord(target)->InvalidateValue();
    memberRefCount_.fetch_add(1);
    // Each thread appends to a list of its own, so that threads making links
    // do not wait for each other.
    const unsigned shard = ThreadShard();
    Unprocessed& list = unprocessed_[shard];
    Common::Locker<Mutex> lock(list.mutex);
    QVA_ASSERT(!member->Linked());
    member->priority_.fetch_and(~kFiled);
    member->shard_ = static_cast<std::uint8_t>(shard);
    list.links.PushBack(member);
}

void MemberRefProcessor::Remove(MemberRefBase* member) {
    QVA_ASSERT(member != nullptr && member->owner_ != nullptr);
    QVA_ASSERT(memberRefCount_.load() > 0);
    memberRefCount_.fetch_sub(1);
    // The target lives until the caller releases it after this.
    if (RefObject* const target = member->target_.load())
        RefObjectAccess::Record(target)->InvalidateValue();
    {
        Common::Locker<Mutex> lock(unprocessed_[member->shard_].mutex);
        // Filing moves a link only while holding this lock as well.
        if ((member->priority_.load() & kFiled) == 0) {
            if (member->Linked())
                member->Unlink();
            member->target_.store(nullptr);
            return;
        }
    }
    Common::Locker<Mutex> lock(cleanMutex_);
    if (member->Linked())
        member->Unlink();
    member->priority_.fetch_and(~kFiled);
    member->target_.store(nullptr);
}

ResultRef<RefObject> MemberRefProcessor::ToAutoRef(const MemberRefBase* member) {
    // One holder uses a member reference at a time, and the collector breaks
    // only links that nobody can reach; so the target lives while it is read.
    RefObject* const target = member->target_.load();
    if (target == nullptr)
        return nullptr;
    RefGCData* const record = RefObjectAccess::Record(target);
    if ((record->flags.load() & RefGCData::kReleased) != 0)
        return nullptr;
    RefObjectAccess::Capture(target);
    record->InvalidateValue();  // after the capture, see WeakRegistry::ToAutoRef
    return ResultRef<RefObject>(target, true);
}

bool MemberRefProcessor::Clean(bool all) {
    Common::Locker<Mutex> lock(cleanMutex_);
    FileUnprocessed();
    // Made room for before anything is chosen: breaking, once begun, does not
    // fail half-way for want of memory.
    breakHeap_.reserve(static_cast<std::size_t>(ownerCount_.load()));
    MakeSnapshot(all);
    SpreadExternalReferences();
    bool more = true;
    switch (ChooseCandidates()) {
        case Choice::None:
            more = false;
            break;
        case Choice::Some:
            BreakRefs();
            break;
        case Choice::GaveUp:
            break;
    }
    for (Unprocessed& list : unprocessed_) {
        Common::Locker<Mutex> lock(list.mutex);
        more = more || !list.links.Empty();
    }
    return more;
}

bool MemberRefProcessor::Forget(RefGCData* record) {
    Common::Locker<Mutex> lock(cleanMutex_);
    QVA_ASSERT(record->memberLinks.Empty());
    if (!record->Linked())
        return true;
    // Only the owners being broken are chosen (and the clean lock is free
    // only while a reset runs): that pass frees the record when it is done.
    if ((record->flags.load() & RefGCData::kDeleting) != 0) {
        record->object = nullptr;
        return false;
    }
    RemoveFromList(record);
    return true;
}

void MemberRefProcessor::RemoveObjectMembers(RefObject* object) {
    RefGCData* const record = RefObjectAccess::Record(object);
    QVA_ASSERT(record != nullptr);
    Common::Locker<Mutex> lock(cleanMutex_);
    // A removed link leaves its owner's list at once, so an object whose links
    // are all removed has none filed.
    QVA_ASSERT(record->memberLinks.Empty());
    // An owner chosen for breaking stays with the pass that holds it.
    if (record->Linked() && (record->flags.load() & RefGCData::kDeleting) == 0)
        RemoveFromList(record);
}

void MemberRefProcessor::FileUnprocessed() {
    for (Unprocessed& list : unprocessed_)
        FileUnprocessed(list);
}

void MemberRefProcessor::FileUnprocessed(Unprocessed& list) {
    Common::Locker<Mutex> lock(list.mutex);
    while (!list.links.Empty()) {
        MemberRefBase* const member = AsMember(list.links.First());
        // Removal unlinks at once, so every link here is live.
        RefObject* const target = member->target_.load();
        QVA_ASSERT(target != nullptr);
        // Made first: when that fails, the link is still where it was.
        RefGCData* const owner = RefObjectAccess::EnsureRecord(member->owner_);
        member->priority_.fetch_or(kFiled);
        RefObjectAccess::Record(target)->InvalidateValue();
        AsNode(member)->MoveBefore(&owner->memberLinks);
        if (!owner->Linked()) {
            owner->flags.fetch_and(~RefGCData::kValueSpecified);
            owners_.PushBack(owner);
            ownerCount_.fetch_add(1);
        }
    }
}

void MemberRefProcessor::MakeSnapshot(bool all) {
    ++cleanIndex_;
    for (ListNode* node = owners_.First(); node != &owners_;) {
        RefGCData* const record = AsRecord(node);
        node = node->Next();
        if (record->memberLinks.Empty()) {
            RemoveFromList(record);
            continue;
        }
        if (!record->IsValueSpecified(cleanIndex_)) {
            // Trusted first, then read: a capture after the read invalidates it.
            record->ValidateValue(cleanIndex_);
            record->value = RefObjectAccess::Count(record->object);
            if (record->value == 0)
                record->value = -1;  // going already: held from outside
        }
        for (ListNode* link = record->memberLinks.First(); link != &record->memberLinks;
             link = link->Next()) {
            MemberRefBase* const member = AsMember(link);
            if (!all && (member->priority_.load() >> 29) == 0)
                continue;
            RefObject* const target = member->target_.load();
            RefGCData* const held = RefObjectAccess::Record(target);
            // A target that owns no filed link cannot be part of a cycle.
            if (!held->Linked())
                continue;
            if (!held->IsValueSpecified(cleanIndex_)) {
                held->ValidateValue(cleanIndex_);
                held->value = RefObjectAccess::Count(target);
            }
            --held->value;
        }
    }
}

void MemberRefProcessor::SpreadExternalReferences() {
    // Records appended during the walk are visited as well.
    for (ListNode* node = owners_.First(); node != &owners_; node = node->Next()) {
        RefGCData* const record = AsRecord(node);
        QVA_ASSERT(record->IsValueSpecified(cleanIndex_));
        if (record->value == 0 && record->IsValueValid())
            continue;
        for (ListNode* link = record->memberLinks.First(); link != &record->memberLinks;
             link = link->Next()) {
            RefGCData* const held = RefObjectAccess::Record(AsMember(link)->target_.load());
            if (held->IsValueSpecified(cleanIndex_) && held->value == 0) {
                // Visited, and spreads, later; a record linked to itself is
                // spreading now, and moving it would end the walk early.
                if (held != record && held->Linked())
                    held->MoveBefore(&owners_);
                held->value = 1;
            }
        }
    }
}

MemberRefProcessor::Choice MemberRefProcessor::ChooseCandidates() {
    for (ListNode* node = owners_.First(); node != &owners_;) {
        RefGCData* const record = AsRecord(node);
        node = node->Next();
        QVA_ASSERT(record->IsValueSpecified(cleanIndex_));
        if (record->value != 0)
            continue;
        // Chosen and checked in one step: a conversion either sees the
        // choice or has invalidated the value before it.
        const std::uint64_t flags = record->flags.fetch_or(RefGCData::kDeleting);
        if ((flags & RefGCData::kValueValid) == 0) {
            record->flags.fetch_and(~RefGCData::kDeleting);
            while (!breaking_.Empty()) {
                RefGCData* const chosen = AsRecord(breaking_.First());
                chosen->flags.fetch_and(~RefGCData::kDeleting);
                chosen->MoveBefore(&owners_);
            }
            return Choice::GaveUp;
        }
        InsertToBreakingList(record);
    }
    return breaking_.Empty() ? Choice::None : Choice::Some;
}

void MemberRefProcessor::InsertToBreakingList(RefGCData* record) {
    record->MoveBefore(&breaking_);
    ListNode& links = record->memberLinks;
    QVA_ASSERT(!links.Empty());
    // Highest word first, by insertion.
    for (ListNode* node = links.First()->Next(); node != &links;) {
        ListNode* const next = node->Next();
        const std::uint64_t word = AsMember(node)->priority_.load() & kOrderBits;
        ListNode* place = links.First();
        while ((AsMember(place)->priority_.load() & kOrderBits) > word)
            place = place->Next();
        if (place != node)
            node->MoveBefore(place);
        node = next;
    }
}

std::uint64_t MemberRefProcessor::FirstWord(const RefGCData* record) {
    if (record->memberLinks.Empty())
        return 0;
    return AsMember(record->memberLinks.First())->priority_.load() & kOrderBits;
}

void MemberRefProcessor::BreakRefs() {
    std::vector<BreakEntry>& heap = breakHeap_;
    QVA_ASSERT(heap.empty());
    for (ListNode* node = breaking_.First(); node != &breaking_; node = node->Next())
        heap.push_back(BreakEntry{FirstWord(AsRecord(node)), heap.size(), AsRecord(node)});
    std::make_heap(heap.begin(), heap.end());

    while (!heap.empty()) {
        std::pop_heap(heap.begin(), heap.end());
        BreakEntry top = heap.back();
        heap.pop_back();
        const std::uint64_t word = FirstWord(top.record);
        if (word == 0)
            continue;  // no link left
        if (word != top.word) {
            top.word = word;
            heap.push_back(top);
            std::push_heap(heap.begin(), heap.end());
            continue;
        }
        MemberRefBase* const winner = AsMember(top.record->memberLinks.First());
        // Taken out before the lock is let go; with its target cleared the
        // reset does not come back to Remove.
        AsNode(winner)->Unlink();
        winner->priority_.fetch_and(~kFiled);
        winner->target_.store(nullptr);
        memberRefCount_.fetch_sub(1);
        {
            // The reset drops a count and may destroy objects; their
            // destructors remove their links from these records. The records
            // of the chosen owners stay where they are until the end (Forget).
            Common::Unlocker<Mutex> unlock(cleanMutex_);
            winner->reset_(winner);
        }
        if (FirstWord(top.record) != 0) {
            top.word = FirstWord(top.record);
            heap.push_back(top);
            std::push_heap(heap.begin(), heap.end());
        }
    }

    while (!breaking_.Empty()) {
        RefGCData* const record = AsRecord(breaking_.First());
        RemoveFromList(record);
        if (record->object == nullptr) {
            RefObjectAccess::FreeRecord(record);  // its object is gone
        } else {
            // Its object was taken up again by one of the destructors.
            record->flags.fetch_and(~RefGCData::kDeleting);
        }
    }
}

void MemberRefProcessor::RemoveFromList(RefGCData* record) {
    QVA_ASSERT(ownerCount_.load() > 0);
    ownerCount_.fetch_sub(1);
    record->Unlink();
}

}  // namespace Processor::GC
