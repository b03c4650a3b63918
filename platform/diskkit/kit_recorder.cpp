/*
 * Collects calls in one process-wide list while a recording is on. Each Record function builds a
 * recorded_call and passes it to Keep, which drops it unless StartRecording has set the flag;
 * StopRecording clears the flag and moves the list out.
 */
#include "platform/diskkit/kit_recorder.h"

#include <atomic>
#include <mutex>
#include <utility>

namespace diskkit {

namespace {

struct recorder_state {
    std::atomic<bool> on{false};
    std::mutex lock;
    std::vector<recorded_call> calls;
};

recorder_state& Recorder() {
    static recorder_state state;
    return state;
}

void Keep(recorded_call call) {
    recorder_state& state = Recorder();
    if (!state.on.load(std::memory_order_acquire))
        return;
    std::lock_guard<std::mutex> hold(state.lock);
    // Asked again under the lock, because StopRecording may have run since the first look; the
    // call would otherwise land in a list already handed over.
    if (state.on.load(std::memory_order_relaxed))
        state.calls.push_back(std::move(call));
}

}  // namespace

void StartRecording() {
    recorder_state& state = Recorder();
    std::lock_guard<std::mutex> hold(state.lock);
    state.calls.clear();
    state.on.store(true, std::memory_order_release);
}

std::vector<recorded_call> StopRecording() {
    recorder_state& state = Recorder();
    std::lock_guard<std::mutex> hold(state.lock);
    state.on.store(false, std::memory_order_release);
    return std::exchange(state.calls, {});
}

void RecordPropertyWrite(std::uint32_t property, std::uint64_t value) {
    recorded_call call;
    call.property = property;
    call.value = value;
    Keep(std::move(call));
}

void RecordFileRename(const char16_t* source, const char16_t* target) {
    recorded_call call;
    call.what = recorded_call::kind::rename;
    // A std::u16string must not be built from null, so a null name is kept as an empty one.
    call.source = source != nullptr ? source : u"";
    call.target = target != nullptr ? target : u"";
    Keep(std::move(call));
}

void RecordAutopart() {
    recorded_call call;
    call.what = recorded_call::kind::autopart;
    Keep(std::move(call));
}

}  // namespace diskkit
