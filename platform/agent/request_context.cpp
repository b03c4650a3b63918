/*
 * Keeps one request's cancelled flag, progress history and listener lists behind a single mutex.
 * Cancelling and reporting both change the state under the lock, copy the listeners, let go and
 * only then call the copies, so a listener can call back into the context without deadlock.
 */
#include "platform/agent/request_context.h"

#include <cstdarg>
#include <cstdio>

namespace QXL {

bool QXLRequestContextPrototype::isCancelled() const {
    std::lock_guard<std::mutex> hold(lock_);
    return cancelled_;
}

void QXLRequestContextPrototype::cancel() {
    std::vector<std::pair<int, std::function<void()>>> listeners;
    {
        std::lock_guard<std::mutex> hold(lock_);
        // A second cancel leaves here, so the stored listeners run for the first one alone.
        if (cancelled_)
            return;
        cancelled_ = true;
        listeners = listeners_;
    }
    for (auto& listener : listeners)
        listener.second();
}

int QXLRequestContextPrototype::reportProgress(const QXLRequestProgressData& progress) {
    std::vector<std::function<void(const QXLRequestProgressData&)>> listeners;
    {
        std::lock_guard<std::mutex> hold(lock_);
        if (progress_.size() >= kMaxProgressReports)
            progress_.erase(progress_.begin());
        progress_.push_back(progress);
        // Counts dropped reports too: after 300 reports progress_ holds 256 and reports_ is 300.
        ++reports_;
        listeners = progress_listeners_;
    }
    for (auto& listener : listeners)
        listener(progress);
    return 0;
}

int QXLRequestContextPrototype::freportProgress(const char* format, ...) {
    va_list arguments;
    va_start(arguments, format);
    char text[1024];
    // Longer text is cut to 1023 characters and stays terminated.
    std::vsnprintf(text, sizeof text, format, arguments);
    va_end(arguments);
    QXLRequestProgressData progress;
    progress.info = std::string(text);
    return reportProgress(progress);
}

void QXLRequestContextPrototype::addProgressListener(
    std::function<void(const QXLRequestProgressData&)> listener) {
    std::lock_guard<std::mutex> hold(lock_);
    progress_listeners_.push_back(std::move(listener));
}

std::uint64_t QXLRequestContextPrototype::reportCount() const {
    std::lock_guard<std::mutex> hold(lock_);
    return reports_;
}

std::vector<QXLRequestProgressData> QXLRequestContextPrototype::progress() const {
    std::lock_guard<std::mutex> hold(lock_);
    return progress_;
}

int QXLRequestContextPrototype::addCancelListener(std::function<void()> listener) {
    int id = 0;
    {
        std::lock_guard<std::mutex> hold(lock_);
        id = next_listener_++;
        // Tested under the same lock that adds the listener, so a concurrent cancel either finds
        // it in the list or is seen here.
        if (!cancelled_) {
            listeners_.emplace_back(id, std::move(listener));
            return id;
        }
    }
    // The request is already cancelled: the listener is called but not stored, so its id matches
    // nothing in removeCancelListener, which then does nothing.
    listener();
    return id;
}

void QXLRequestContextPrototype::removeCancelListener(int id) {
    std::lock_guard<std::mutex> hold(lock_);
    for (auto it = listeners_.begin(); it != listeners_.end(); ++it) {
        if (it->first == id) {
            listeners_.erase(it);
            return;
        }
    }
}

}  // namespace QXL
