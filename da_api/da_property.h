// The engine's numbered property interface: the C-level way to drive the disk
// kit's model of the machine. DaSetProperty selects objects (a computer, a
// disk, a partition, a point in time of an image archive), changes them,
// queues disk operations and controls the interface; DaGetProperty reads them
// back. Every value is one unsigned 64-bit word: a number, a flag, an id, or
// the address of a text or an object. The numbers are in da_properties.h.
//
// A call that fails answers 0 (0xFFFFFFFF for archive_pit_cur) and leaves its
// code (da_error below) in the property `error`; the next call clears it
// again, except a read of `error` itself and a write of `cancel_flag`.
// Property writes that change the disk model are recorded in the kit's
// history, which a commit carries out (da_api/kit_control.h); DaSetProperty
// answers the record's sequence number, or a property's own result.
//
// Concurrency. The agent runs several requests at once, so the interface
// keeps two kinds of state:
//   - The disk model and the selection (current computer, disk, partition,
//     point in time), the section stack, check mode and `tmp` are one
//     process-wide context. Each call holds the engine-wide property lock for
//     its duration; a sequence of calls that must see each other's effects
//     (find_dir then id, a push with its pop) holds a PropertyLock for the
//     whole sequence (DaProcessor::CurrentSection does so for its scope).
//   - `error` and `cancel_flag` belong to the calling thread: a thread reads
//     the error of its own last call, and a cancel raised by one request
//     never stops another's run. An operation that must be cancellable from
//     another thread binds a CancelFlag of its own to the thread that runs
//     it; the canceller raises that flag without any lock.
// Addresses that reads give (a point's identifier or description) stay valid
// while their object lives: read through them under the same PropertyLock.
// `cancel_flag` keeps its rule that every other property write clears it
// (the binding's flag, on the bound thread), so an operation keeps a cancel
// mark of its own as well; the writes that the kit replays from its history
// (a commit, the count before it) leave it as it is.
#pragma once

#include <atomic>
#include <cstdint>

#include "common/export.h"
#include "da_api/da_properties.h"

class i_dir;

// The codes left in the property `error`.
enum da_error : std::uint32_t {
    DA_ERROR_NONE = 0,
    DA_ERROR_NO_OPERATION = 1,    // no partition operation is being described
    DA_ERROR_NO_DISK = 3,         // no current disk, or no such disk
    DA_ERROR_NOT_PROPERTY = 6,    // not a property, or not usable in this direction
    DA_ERROR_NO_PARTITION = 7,    // no current partition, or no such partition
    DA_ERROR_SECTION_STACK = 14,  // pop of an empty stack, or no mark found
    DA_ERROR_CHECK_FOUND = 15,    // the file-system check found errors
    DA_ERROR_NO_LIMIT = 18,       // the limit does not apply to the operation
    DA_ERROR_NO_COMPUTER = 19,    // no current computer, or not an image archive
    DA_ERROR_CHECK_MODE = 20,     // check mode: the value differs from the current one
};

// Values cross as unsigned long long (da_value holds the same 64 bits).
QVA_EXPORT unsigned long long DaGetProperty(da_property property);
QVA_EXPORT unsigned long long DaSetProperty(da_property property, unsigned long long value);

namespace DaProcessor {

// Holds the engine-wide property lock for its scope (re-entrant on one
// thread). Hold it around a sequence of property calls whose selections must
// not be changed by another thread in between; keep the scope short, since
// every other request's property calls wait for it.
class PropertyLock {
  public:
    PropertyLock();
    ~PropertyLock();
    PropertyLock(const PropertyLock&) = delete;
    PropertyLock& operator=(const PropertyLock&) = delete;

    // Whether the calling thread holds the lock.
    static bool IsHeld();
};

// Lends the calling thread's hold on the property lock to another thread for
// the length of one call that the lender waits for (a callback handed to a
// receiver's own thread while the engine works under the lock). Made on the
// lender's thread before it hands the call over; a Borrow on the working
// thread then holds the lock as the lender did, so the receiver may use the
// property interface, and gives it back when it ends. Without a hold to
// lend, a Borrow does nothing.
class PropertyLockLoan {
  public:
    PropertyLockLoan();
    PropertyLockLoan(const PropertyLockLoan&) = delete;
    PropertyLockLoan& operator=(const PropertyLockLoan&) = delete;

    class Borrow {
      public:
        explicit Borrow(const PropertyLockLoan& loan);
        ~Borrow();
        Borrow(const Borrow&) = delete;
        Borrow& operator=(const Borrow&) = delete;

      private:
        const PropertyLockLoan& loan_;
        bool taken_;
    };

  private:
    unsigned long lender_;
    bool held_;
};

// Gives up the calling thread's whole hold on the property lock for its
// scope and takes it back, at the same depth, when the scope ends: for a
// long piece of work inside one property call (checking a whole archive),
// which must not keep every other request's property calls waiting. The
// selections may change meanwhile, so the work takes what it needs of them
// before. Without a hold it does nothing.
class PropertyLockRelease {
  public:
    PropertyLockRelease();
    ~PropertyLockRelease();
    PropertyLockRelease(const PropertyLockRelease&) = delete;
    PropertyLockRelease& operator=(const PropertyLockRelease&) = delete;

  private:
    unsigned depth_;
};

// The cancel flag of one operation. Raise() may come from any thread.
class CancelFlag {
  public:
    void Raise() { raised_.store(true, std::memory_order_release); }
    void Clear() { raised_.store(false, std::memory_order_release); }
    bool IsRaised() const { return raised_.load(std::memory_order_acquire); }

  private:
    std::atomic<bool> raised_{false};
};

// For its scope, the property `cancel_flag` of the constructing thread is
// `flag`: reads, writes and the clearing by other writes go to it. Bindings
// nest; the end of one puts the previous back. A thread without a binding
// has a flag of its own.
class CancelBinding {
  public:
    explicit CancelBinding(CancelFlag& flag);
    ~CancelBinding();
    CancelBinding(const CancelBinding&) = delete;
    CancelBinding& operator=(const CancelBinding&) = delete;

  private:
    CancelFlag* previous_;
};

// The value that hands a directory to `find_dir` (and to the other properties
// that take a directory of the file layer).
inline da_value DirValue(const i_dir* dir) {
    return reinterpret_cast<std::uintptr_t>(dir);
}

}  // namespace DaProcessor
