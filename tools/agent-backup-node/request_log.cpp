/*
 * Appends whole lines to a file: Line writes and flushes under the lock, so threads cannot mix
 * their text, and does nothing without an open file.
 */
#include "request_log.h"

namespace backup_node {

bool RequestLog::Open(const std::string& path) {
    if (path.empty())
        return true;
    file_ = std::fopen(path.c_str(), "ae");
    return file_ != nullptr;
}

RequestLog::~RequestLog() {
    if (file_ != nullptr)
        std::fclose(file_);
}

void RequestLog::Line(const std::string& text) {
    std::lock_guard<std::mutex> hold(lock_);
    if (file_ == nullptr)
        return;
    std::fprintf(file_, "%s\n", text.c_str());
    std::fflush(file_);
}

}  // namespace backup_node
