// Engine events: what the engine reports while it works.
//
// An event has a level, a module number, a code within the module, a text and
// an optional block of data. It passes the process-wide trace level first;
// then the channel's default sink prints it as one line (common/event_line.h)
// and every sink registered on the channel receives it. There are two
// channels, one for 8-bit texts and one for UTF-16 texts, each with its own
// default sink and its own registered sinks.
//
// Sinks are called on the thread that raises the event, so a sink must be safe
// to call from several threads at once. Texts may carry markup ("<b>...</b>");
// the default sinks remove it, registered sinks receive the raw text.
#pragma once

#include <cstdint>

#include "common/export.h"

namespace Common {

// Any other value is a valid level too: it prints as "?" and goes to standard
// output when at most 2, else to standard error.
enum EventLevel : std::int32_t {
    EventDebug = 1,
    EventInformation = 2,
    EventWarning = 3,
    EventError = 4,
    EventCritical = 5,  // an error of the highest level
};

// The data block belongs to the caller and is valid only during the call.
using EventSinkW = void (*)(EventLevel level, unsigned module, unsigned code, const char16_t* text,
                            void* data, unsigned dataSize);
using EventSinkA = void (*)(EventLevel level, unsigned module, unsigned code, const char* text,
                            void* data, unsigned dataSize);

// The default sinks in use, one per channel: every event that passes the trace
// level goes to its channel's default sink first, then to the registered
// sinks. They start as DefaultEventTraceW and DefaultEventTraceA (the debug
// lines). They are exported so that a host may put its own sink in their
// place, or null for none; the engine never replaces them itself. Like the
// registration, a replacement happens while no event is being raised, or with
// an atomic store (std::atomic_ref).
extern QVA_EXPORT EventSinkW _EventFuncW;
extern QVA_EXPORT EventSinkA _EventFuncA;

// Events whose level is below the trace level (signed comparison) are dropped
// before any sink sees them. The initial trace level is 1.
void SetTraceLevel(EventLevel level) noexcept;
EventLevel GetTraceLevel() noexcept;

// Raise an event: dropped below the trace level, otherwise handed to the
// channel's default sink and then to each registered sink of the channel, in
// ascending order of the sinks' addresses.
void Event(EventLevel level, unsigned module, unsigned code, const char16_t* text,
           void* data = nullptr, unsigned dataSize = 0);
void Event(EventLevel level, unsigned module, unsigned code, const char* text, void* data = nullptr,
           unsigned dataSize = 0);

// Register a sink on its channel; a sink already registered stays registered
// once (it is called once per event).
void AddEventFuncW(EventSinkW sink);
void AddEventFuncA(EventSinkA sink);

// Unregister a sink (nothing when absent). When this returns, no event raised
// on another thread is still inside the sink, so what the sink uses may go;
// called from inside a sink it does not wait for the call in progress.
void RemoveEventFuncW(EventSinkW sink);
void RemoveEventFuncA(EventSinkA sink);

// The default sinks: print the event as one debug line (EventToDebug).
void DefaultEventTraceW(EventLevel level, unsigned module, unsigned code, const char16_t* text,
                        void* data, unsigned dataSize);
void DefaultEventTraceA(EventLevel level, unsigned module, unsigned code, const char* text,
                        void* data, unsigned dataSize);

}  // namespace Common
