// The --log-requests file: one line per event, written whole, from any thread.
#pragma once

#include <cstdio>
#include <mutex>
#include <string>

namespace backup_node {

class RequestLog {
  public:
    // An empty path writes nothing. False when the file cannot be opened.
    bool Open(const std::string& path);
    ~RequestLog();

    void Line(const std::string& text);

  private:
    std::mutex lock_;
    std::FILE* file_ = nullptr;
};

}  // namespace backup_node
