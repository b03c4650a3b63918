/*
 * Files links with the collector and builds the word that orders them. A link lacking an owner or
 * a target is never filed, so Register and Unregister both skip it.
 */
#include "processor/gc/member_ref.h"

#include "processor/gc/gc.h"

namespace Processor {

std::atomic<std::int64_t> MemberRefBase::_Counter{0};

MemberRefBase::MemberRefBase(const RefObject* owner, RefObject* target, ResetFunction reset,
                             PriorityValue priority)
    : owner_(const_cast<RefObject*>(owner)),
      target_(target),
      reset_(reset),
      priority_(GetActualPriority(priority)) {
    Register();
}

void MemberRefBase::Register() {
    if (owner_ != nullptr && target_.load() != nullptr)
        GC::AddMemberRef(this);
}

void MemberRefBase::Unregister() {
    if (owner_ != nullptr && target_.load() != nullptr)
        GC::RemoveMemberRef(this);
}

ResultRef<RefObject> MemberRefBase::MemberRefToAutoRef() const {
    if (owner_ != nullptr)
        return GC::MemberRefToAutoRef(this);
    // Without an owner the collector never filed this link, so the stored target is used directly.
    return ResultRef<RefObject>(target_.load());
}

std::uint64_t MemberRefBase::GetActualPriority(PriorityValue priority) noexcept {
    // The class sits above the sequence and so outweighs it: sequence 1 in class 5 gives
    // 0xA0000001.
    const auto sequence = static_cast<std::uint64_t>(_Counter.fetch_add(1) + 1);
    return (sequence & 0x7FFFFFF) | (static_cast<std::uint64_t>(priority & 7) << 29);
}

void MemberRefBase::operator delete(void* block) noexcept {
    GC::SetRemovedObjectPtr(block);
}

}  // namespace Processor
