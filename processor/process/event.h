// The object layer's event.
#pragma once

namespace Processor {

// A manual-reset event stays set until Reset() and lets every waiter through;
// an automatic-reset event lets one waiter through per Set() and is not set
// afterwards. Pulse() releases every thread waiting at that moment, for
// either kind, without setting the event. A wait returns true only for a real
// Set or Pulse, never for a spurious wake-up; timed waits use the monotonic
// clock.
class Event {
  public:
    // Wait without a time limit.
    static constexpr unsigned Infinite = 0xFFFFFFFF;

    virtual ~Event() = default;

    // If not set: sets it and releases every waiter (manual reset) or the
    // longest-waiting one (automatic reset, which leaves it not set).
    virtual void Set() = 0;
    // Marks it not set.
    virtual void Reset() = 0;
    // If set: marks it not set and releases no one. Otherwise releases every
    // current waiter without setting it.
    virtual void Pulse() = 0;
    // True at once when set (an automatic-reset event is then not set any
    // more). Otherwise false at once for ms 0, or waits for a Set or Pulse,
    // without a time limit for Infinite, else at most ms milliseconds (false
    // when the time ran out).
    virtual bool Wait(unsigned ms) = 0;
};

// A new event, not set; the caller owns and deletes it.
Event* CreateEvent(bool manualReset);

}  // namespace Processor
