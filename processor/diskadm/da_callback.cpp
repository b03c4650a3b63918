/*
 * Routes the disk kit's process-wide callbacks to the receiver attached last on the thread that
 * raises them. GetCallbackController makes the router on demand; the router saves the callbacks
 * registered so far and puts its static entry points in their place. Each entry point goes through
 * Route, which takes the thread's top receiver and calls it directly or through its serializer.
 * CallbackDelegator is a receiver that passes calls on to a handler and has default answers for
 * when it has none. The thread stacks, their list and the router reference are shared under
 * g_routing_lock, which Route does not hold while it calls a receiver.
 */
#include "processor/diskadm/da_callback.h"

#include <algorithm>
#include <utility>
#include <vector>

#include "common/assert.h"
#include "common/mutex.h"
#include "common/release_at_unload.h"
#include "da_api/da_callbacks.h"
#include "da_api/da_property.h"
#include "platform/diskkit/kit_strings.h"
#include "platform/diskkit/user_operation.h"
#include "processor/process/serializer.h"
#include "processor/tls_ref.h"

namespace DaProcessor {

using Processor::AutoRef;

namespace {

// One attached receiver; the entry keeps it and the router alive.
struct stack_entry {
    AutoRef<CallbackHandler> handler;
    AutoRef<CallbackController> router;
};

// The receivers attached on one thread, the last attached at the back.
struct thread_stack {
    thread_stack();
    ~thread_stack();
    // The list of all stacks holds the address of this object, so it must be neither copied nor
    // moved.
    thread_stack(const thread_stack&) = delete;
    thread_stack& operator=(const thread_stack&) = delete;

    // Read and changed only under the routing lock, even by the owning thread, because Detach may
    // take an entry out of another thread's stack.
    std::vector<stack_entry> entries;
};

// The routing lock: statically initialised and never destroyed, so that
// threads ending while the process's static objects go still find it.
Mutex g_routing_lock;

// Every thread's stack, under the routing lock: made with the first stack and
// kept past the static destructors, for the same threads; freed when the
// library unloads (its pointer goes with the library, so the list would be
// lost memory). The per-thread objects are released after that: a stack that
// goes then finds no list and has nothing to leave.
std::vector<thread_stack*>* g_all_stacks = nullptr;
bool g_all_stacks_release_registered = false;

void ReleaseAllStacks() {
    const Common::Locker<Mutex> hold(g_routing_lock);
    // Only the list is freed, not the stacks it points to, which belong to their threads. The
    // pointer is null afterwards, and that is what a stack's destructor tests.
    delete std::exchange(g_all_stacks, nullptr);
}

// The list, made on first use; the routing lock held.
std::vector<thread_stack*>& AllStacks() {
    if (g_all_stacks == nullptr) {
        g_all_stacks = new std::vector<thread_stack*>;
        // Once per load: a list made again while the library unloads stays
        // behind rather than registering into a release already run.
        if (!g_all_stacks_release_registered) {
            g_all_stacks_release_registered = true;
            Common::ReleaseAtUnload(&ReleaseAllStacks);
        }
    }
    return *g_all_stacks;
}

thread_stack::thread_stack() {
    const Common::Locker<Mutex> hold(g_routing_lock);
    // Being in the list is what lets Detach, called on another thread, find the receivers attached
    // on this one.
    AllStacks().push_back(this);
}

thread_stack::~thread_stack() {
    std::vector<stack_entry> left;
    {
        const Common::Locker<Mutex> hold(g_routing_lock);
        if (g_all_stacks != nullptr) {
            std::vector<thread_stack*>& all = *g_all_stacks;
            // The stack leaves the list before its memory goes. Detach walks the list under the
            // same lock and so does not meet a stack that is gone.
            all.erase(std::remove(all.begin(), all.end(), this), all.end());
        }
        left = std::move(entries);
    }
    // Released without the lock: a receiver or the router may go with them.
}

// Destroyed in the reverse order: the router's reference first, then the
// stacks.
Processor::TlsRef<thread_stack> g_thread_stack([] { return new thread_stack; });
// This reference keeps the router installed. No code here clears it, so the earlier callbacks come
// back only when the static objects are destroyed and the last stack entry has let go of the
// router.
AutoRef<CallbackController> g_controller;

// What the registries held before the router installed itself.
struct saved_callbacks {
    // The fields are filled by position in CallbackController::Attach(), so their order must match
    // the list of getters there. A new callback needs a field here, a getter at the same place
    // there, and its setter in both Attach() and Detach().
    FdiskErrorCallBackFn fdisk_error = nullptr;
    LockErrorCallBackFn lock_error = nullptr;
    LockProgressCallBackFn lock_progress = nullptr;
    RefreshNotifyCallBackFn refresh = nullptr;
    DiskLockErrorCallBackFn disk_lock_error = nullptr;
    GetLockOwnerCallBackFn lock_owner = nullptr;
    SnapshotCallBackFn snapshot = nullptr;
    DaCheckCallBackFn check = nullptr;
    DaCommitCallBackFn commit = nullptr;
    DaErrorCallBackFn error = nullptr;
    DaResizerCallBackFn resizer = nullptr;
    DaUserCommitCallBackFn user_commit = nullptr;
    DaUserDeleteCallBackFn user_delete = nullptr;
    DaUserProgressCallBackFn user_progress = nullptr;
} g_saved;

// The topmost entry of `stack` that holds `handler`; end() when none does.
std::vector<stack_entry>::iterator Topmost(std::vector<stack_entry>& stack,
                                           const CallbackHandler* handler) {
    // Searches from the back, so a handler attached twice is found at its later entry. The base of
    // a reverse iterator lies one past the element it names, hence the step back: with the handler
    // at index 0 and 2, base() is at 3 and std::prev gives 2.
    const auto found = std::find_if(stack.rbegin(), stack.rend(), [handler](const stack_entry& e) {
        return e.handler == handler;
    });
    return found == stack.rend() ? stack.end() : std::prev(found.base());
}

// A call handed to a receiver's serializer: run there with the raising
// thread's hold on the property lock lent for its length.
template <class R, class F>
class marshalled_call {
  public:
    explicit marshalled_call(F& call) : call_(call) {}
    R Run() {
        // Borrowed inside Run because this is the part that the serializer executes; the borrowing
        // ends when the receiver's call returns or throws.
        const PropertyLockLoan::Borrow borrowed(loan_);
        return call_();
    }

  private:
    // Refers to a local of Route, so this object must not be used after Route has returned.
    F& call_;
    // Made together with the call object, on the raising thread, before the serializer takes over.
    // Creating it in Run instead would tie it to the thread that executes the call, not to the one
    // whose hold is lent.
    const PropertyLockLoan loan_;
};

// Hands one call to the top receiver of the calling thread: through its
// serializer when it has one and `marshal` allows, else directly. `none` is
// the answer when nothing is attached.
template <class R, class F>
R Route(R none, bool marshal, F call) {
    // The counted reference keeps the receiver alive until the call is over, even if another
    // thread detaches it meanwhile.
    const AutoRef<CallbackHandler> receiver = CallbackController::_GetHandler();
    // Only the calling thread's stack counts: a receiver attached on another thread is not asked,
    // and the caller's default goes back to the kit.
    if (receiver == nullptr)
        return none;
    auto on_receiver = [&] { return call(static_cast<CallbackHandler*>(receiver)); };
    if (marshal) {
        // Asked of the receiver itself on every call. One that does not offer the Serializer
        // interface is called directly below, on the raising thread.
        if (const AutoRef<Processor::Serializer> serializer =
                Processor::interface_cast<Processor::Serializer>(receiver)) {
            marshalled_call<R, decltype(on_receiver)> marshalled(on_receiver);
            return Processor::Serializer::Execute(static_cast<Processor::Serializer*>(serializer),
                                                  &marshalled,
                                                  &marshalled_call<R, decltype(on_receiver)>::Run);
        }
    }
    return on_receiver();
}

template <class F>
void RouteReport(F call) {
    // Route takes its default answer as a parameter, which cannot be of type void. A report
    // therefore runs as a call with an int result, and the 0 is dropped.
    Route<int>(0, true, [&](CallbackHandler* receiver) {
        call(receiver);
        return 0;
    });
}

}  // namespace

// ---- The router ----

AutoRef<CallbackController> GetCallbackController(bool create) {
    // Making the router and installing it happen under one hold of the lock. Two threads that ask
    // at once get the same router, and the earlier callbacks are saved once.
    const Common::Locker<Mutex> hold(g_routing_lock);
    if (g_controller == nullptr && create) {
        g_controller = new CallbackController;
        // Attach() takes the routing lock again on this thread, so the mutex has to allow nested
        // locking by its owner.
        g_controller->Attach();
    }
    return g_controller;
}

CallbackController::~CallbackController() {
    // Detach() without an argument takes the router out of the kit's registries; the overload with
    // a handler only removes one receiver from a stack.
    Detach();
}

bool CallbackController::IsEmpty() const {
    const Common::Locker<Mutex> hold(g_routing_lock);
    // Answers for the calling thread; receivers attached on other threads do not count.
    return g_thread_stack->entries.empty();
}

AutoRef<CallbackHandler> CallbackController::Top() const {
    return _GetHandler();
}

AutoRef<CallbackHandler> CallbackController::_GetHandler() {
    const Common::Locker<Mutex> hold(g_routing_lock);
    const std::vector<stack_entry>& entries = g_thread_stack->entries;
    // The reference is copied while the lock is held, so a Detach on another thread cannot release
    // the receiver between the look-up and the return.
    return entries.empty() ? nullptr : entries.back().handler;
}

bool CallbackController::IsAttached(const CallbackHandler* handler) const {
    const Common::Locker<Mutex> hold(g_routing_lock);
    // Only the calling thread's stack is searched, unlike in Detach. A handler attached on another
    // thread gives false here although Detach would find it.
    std::vector<stack_entry>& entries = g_thread_stack->entries;
    return Topmost(entries, handler) != entries.end();
}

void CallbackController::Attach(CallbackHandler* handler) {
    const Common::Locker<Mutex> hold(g_routing_lock);
    // A handler already on the stack is not looked for: attaching it twice makes two entries, and
    // each Detach takes away one. The entry also holds the router, so the router outlives the
    // receivers attached through it.
    g_thread_stack->entries.push_back({handler, this});
}

void CallbackController::Detach(CallbackHandler* handler) {
    stack_entry removed;
    {
        const Common::Locker<Mutex> hold(g_routing_lock);
        std::vector<stack_entry>& own = g_thread_stack->entries;
        std::vector<stack_entry>* stack = &own;
        auto found = Topmost(own, handler);
        // The thread's own stack was tried first; the others follow in list order, and meeting the
        // own stack again finds nothing new. `stack` and `found` move together, because an
        // iterator may be compared only with the end of its own vector. For a receiver attached on
        // thread 1 and detached on thread 2, the search of thread 2's stack ends at end() and the
        // loop goes on to the stack of thread 1.
        for (thread_stack* other : AllStacks()) {
            if (found != stack->end())
                break;
            stack = &other->entries;
            found = Topmost(*stack, handler);
        }
        // The handler is on no stack, so there is nothing to take out. This also covers the last
        // stack of the loop, whose result is not tested inside it.
        if (found == stack->end())
            return;
        removed = std::move(*found);
        stack->erase(found);
    }
    // The receiver and the router may go with the entry: without the lock.
}

void CallbackController::Attach() {
    const Common::Locker<Mutex> hold(g_routing_lock);
    // The getters must run before the setters below. Once the entry points are installed the
    // getters would return those, and Detach() would then restore the router's own functions. For
    // the same reason Attach() must not run twice without a Detach() between.
    g_saved = {GetFdiskErrorCallBack(),    GetLockErrorCallBack(),     GetLockProgressCallBack(),
               GetRefreshNotifyCallBack(), GetDiskLockErrorCallBack(), GetGetLockOwnerCallBack(),
               GetSnapshotCallBack(),      DaGetCheckCallBack(),       DaGetCommitCallBack(),
               DaGetErrorCallBack(),       DaGetResizerCallBack(),     DaGetUserCommitCallBack(),
               DaGetUserDeleteCallBack(),  DaGetUserProgressCallBack()};
    SetFdiskErrorCallBack(&FdiskErrorCallBack);
    SetLockErrorCallBack(&FdiskLockErrorCallBack);
    SetLockProgressCallBack(&FdiskLockProgressCallBack);
    SetRefreshNotifyCallBack(&FdiskRefreshCallBack);
    SetDiskLockErrorCallBack(&FdiskDiskLockErrorCallBack);
    SetGetLockOwnerCallBack(&FdiskGetLockOwnerCallBack);
    SetSnapshotCallBack(&FdiskSnapshotCallBack);
    DaSetCheckCallBack(&CallbackController::DaCallCheckCallBack);
    DaSetCommitCallBack(&CallbackController::DaCallCommitCallBack);
    DaSetErrorCallBack(&CallbackController::DaCallErrorCallBack);
    DaSetResizerCallBack(&CallbackController::DaCallResizerCallBack);
    DaSetUserCommitCallBack(&CallbackController::DaCallUserCommitCallBack);
    DaSetUserDeleteCallBack(&CallbackController::DaCallUserDeleteCallBack);
    DaSetUserProgressCallBack(&CallbackController::DaCallUserProgressCallBack);
}

void CallbackController::Detach() {
    const Common::Locker<Mutex> hold(g_routing_lock);
    // Each registry gets back what it held when Attach() ran; a callback registered since then is
    // replaced.
    SetFdiskErrorCallBack(g_saved.fdisk_error);
    SetLockErrorCallBack(g_saved.lock_error);
    SetLockProgressCallBack(g_saved.lock_progress);
    SetRefreshNotifyCallBack(g_saved.refresh);
    SetDiskLockErrorCallBack(g_saved.disk_lock_error);
    SetGetLockOwnerCallBack(g_saved.lock_owner);
    SetSnapshotCallBack(g_saved.snapshot);
    DaSetCheckCallBack(g_saved.check);
    DaSetCommitCallBack(g_saved.commit);
    DaSetErrorCallBack(g_saved.error);
    DaSetResizerCallBack(g_saved.resizer);
    DaSetUserCommitCallBack(g_saved.user_commit);
    DaSetUserDeleteCallBack(g_saved.user_delete);
    DaSetUserProgressCallBack(g_saved.user_progress);
}

// ---- The entry points ----

fdisk_error_callback_reply CallbackController::FdiskErrorCallBack(unsigned int disk,
                                                                  Fdisk::DiskOp operation,
                                                                  unsigned int sector,
                                                                  unsigned int value) {
    // An error that no receiver on this thread can judge is answered with abort. The lock error
    // and disk lock error callbacks use the same default.
    return Route(FDISK_REPLY_ABORT, true, [&](CallbackHandler* r) {
        return r->OnFdiskErrorCallBack(disk, operation, sector, value);
    });
}

fdisk_error_callback_reply CallbackController::FdiskLockErrorCallBack(unsigned int partition,
                                                                      unsigned int flags,
                                                                      const wchar_t* openFiles) {
    return Route(FDISK_REPLY_ABORT, true, [&](CallbackHandler* r) {
        return r->OnFdiskLockErrorCallBack(partition, flags, openFiles);
    });
}

void CallbackController::FdiskLockProgressCallBack(unsigned int partition, unsigned int done,
                                                   unsigned int total, unsigned int more) {
    RouteReport(
        [&](CallbackHandler* r) { r->OnFdiskLockProgressCallBack(partition, done, total, more); });
}

void CallbackController::FdiskRefreshCallBack() {
    RouteReport([](CallbackHandler* r) { r->OnFdiskRefreshCallBack(); });
}

fdisk_error_callback_reply CallbackController::FdiskDiskLockErrorCallBack(unsigned int disk,
                                                                          const word* owner) {
    return Route(FDISK_REPLY_ABORT, true,
                 [&](CallbackHandler* r) { return r->OnFdiskDiskLockErrorCallBack(disk, owner); });
}

const word* CallbackController::FdiskGetLockOwnerCallBack(bool& release) {
    // Set before the routing, so that with no receiver the null name goes back with a defined
    // flag. A receiver gets the address of this same flag and may set it.
    release = false;
    return Route(static_cast<const word*>(nullptr), true,
                 [&](CallbackHandler* r) { return r->OnFdiskGetLockOwnerCallBack(&release); });
}

void CallbackController::FdiskSnapshotCallBack(unsigned int partition, bool succeeded) {
    RouteReport([&](CallbackHandler* r) { r->OnFdiskSnapshotCallBack(partition, succeeded); });
}

void CallbackController::DaCallCheckCallBack(unsigned int id, bool flag, unsigned int done,
                                             unsigned int total) {
    RouteReport([&](CallbackHandler* r) { r->OnDaCheck(id, flag, done, total); });
}

void CallbackController::DaCallCommitCallBack(da_property operation) {
    RouteReport([&](CallbackHandler* r) { r->OnDaCommit(operation); });
}

void CallbackController::DaCallErrorCallBack(unsigned int number, unsigned int partition,
                                             da_property operation, Common::Error error,
                                             bool flag) {
    RouteReport(
        [&](CallbackHandler* r) { r->OnDaError(number, partition, operation, error, flag); });
}

void CallbackController::DaCallResizerCallBack(unsigned int done, unsigned int total) {
    RouteReport([&](CallbackHandler* r) { r->OnDaResizerProgress(done, total); });
}

bool CallbackController::DaCallUserCommitCallBack(unsigned int id, unsigned long long previous,
                                                  unsigned long long& value) {
    // The receiver's value type has the same 64 bits under another name.
    da_value committed = value;
    // The second argument keeps the serializer out: the receiver runs on the raising thread even
    // if it has one. With no receiver the answer is false.
    const bool answer = Route(false, false, [&](CallbackHandler* r) {
        return r->OnDaUserPropertyCommit(id, previous, &committed);
    });
    // Copied back whatever the answer is, so a value changed by the receiver reaches the kit even
    // with false. Without a receiver it is the value that came in.
    value = committed;
    return answer;
}

void CallbackController::DaCallUserDeleteCallBack(unsigned int id) {
    // Uses Route directly because RouteReport would go through the receiver's serializer; like the
    // commit of a property, the deletion is handled on the raising thread.
    Route<int>(0, false, [&](CallbackHandler* r) {
        r->OnDaUserPropertyDelete(id);
        return 0;
    });
}

void CallbackController::DaCallUserProgressCallBack(unsigned int id, unsigned long long& previous,
                                                    unsigned long long& value,
                                                    unsigned long long& operation,
                                                    unsigned long long& work) {
    // The receiver takes pointers to da_value while the kit passes references to another 64-bit
    // type, so the four values travel in a local array. Its order is previous, value, operation,
    // work, and the lines after the report copy them back in that order. Without a receiver each
    // reference gets its old value again.
    da_value values[] = {previous, value, operation, work};
    RouteReport([&](CallbackHandler* r) {
        r->OnDaUserPropertyProgress(id, &values[0], &values[1], &values[2], &values[3]);
    });
    previous = values[0];
    value = values[1];
    operation = values[2];
    work = values[3];
}

// ---- The delegator ----

CallbackDelegator::CallbackDelegator(Callback* handler)
    : handler_(this, static_cast<CallbackHandler*>(handler)) {}

void CallbackDelegator::OnRebootStarting() {
    // The link is read once and the reference kept, here and in the methods below. The handler
    // that was tested is then the one called, even if SetCallbackHandler changes the link in
    // between.
    if (const AutoRef<CallbackHandler> h = handler_.GetResultRef())
        h->OnRebootStarting();
}

reboot_reply CallbackDelegator::GetFdiskLockCanReboot() {
    const AutoRef<CallbackHandler> h = handler_.GetResultRef();
    // Without a handler this gives REBOOT_REPLY_NONE, whereas OnReboot and the error callbacks
    // fall back to abort.
    return h != nullptr ? h->GetFdiskLockCanReboot() : REBOOT_REPLY_NONE;
}

fdisk_error_callback_reply CallbackDelegator::OnReboot() {
    const AutoRef<CallbackHandler> h = handler_.GetResultRef();
    return h != nullptr ? h->OnReboot() : FDISK_REPLY_ABORT;
}

fdisk_error_callback_reply CallbackDelegator::OnFdiskErrorCallBack(unsigned int disk,
                                                                   disk_op operation,
                                                                   abs_sector sector,
                                                                   unsigned int value) {
    const AutoRef<CallbackHandler> h = handler_.GetResultRef();
    return h != nullptr ? h->OnFdiskErrorCallBack(disk, operation, sector, value)
                        : FDISK_REPLY_ABORT;
}

fdisk_error_callback_reply CallbackDelegator::OnFdiskLockErrorCallBack(unsigned int partition,
                                                                       unsigned int flags,
                                                                       const wchar_t* openFiles) {
    const AutoRef<CallbackHandler> h = handler_.GetResultRef();
    return h != nullptr ? h->OnFdiskLockErrorCallBack(partition, flags, openFiles)
                        : FDISK_REPLY_ABORT;
}

void CallbackDelegator::OnFdiskLockProgressCallBack(unsigned int partition, unsigned int done,
                                                    unsigned int total, unsigned int locking) {
    if (const AutoRef<CallbackHandler> h = handler_.GetResultRef())
        h->OnFdiskLockProgressCallBack(partition, done, total, locking);
}

void CallbackDelegator::OnFdiskRefreshCallBack() {
    if (const AutoRef<CallbackHandler> h = handler_.GetResultRef())
        h->OnFdiskRefreshCallBack();
}

fdisk_error_callback_reply CallbackDelegator::OnFdiskDiskLockErrorCallBack(unsigned int disk,
                                                                           const word* owner) {
    const AutoRef<CallbackHandler> h = handler_.GetResultRef();
    return h != nullptr ? h->OnFdiskDiskLockErrorCallBack(disk, owner) : FDISK_REPLY_ABORT;
}

// Without a receiver: the kit's product name, which the disk layer must not
// free (the release flag is left as it is).
const word* CallbackDelegator::OnFdiskGetLockOwnerCallBack(bool* release) {
    const AutoRef<CallbackHandler> h = handler_.GetResultRef();
    // When the call comes through the router, the flag was set to false before, so the resource
    // text is reported as not to be freed. This default differs from the router's own, which is a
    // null name when nothing is attached.
    return h != nullptr ? h->OnFdiskGetLockOwnerCallBack(release)
                        : LoadStringResource("product_name");
}

void CallbackDelegator::OnFdiskSnapshotCallBack(unsigned int partition, bool succeeded) {
    if (const AutoRef<CallbackHandler> h = handler_.GetResultRef())
        h->OnFdiskSnapshotCallBack(partition, succeeded);
}

void CallbackDelegator::OnDaCheck(unsigned int id, bool flag, unsigned int done,
                                  unsigned int total) {
    if (const AutoRef<CallbackHandler> h = handler_.GetResultRef())
        h->OnDaCheck(id, flag, done, total);
}

void CallbackDelegator::OnDaCommit(da_property operation) {
    if (const AutoRef<CallbackHandler> h = handler_.GetResultRef())
        h->OnDaCommit(operation);
}

void CallbackDelegator::OnDaError(unsigned int number, unsigned int partition,
                                  da_property operation, Common::Error error, bool flag) {
    if (const AutoRef<CallbackHandler> h = handler_.GetResultRef())
        h->OnDaError(number, partition, operation, error, flag);
}

void CallbackDelegator::OnDaResizerProgress(abs_sector done, abs_sector total) {
    if (const AutoRef<CallbackHandler> h = handler_.GetResultRef())
        h->OnDaResizerProgress(done, total);
}

// Without a receiver: the commit answer of the kit's user operation that the
// value names; false when there is none.
bool CallbackDelegator::OnDaUserPropertyCommit(unsigned int id, da_value previous,
                                               da_value* value) {
    // A handler's answer is final: when it returns false, the kit's user operations are not
    // searched.
    if (const AutoRef<CallbackHandler> h = handler_.GetResultRef())
        return h->OnDaUserPropertyCommit(id, previous, value);
    // The value of the property is the id of the user operation, and only its low 32 bits are
    // used: 0x100000005 looks for operation 5. End() stands for not found, and a null pointer is
    // treated the same way, so Commit is called only on a real operation.
    UserOperation* const operation = value == nullptr
                                         ? UserOperation::End()
                                         : UserOperation::Find(static_cast<std::uint32_t>(*value));
    return operation != UserOperation::End() && operation->Commit();
}

// Without a receiver: the kit's user operation goes.
void CallbackDelegator::OnDaUserPropertyDelete(unsigned int id) {
    if (const AutoRef<CallbackHandler> h = handler_.GetResultRef()) {
        h->OnDaUserPropertyDelete(id);
        return;
    }
    // Found by the id of the property, since this callback carries no value; the commit and
    // progress defaults look up by the id stored in a value instead.
    if (UserOperation* const operation = UserOperation::FindByDaId(id);
        operation != UserOperation::End()) {
        // End() is only a mark for not found and must not reach the delete, hence the test above.
        // Pointers to this operation kept elsewhere are not valid afterwards.
        delete operation;
    }
}

// Without a receiver: the work amount of the kit's user operation that the
// user operation id names; left as it is when there is none.
void CallbackDelegator::OnDaUserPropertyProgress(unsigned int id, da_value* previous,
                                                 da_value* value, da_value* operation,
                                                 da_value* work) {
    if (const AutoRef<CallbackHandler> h = handler_.GetResultRef()) {
        h->OnDaUserPropertyProgress(id, previous, value, operation, work);
        return;
    }
    // `operation` supplies the id to look up and `work` receives the result, so both are needed.
    // `previous` and `value` play no part in this default and may be null.
    if (operation == nullptr || work == nullptr)
        return;
    if (const UserOperation* const user =
            UserOperation::Find(static_cast<std::uint32_t>(*operation));
        user != UserOperation::End()) {
        *work = user->GetWorkAmount();
    }
}

void CallbackDelegator::Attach() {
    const AutoRef<CallbackController> router = GetCallbackController(true);
    QVA_ASSERT(router != nullptr);
    const Common::Locker<Mutex> hold(g_routing_lock);
    // Puts this delegator on top of the calling thread's stack. The entry holds a counted
    // reference, so the delegator stays alive until a matching Detach or until the thread's stack
    // goes, even if its other owners release it.
    router->Attach(static_cast<CallbackHandler*>(this));
}

void CallbackDelegator::Detach() {
    // Makes the router if there is none yet, so the assertion below also holds for a Detach that
    // no Attach preceded. Such a call finds no entry and removes nothing.
    const AutoRef<CallbackController> router = GetCallbackController(true);
    QVA_ASSERT(router != nullptr);
    // May run on another thread than Attach did, because the router goes on to the other threads'
    // stacks when the own one does not hold the handler.
    router->Detach(static_cast<CallbackHandler*>(this));
}

bool CallbackDelegator::IsAttached() {
    // Passing false keeps a mere question from installing the router: with no router, nothing can
    // be attached. Otherwise the answer concerns the calling thread's stack.
    const AutoRef<CallbackController> router = GetCallbackController(false);
    return router != nullptr && router->IsAttached(static_cast<CallbackHandler*>(this));
}

void CallbackDelegator::SetCallbackHandler(CallbackHandler* handler) {
    // Only the link changes, not the stacks: an attached delegator keeps its place, and calls that
    // read the link from now on go to the new handler. A call already under way finishes with the
    // handler it took.
    handler_.Reset(handler);
}

AutoRef<CallbackHandler> CallbackDelegator::GetCallbackHandler() const {
    return handler_.GetResultRef();
}

}  // namespace DaProcessor
