// The agent's levelled log.
//
// Levels: 1 error, 2 warning, 3 information, 4 trace, 5 detail. A line is
// written when its level is at most QXL::debug_level. Each line carries the
// module, source file, line and function of the place that wrote it. Lines go
// to standard error, or to the sink a program or a test installs; writing is
// serialised, so lines of several threads never mix.
//
// Formats are printf formats and always literals of the caller: a text that
// comes from elsewhere (a path, a name, an engine text) is passed as the
// argument of "%s", never as the format.
#pragma once

#include <atomic>
#include <cstdarg>
#include <functional>
#include <string>

namespace QXL {

// The configured level; 3 unless a program sets another.
extern std::atomic<int> debug_level;

class Logger {
  public:
    Logger(const char* module, const char* file, int line, const char* function,
           const char* signature, int level) noexcept
        : module_(module), file_(file), line_(line), function_(function),
          signature_(signature), level_(level) {}

    void put(int level, const char* format, ...) const __attribute__((format(printf, 3, 4)));
    // At the logger's own level.
    void put(const char* format, ...) const __attribute__((format(printf, 2, 3)));

    const char* signature() const noexcept { return signature_; }

  private:
    void write(int level, const char* format, va_list arguments) const;

    const char* module_;
    const char* file_;
    int line_;
    const char* function_;
    const char* signature_;
    int level_;
};

// A logger for one place; its own level is 3.
Logger Log2(const char* module, const char* file, int line, const char* function,
            const char* signature);

// Receives each line (without a line feed) with its level; an empty sink
// restores standard error. Safe to call while other threads log.
using LogSink = std::function<void(int level, const std::string& line)>;
void setLogSink(LogSink sink);

// Appends each line to the file (made with mode 0600 when missing) in place
// of standard error; 0 or the errno of opening it.
int setLogFile(const std::string& path);

}  // namespace QXL
