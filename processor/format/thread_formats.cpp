/*
 * Gives each thread its own number and date formats, so callers need no lock. Both accessors go
 * through Current, which first drops outdated formats, and then make the one they need if its slot
 * is empty.
 */
#include "processor/format/thread_formats.h"

#include <cstdint>

#include "icu_supp/globals.h"
#include "processor/tls_ref.h"

namespace Processor {

namespace {

struct ThreadFormats {
    std::uint64_t generation = 0;
    std::unique_ptr<NumberFormat> number[3];
    std::unique_ptr<DateFormat> dateTime;
};

ThreadFormats* NewThreadFormats() {
    return new ThreadFormats;
}

// The calling thread's formats, emptied when the shared formats were rebuilt.
ThreadFormats& Current() {
    static TlsRef<ThreadFormats> formats(NewThreadFormats);
    ThreadFormats& mine = *formats.get();
    const std::uint64_t generation = GetStdFormatsGeneration();
    // Resetting destroys the formats, so references this thread got from earlier calls dangle
    // after a rebuild.
    if (mine.generation != generation) {
        mine.generation = generation;
        for (auto& format : mine.number)
            format.reset();
        mine.dateTime.reset();
    }
    return mine;
}

}  // namespace

NumberFormat& ThreadNumberFormat(fmt_type kind) {
    const int index = kind == FMT_NUMBER ? 0 : kind == FMT_HEX ? 1 : 2;
    std::unique_ptr<NumberFormat>& format = Current().number[index];
    // Slot 2 serves each remaining kind, so it is made as FMT_SIMPLE whichever of them asks first.
    if (format == nullptr)
        format = CreateNumberFormat(index == 2 ? FMT_SIMPLE : kind);
    return *format;
}

DateFormat& ThreadDateTimeFormat() {
    std::unique_ptr<DateFormat>& format = Current().dateTime;
    if (format == nullptr)
        format = CreateDateTimeFormat(DP_SHORT);
    return *format;
}

}  // namespace Processor
