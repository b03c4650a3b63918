// The line every qva command ends with, on standard error so that the data
// list, ls and cat write to standard output stays clean for scripts:
//
//   qva: COMMAND: done in 1.2 s, 9 items, 3.0 MB read, 3.0 MB stored, 0 items skipped
//
// items: what the command went through (items stored by create and append,
// restored by restore, listed by ls and list --items; points listed by list,
// verified by verify, copied by clone). read: the bytes the process read
// from files and sockets during the run, as the kernel counts them. stored:
// what the archive grew by (create, append), the new archive's size (clone),
// the data written (restore), 0 for the commands that write nothing; "-"
// when it is not known (an archive on a backup node).
#pragma once

#include <cstdint>
#include <string>

#include "tools/qva/console_progress.h"

namespace qva {

// What the command's closing line says beside the time, the bytes read and
// the skipped items, which the run's progress object keeps.
struct run_summary {
    const char* command = "";
    std::int64_t items = 0;
    bool points = false;       // the items are points
    std::int64_t stored = 0;   // negative: not known
};

// The closing line as it is printed, without its newline.
std::string SummaryLine(const run_summary& summary, double seconds, std::int64_t read,
                        std::size_t skipped);

// Ends the progress line and prints the closing line; kSkipped when items
// were passed over, 0 otherwise.
int Finished(console_progress& progress, const run_summary& summary);

// "812 B", "12.3 kB", "4.5 MB", "1.2 GB" (powers of 1000); "-" when negative.
std::string ByteText(std::int64_t bytes);

// The bytes this process has read so far (rchar of /proc/self/io); -1 when
// the kernel does not say.
std::int64_t ProcessBytesRead();

}  // namespace qva
