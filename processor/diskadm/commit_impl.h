// The commit of one run with its progress handlers (processor/diskadm/commit.h).
//
// Handlers are kept in a set ordered by their address, each held by a member
// link of the commit (so that the collector can break a cycle through it; a
// broken link stays in the set and is skipped). A change of the progress
// state, and a cancellation, is told to every handler in ascending address
// order, without the handler lock held: the set is copied first, so a handler
// may add or remove handlers (its own entry included) while it is told; one
// removed during a pass is still told in that pass, one added is told from
// the next. A handler that throws ends the pass, and the exception goes on
// to the caller.
//
// State changes are told on the thread that set the state (with the progress
// commit's lock held); Cancel tells on its own thread and may overlap a state
// change on another, so a handler must take OnCanceled and OnStateChanged on
// two threads at once. Lock order: the progress commit's lock, then the
// handler lock.
#pragma once

#include <atomic>
#include <map>
#include <set>
#include <vector>

#include "processor/diskadm/commit.h"
#include "processor/diskadm/progress_commit.h"

namespace Processor {

// One entry of a handler set: a counted box that holds the owner's member
// link to the object, and the object's address as the key. Copies share the
// box; the link goes with the last of them.
template <class T>
class MemberRefPtr {
  public:
    template <class Owner>
    MemberRefPtr(const Owner* owner, T* object) : holder_(new Box(owner, object)), key_(object) {}

    // A counted reference to the object; empty when the link was broken.
    AutoRef<T> Get() const { return holder_->link.GetResultRef(); }
    const T* Key() const { return key_; }

    friend bool operator<(const MemberRefPtr& a, const MemberRefPtr& b) { return a.key_ < b.key_; }
    friend bool operator<(const MemberRefPtr& a, const T* b) { return a.key_ < b; }
    friend bool operator<(const T* a, const MemberRefPtr& b) { return a < b.key_; }

  private:
    class Box final : public virtual RefObject {
      public:
        template <class Owner>
        Box(const Owner* owner, T* object) : link(owner, object) {}
        MemberRef<T> link;
    };

    AutoRef<Box> holder_;
    const T* key_;
};

// Calls `member` on every handler of `set` as the file comment says: a
// snapshot taken under `section`, then each handler, in ascending address
// order, with the section left and a fresh copy of the arguments.
template <class Container, class... Params, class... Args>
void ForEachHandler(CriticalSection& section, const Container& set,
                    void (ProgressHandler::*member)(Params...), const Args&... arguments) {
    std::map<const ProgressHandler*, AutoRef<ProgressHandler>> snapshot;
    {
        const CriticalSection::Section hold(&section);
        for (const auto& entry : set) {
            AutoRef<ProgressHandler> handler = entry.Get();
            snapshot.emplace(handler, handler);
        }
    }
    for (const auto& [address, handler] : snapshot) {
        if (handler != nullptr)
            ((*handler).*member)(Args(arguments)...);
    }
}

class CommitImpl : public ProgressCommitImpl, public virtual Commit {
  public:
    CommitImpl();

    const MetaClass* GetInterfaceClass() const override;
    QueryResult _QueryInterface(iface_id id) const override;

    // Tells every handler.
    void OnStateChanged(const State& state) override;

    // True; nothing else.
    bool Prepare() override { return true; }
    void Done() override {}
    // Marks the commit cancelled (for good) and tells every handler, each
    // time it is called.
    void Cancel() override;
    bool IsCanceled() const override { return cancelled_.load(std::memory_order_acquire); }
    void AppendHandler(ProgressHandler* handler) override;
    void RemoveHandler(ProgressHandler* handler) override;

  protected:
    // The operation state that ends a run of this commit: 5, completed.
    virtual std::uint32_t _GetDoneState() { return 5; }

  private:
    AutoDelete<CriticalSection> handler_section_;
    std::set<MemberRefPtr<ProgressHandler>, std::less<>> handlers_;
    std::atomic<bool> cancelled_{false};
};

}  // namespace Processor
