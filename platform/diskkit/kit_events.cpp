/*
 * Passes each event from the disk layer to the one installed sink, on the thread that raised it.
 * All Raise functions share a single atomic pointer and hold no lock during the call, so a sink
 * may itself raise events or install another sink. Questions return the sink's answer, while
 * reports return nothing.
 */
#include "platform/diskkit/kit_events.h"

#include <atomic>

namespace diskkit {

namespace {

// Not owned: replacing the sink does not delete the old one.
std::atomic<event_sink*> g_sink{nullptr};

// The enum has a fixed underlying type, so a number without a name, such as 9, passes through
// unchanged.
reply AsReply(std::uint32_t answer) {
    return static_cast<reply>(answer);
}

}  // namespace

// Does not wait for calls under way: a thread that has already loaded the old sink may still be
// inside it after this returns. The release store pairs with the acquire loads, so a thread that
// sees the pointer also sees the sink fully built.
void SetEventSink(event_sink* sink) {
    g_sink.store(sink, std::memory_order_release);
}

reply RaiseFdiskError(std::uint32_t disk, std::int32_t operation, std::uint32_t sector,
                      std::uint32_t value) {
    // Loaded once, so that the null test and the call use the same sink even if it is replaced in
    // between.
    event_sink* const sink = g_sink.load(std::memory_order_acquire);
    return sink == nullptr ? REPLY_ABORT
                           : AsReply(sink->FdiskError(disk, operation, sector, value));
}

reply RaiseLockError(std::uint32_t partition, std::uint32_t flags, const wchar_t* open_files) {
    event_sink* const sink = g_sink.load(std::memory_order_acquire);
    return sink == nullptr ? REPLY_ABORT : AsReply(sink->LockError(partition, flags, open_files));
}

reply RaiseDiskLockError(std::uint32_t disk, const char16_t* owner) {
    event_sink* const sink = g_sink.load(std::memory_order_acquire);
    return sink == nullptr ? REPLY_ABORT : AsReply(sink->DiskLockError(disk, owner));
}

void RaiseLockProgress(std::uint32_t partition, std::uint32_t done, std::uint32_t total,
                       std::uint32_t more) {
    if (event_sink* const sink = g_sink.load(std::memory_order_acquire))
        sink->LockProgress(partition, done, total, more);
}

void RaiseSnapshot(std::uint32_t partition, bool succeeded) {
    if (event_sink* const sink = g_sink.load(std::memory_order_acquire))
        sink->Snapshot(partition, succeeded);
}

void RaiseCheck(std::uint32_t id, bool flag, std::uint32_t done, std::uint32_t total) {
    if (event_sink* const sink = g_sink.load(std::memory_order_acquire))
        sink->Check(id, flag, done, total);
}

void RaiseResizerProgress(std::uint32_t done, std::uint32_t total) {
    if (event_sink* const sink = g_sink.load(std::memory_order_acquire))
        sink->ResizerProgress(done, total);
}

void RaiseDaError(std::uint32_t number, std::uint32_t partition, std::uint32_t property,
                  std::uint32_t code, const std::u16string& text, bool detailed) {
    if (event_sink* const sink = g_sink.load(std::memory_order_acquire))
        sink->DaError(number, partition, property, code, text, detailed);
}

}  // namespace diskkit
