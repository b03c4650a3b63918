// Records the UTF-16 events raised while it exists. One at a time per
// process; the trace level it found is put back at the end.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "common/event_log.h"

namespace test {

struct SeenEvent {
    Common::EventLevel level;
    unsigned module;
    unsigned code;
    std::u16string text;
    const void* data;
};

class EventCapture {
  public:
    EventCapture() : traceLevel_(Common::GetTraceLevel()) {
        Active() = this;
        Common::AddEventFuncW(&Record);
    }
    ~EventCapture() {
        Common::RemoveEventFuncW(&Record);
        Common::SetTraceLevel(traceLevel_);
        Active() = nullptr;
    }
    EventCapture(const EventCapture&) = delete;
    EventCapture& operator=(const EventCapture&) = delete;

    std::vector<SeenEvent> Events() {
        std::lock_guard<std::mutex> lock(mutex_);
        return events_;
    }

  private:
    static EventCapture*& Active() {
        static EventCapture* active = nullptr;
        return active;
    }
    static void Record(Common::EventLevel level, unsigned module, unsigned code,
                       const char16_t* text, void* data, unsigned) {
        EventCapture* self = Active();
        std::lock_guard<std::mutex> lock(self->mutex_);
        self->events_.push_back({level, module, code, text, data});
    }

    Common::EventLevel traceLevel_;
    std::mutex mutex_;
    std::vector<SeenEvent> events_;
};

}  // namespace test
