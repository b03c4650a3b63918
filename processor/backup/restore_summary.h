// The summary a restore shows before it runs (event 1020 of module 1): where
// the data comes from, what kind of backup it is, where it goes, and the
// points the archive holds. The agent shows the text as it stands, markup
// included, so the pattern does not change.
#pragma once

#include <cstdint>

#include "processor/utils/string.h"

namespace DaProcessor {

struct RestoreSummary {
    Processor::String source = {};  // the archive's display name
    bool inOrdinaryFile = false;    // quoted, and labelled "From file"
    bool filesBackup = false;       // a file archive (else an image)
    bool fileOperation = false;     // files are restored (else whole disks)
    Processor::String destination = {};  // empty: the original location, no line
    std::uint32_t pointCount = 0;   // 1 counts as none: no increments line
    Processor::String lastPointDate = {};  // empty: no date line
    Processor::String description = {};    // empty: no description line
};

// The pattern, {0} to {8} as RestoreSummaryText hands them over.
extern const char16_t kRestoreSummaryPattern[];

Processor::String RestoreSummaryText(const RestoreSummary& summary);

}  // namespace DaProcessor
