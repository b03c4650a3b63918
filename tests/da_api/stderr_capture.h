// Collects what is written to standard error (file descriptor 2) while it
// exists.
#pragma once

#include <unistd.h>

#include <cstdio>
#include <string>

namespace test {

class StderrCapture {
  public:
    StderrCapture() : file_(std::tmpfile()) {
        std::fflush(stderr);
        saved_ = ::dup(2);
        ::dup2(::fileno(file_), 2);
    }
    ~StderrCapture() {
        Restore();
        std::fclose(file_);
    }
    StderrCapture(const StderrCapture&) = delete;
    StderrCapture& operator=(const StderrCapture&) = delete;

    // Stops collecting and answers what was written.
    std::string Text() {
        Restore();
        std::string text;
        std::rewind(file_);
        char buffer[256];
        while (const std::size_t n = std::fread(buffer, 1, sizeof buffer, file_))
            text.append(buffer, n);
        return text;
    }

  private:
    void Restore() {
        if (saved_ < 0)
            return;
        std::fflush(stderr);
        ::dup2(saved_, 2);
        ::close(saved_);
        saved_ = -1;
    }

    std::FILE* file_;
    int saved_ = -1;
};

}  // namespace test
