/*
 * Turns a finished run's counters into the closing line on standard error and the exit status.
 * Finished samples the process's read counter, takes off the value the progress object kept from
 * the start, and hands the difference to SummaryLine, which words it. A count that is not known
 * travels as a negative number, and ByteText shows it as "-".
 */
#include "tools/qva/run_summary.h"

#include <cstdio>
#include <cstring>

namespace qva {

std::string ByteText(std::int64_t bytes) {
    if (bytes < 0) {
        return "-";
    }
    char text[32];
    if (bytes < 1000) {
        std::snprintf(text, sizeof text, "%lld B", static_cast<long long>(bytes));
        return text;
    }
    // The value is divided until it is below 1000 or the last unit is reached: 4500000 goes from
    // 4500 kB to 4.5 MB, while 5000 TB stays in TB.
    const char* const units[] = {"kB", "MB", "GB", "TB"};
    double value = static_cast<double>(bytes) / 1000;
    std::size_t unit = 0;
    while (value >= 1000 && unit + 1 < sizeof units / sizeof units[0]) {
        value /= 1000;
        ++unit;
    }
    std::snprintf(text, sizeof text, "%.1f %s", value, units[unit]);
    return text;
}

std::int64_t ProcessBytesRead() {
    std::FILE* io = std::fopen("/proc/self/io", "re");
    if (io == nullptr) {
        return -1;
    }
    // Stays -1 when no line matches, so the caller sees an unknown count and not zero.
    long long read = -1;
    char line[128];
    while (std::fgets(line, sizeof line, io) != nullptr) {
        if (std::sscanf(line, "rchar: %lld", &read) == 1) {
            break;
        }
    }
    std::fclose(io);
    return read;
}

std::string SummaryLine(const run_summary& summary, double seconds, std::int64_t read,
                        std::size_t skipped) {
    char time[32];
    std::snprintf(time, sizeof time, "%.1f s", seconds);
    const char* noun = summary.points ? (summary.items == 1 ? "point" : "points")
                                      : (summary.items == 1 ? "item" : "items");
    return std::string("qva: ") + summary.command + ": done in " + time + ", " +
           std::to_string(summary.items) + " " + noun + ", " + ByteText(read) + " read, " +
           ByteText(summary.stored) + " stored, " + std::to_string(skipped) +
           (skipped == 1 ? " item skipped" : " items skipped");
}

int Finished(console_progress& progress, const run_summary& summary) {
    const std::int64_t now = ProcessBytesRead();
    // Both samples must be known: a difference taken with a -1 would pass for a real count.
    const std::int64_t read =
        now >= 0 && progress.ReadAtStart() >= 0 ? now - progress.ReadAtStart() : -1;
    progress.EndLine();
    std::fprintf(stderr, "%s\n",
                 SummaryLine(summary, progress.Seconds(), read, progress.Skipped()).c_str());
    return progress.Skipped() == 0 ? 0 : kSkipped;
}

}  // namespace qva
