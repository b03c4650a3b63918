// Routing the disk kit's callbacks to the operation that runs.
//
// The disk layer reports events and asks questions through the C callback
// registries (da_api/da_callbacks.h). The router, CallbackController, puts
// fourteen entry points of its own into those registries once, when it is
// first asked for, and hands every call that reaches one of them to the
// receiver (a DaProcessor::CallbackHandler) attached last: an operation
// attaches its receiver while it prepares and commits, and the engine code
// it runs raises the events.
//
// Receivers per thread. The agent runs several requests at once, each an
// operation on a thread of its own, so the stack of attached receivers is
// kept per thread: a receiver attached on a thread receives the callbacks
// raised on that thread, and two operations on two threads never see each
// other's callbacks. The disk kit raises its callbacks on the thread that
// runs its work, which is the operation's thread; an operation therefore
// prepares, executes and ends (Done) on one thread. A receiver detached on
// another thread than it was attached on is still taken off its stack.
//
// A receiver that also offers Processor::Serializer gets each call on the
// serializer's thread while the raising thread waits; its answer comes back.
// When the raising thread holds the engine-wide property lock (a commit
// replays the kit's history under it), it lends its hold to the serializer's
// thread for the call, so the receiver may use the property interface there
// without waiting for a lock its own caller holds. The user-property commit
// and delete calls always run on the raising thread.
//
// Detaching takes the receiver's topmost entry off the stack, on top or
// not, so a receiver detached out of order leaves nothing behind. The same
// receiver may be attached more than once; each attach needs its detach.
//
// Locks: one process-wide routing lock guards the router and the stacks; it
// is never held while a receiver runs (the top receiver is taken under it as
// a counted reference and called after it is left), so a receiver may attach
// and detach receivers, itself included, while it handles a call. An
// exception thrown by a receiver (on the raising thread or re-raised from
// its serializer's thread) passes out of the entry point; the registry's
// call function keeps it from the disk kit's code.
#pragma once

#include "processor/gc/member_ref.h"
#include "processor/process/callback_handler.h"

namespace DaProcessor {

// A receiver that can attach itself to the router and forwards its calls to
// another receiver.
class Callback : public virtual CallbackHandler {
    PROCESSOR_INTERFACE(Callback, IfaceId::Callback, CallbackHandler)

    // Puts this receiver on top of the calling thread's stack.
    virtual void Attach() = 0;
    // Takes this receiver's topmost entry off the stack.
    virtual void Detach() = 0;
    // Whether this receiver stands anywhere in the calling thread's stack.
    virtual bool IsAttached() = 0;
    // The receiver the calls go on to; ignored unless overridden.
    virtual void SetCallbackHandler(CallbackHandler* handler) { (void)handler; }
    // Empty unless overridden.
    virtual Processor::AutoRef<CallbackHandler> GetCallbackHandler() const { return nullptr; }
};

// Forwards every call to the receiver it holds; without one it answers as
// the disk layer's neutral receiver would (abort for questions, nothing for
// reports, the kit's product name as the lock owner, and the kit's own user
// operations for the user-property calls).
class CallbackDelegator : public virtual Callback {
  public:
    // The receiver part of `handler` becomes the target (none for null).
    explicit CallbackDelegator(Callback* handler = nullptr);

    void OnRebootStarting() override;
    reboot_reply GetFdiskLockCanReboot() override;
    fdisk_error_callback_reply OnReboot() override;
    fdisk_error_callback_reply OnFdiskErrorCallBack(unsigned int disk, disk_op operation,
                                                    abs_sector sector, unsigned int value) override;
    fdisk_error_callback_reply OnFdiskLockErrorCallBack(unsigned int partition, unsigned int flags,
                                                        const wchar_t* openFiles) override;
    void OnFdiskLockProgressCallBack(unsigned int partition, unsigned int done, unsigned int total,
                                     unsigned int locking) override;
    void OnFdiskRefreshCallBack() override;
    fdisk_error_callback_reply OnFdiskDiskLockErrorCallBack(unsigned int disk,
                                                            const word* owner) override;
    const word* OnFdiskGetLockOwnerCallBack(bool* release) override;
    void OnFdiskSnapshotCallBack(unsigned int partition, bool succeeded) override;
    void OnDaCheck(unsigned int id, bool flag, unsigned int done, unsigned int total) override;
    void OnDaCommit(da_property operation) override;
    void OnDaError(unsigned int number, unsigned int partition, da_property operation,
                   Common::Error error, bool flag) override;
    void OnDaResizerProgress(abs_sector done, abs_sector total) override;
    bool OnDaUserPropertyCommit(unsigned int id, da_value previous, da_value* value) override;
    void OnDaUserPropertyDelete(unsigned int id) override;
    void OnDaUserPropertyProgress(unsigned int id, da_value* previous, da_value* value,
                                  da_value* operation, da_value* work) override;

    void Attach() override;
    void Detach() override;
    bool IsAttached() override;
    void SetCallbackHandler(CallbackHandler* handler) override;
    Processor::AutoRef<CallbackHandler> GetCallbackHandler() const override;

  private:
    Processor::MemberRef<CallbackHandler> handler_;
};

// The process-wide router. Every stack entry holds a reference on its
// receiver and one on the router, so the router lives while anything is
// attached; when it goes (at unload) it puts back what the registries held
// before it.
class CallbackController : public Processor::RefObjectPublic {
  public:
    CallbackController() = default;
    ~CallbackController() override;
    CallbackController(const CallbackController&) = delete;
    CallbackController& operator=(const CallbackController&) = delete;

    // The calling thread's stack.
    bool IsEmpty() const;
    Processor::AutoRef<CallbackHandler> Top() const;
    static Processor::AutoRef<CallbackHandler> _GetHandler();
    bool IsAttached(const CallbackHandler* handler) const;
    void Attach(CallbackHandler* handler);
    // Takes the handler's topmost entry off the calling thread's stack, or
    // when that stack has none, off the stack of the thread that has one.
    void Detach(CallbackHandler* handler);

    // Saves the registries' callbacks and installs the entry points; puts the
    // saved ones back.
    void Attach();
    void Detach();

    // The entry points, with the registry callbacks' signatures.
    static fdisk_error_callback_reply FdiskErrorCallBack(unsigned int disk, Fdisk::DiskOp operation,
                                                         unsigned int sector, unsigned int value);
    static fdisk_error_callback_reply FdiskLockErrorCallBack(unsigned int partition,
                                                             unsigned int flags,
                                                             const wchar_t* openFiles);
    static void FdiskLockProgressCallBack(unsigned int partition, unsigned int done,
                                          unsigned int total, unsigned int more);
    static void FdiskRefreshCallBack();
    static fdisk_error_callback_reply FdiskDiskLockErrorCallBack(unsigned int disk,
                                                                 const word* owner);
    static const word* FdiskGetLockOwnerCallBack(bool& release);
    static void FdiskSnapshotCallBack(unsigned int partition, bool succeeded);
    static void DaCallCheckCallBack(unsigned int id, bool flag, unsigned int done,
                                    unsigned int total);
    static void DaCallCommitCallBack(da_property operation);
    static void DaCallErrorCallBack(unsigned int number, unsigned int partition,
                                    da_property operation, Common::Error error, bool flag);
    static void DaCallResizerCallBack(unsigned int done, unsigned int total);
    static bool DaCallUserCommitCallBack(unsigned int id, unsigned long long previous,
                                         unsigned long long& value);
    static void DaCallUserDeleteCallBack(unsigned int id);
    static void DaCallUserProgressCallBack(unsigned int id, unsigned long long& previous,
                                           unsigned long long& value, unsigned long long& operation,
                                           unsigned long long& work);
};

// The router; made and installed on first use when `create` is true, else
// empty while there is none.
Processor::AutoRef<CallbackController> GetCallbackController(bool create);

}  // namespace DaProcessor
