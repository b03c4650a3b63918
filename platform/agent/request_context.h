// The agent's context of one request: whether it was cancelled, and the
// progress reported so far.
//
// Cancelling is the agent's (another thread's) business; the request's own
// code polls isCancelled, or registers a listener to hear of it at once (a
// transfer closes its channel, so that a thread waiting for the peer stops).
// Every operation is safe from any thread.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/agent/agent_types.h"

namespace QXL {

class QXLRequestContextPrototype {
  public:
    QXLRequestContextPrototype() = default;
    QXLRequestContextPrototype(const QXLRequestContextPrototype&) = delete;
    QXLRequestContextPrototype& operator=(const QXLRequestContextPrototype&) = delete;

    bool isCancelled() const;
    // Marks the request cancelled and calls every listener once, on this
    // thread, without holding the context's lock.
    void cancel();

    // Records the report; 0. The newest kMaxProgressReports are kept.
    int reportProgress(const QXLRequestProgressData& progress);
    // A report of a text alone (printf format, literal of the caller).
    int freportProgress(const char* format, ...) __attribute__((format(printf, 2, 3)));
    static constexpr std::size_t kMaxProgressReports = 256;
    std::vector<QXLRequestProgressData> progress() const;
    // Reports made since the context was made, the dropped ones included
    // (the progress of one command of a request is what came after it began).
    std::uint64_t reportCount() const;
    // Calls listener with each report once it is recorded, on the reporting
    // thread, without holding the context's lock (a listener may cancel).
    // The agent shows reports as they come; a stand-in watches them this way.
    void addProgressListener(std::function<void(const QXLRequestProgressData&)> listener);

    // Calls listener when the request is cancelled (at once, when it is
    // already). Returns the id for removeCancelListener.
    int addCancelListener(std::function<void()> listener);
    // After it returns the listener is not called again (a call already under
    // way on another thread may still finish).
    void removeCancelListener(int id);

  private:
    mutable std::mutex lock_;
    bool cancelled_ = false;
    int next_listener_ = 1;
    std::vector<std::pair<int, std::function<void()>>> listeners_;
    std::vector<QXLRequestProgressData> progress_;
    std::uint64_t reports_ = 0;
    std::vector<std::function<void(const QXLRequestProgressData&)>> progress_listeners_;
};

using QXLRequestContextSP = std::shared_ptr<QXLRequestContextPrototype>;

}  // namespace QXL
