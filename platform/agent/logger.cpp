/*
 * Formats log lines and hands them to one process-wide sink, or to standard error when none is
 * installed. Both put overloads end in write, which drops lines above debug_level, builds the text
 * and then calls the sink under a mutex. The same mutex guards replacing the sink, so a line goes
 * wholly to the old one or the new one. setLogFile is built on setLogSink: it installs a sink that
 * owns the open file.
 */
#include "platform/agent/logger.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <memory>
#include <mutex>
#include <vector>

namespace QXL {

std::atomic<int> debug_level{3};

namespace {

// Function-local statics are built on first use, so logging works even from another file's static
// initialisation.
std::mutex& SinkLock() {
    static std::mutex lock;
    return lock;
}

LogSink& Sink() {
    static LogSink sink;
    return sink;
}

const char* LevelName(int level) {
    switch (level) {
        case 1: return "ERROR";
        case 2: return "WARN";
        case 3: return "INFO";
        case 4: return "TRACE";
        default: return "DETAIL";
    }
}

}  // namespace

// The mutex is not recursive and is held while a sink runs, so a sink must not log or call
// setLogSink itself.
void setLogSink(LogSink sink) {
    std::lock_guard<std::mutex> hold(SinkLock());
    Sink() = std::move(sink);
}

int setLogFile(const std::string& path) {
    const int descriptor = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    if (descriptor < 0)
        return errno;
    std::FILE* file = ::fdopen(descriptor, "a");
    if (file == nullptr) {
        // Saved before close, which may overwrite errno.
        const int error_number = errno;
        ::close(descriptor);
        return error_number;
    }
    // The file stays open for the life of the process; the shared pointer
    // closes it when another sink replaces this one.
    std::shared_ptr<std::FILE> held(file, [](std::FILE* f) { std::fclose(f); });
    // std::function needs a copyable target, so the lambda shares the file through a shared_ptr.
    setLogSink([held](int, const std::string& line) {
        std::fprintf(held.get(), "%s\n", line.c_str());
        // Flushed per line, so a crash does not lose lines held in the stdio buffer.
        std::fflush(held.get());
    });
    return 0;
}

Logger Log2(const char* module, const char* file, int line, const char* function,
            const char* signature) {
    return Logger(module, file, line, function, signature, 3);
}

void Logger::put(int level, const char* format, ...) const {
    va_list arguments;
    va_start(arguments, format);
    write(level, format, arguments);
    va_end(arguments);
}

void Logger::put(const char* format, ...) const {
    va_list arguments;
    va_start(arguments, format);
    write(level_, format, arguments);
    va_end(arguments);
}

void Logger::write(int level, const char* format, va_list arguments) const {
    // Tested before formatting, so a dropped line costs little: with debug_level 3, level 4
    // returns here and level 3 goes on.
    if (level > debug_level.load(std::memory_order_relaxed))
        return;
    // Measuring consumes a va_list, so it runs on a copy and leaves the original for the second
    // pass.
    va_list copy;
    va_copy(copy, arguments);
    const int size = std::vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    std::string text;
    if (size > 0) {
        std::vector<char> buffer(static_cast<std::size_t>(size) + 1);
        std::vsnprintf(buffer.data(), buffer.size(), format, arguments);
        text.assign(buffer.data(), static_cast<std::size_t>(size));
    }
    // Null names become empty strings, because building a std::string from a null pointer is
    // undefined.
    std::string line = std::string(LevelName(level)) + " " + (module_ ? module_ : "") + " " +
                       (file_ ? file_ : "") + ":" + std::to_string(line_) + " " +
                       (function_ ? function_ : "") + ": " + text;
    std::lock_guard<std::mutex> hold(SinkLock());
    if (Sink()) {
        Sink()(level, line);
    } else {
        std::fprintf(stderr, "%s\n", line.c_str());
    }
}

}  // namespace QXL
