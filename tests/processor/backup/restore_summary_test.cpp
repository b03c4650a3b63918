// The restore's summary: which lines show for which archive and run.
#include "processor/backup/restore_summary.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using DaProcessor::RestoreSummary;

// Checks the text built by RestoreSummaryText, looking for parts that must and must not be in it.
// Each case sets the fields it needs and leaves the others at their defaults, so it also shows
// what an unset destination or description does to the text. The search is an exact,
// case-sensitive match anywhere in the text.
bool Has(const Processor::String& text, const char16_t* part) {
    return std::u16string_view(text.c_str()).find(part) != std::u16string_view::npos;
}

TEST(RestoreSummaryTest, LinesFollowTheArchiveAndTheRun) {
    struct Case {
        const char* name;
        RestoreSummary summary;
        std::vector<const char16_t*> shown;
        std::vector<const char16_t*> hidden;
    };
    // The point count picks the lines: 1 shows "Archive created", 3 shows the number of increments
    // and the last increment's date line, and 0 shows neither. The two date labels can't be
    // mistaken for each other, since "Last Archive Increment Created" does not contain "Archive
    // created". "Restoration of" belongs to partition images, where fileOperation decides between
    // Disks and Files.
    const Case cases[] = {
        {.name = "one point of a file archive",
         .summary = {.source = Processor::String(u"/b/private.qva"),
                     .inOrdinaryFile = true,
                     .filesBackup = true,
                     .fileOperation = true,
                     .pointCount = 1,
                     .lastPointDate = Processor::String(u"Jan 2, 2026")},
         .shown = {u"Restore data", u"From file", u"\"/b/private.qva\"", u"Files",
                   u"Archive created", u"Jan 2, 2026"},
         .hidden = {u"Number of increments", u"Last Archive Increment Created",
                    u"Restoration of", u"Restore to", u"Archive Description"}},
        {.name = "three points, to a folder",
         .summary = {.source = Processor::String(u"/b/private.qva"),
                     .inOrdinaryFile = true,
                     .filesBackup = true,
                     .fileOperation = true,
                     .destination = Processor::String(u"/restored"),
                     .pointCount = 3,
                     .lastPointDate = Processor::String(u"Jan 3, 2026")},
         .shown = {u"Number of increments", u">3<", u"Last Archive Increment Created",
                   u"Restore to", u"/restored"},
         .hidden = {u"Archive created", u"Restoration of"}},
        {.name = "a partition image, disks",
         .summary = {.source = Processor::String(u"disk"), .pointCount = 0},
         .shown = {u"From:", u"Image", u"Restoration of", u"Disks"},
         .hidden = {u"From file", u"Archive created", u"Number of increments"}},
        {.name = "a partition image, files",
         .summary = {.source = Processor::String(u"disk"), .fileOperation = true},
         .shown = {u"Restoration of", u">Files<"},
         .hidden = {u"Disks"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Processor::String text = DaProcessor::RestoreSummaryText(c.summary);
        // On a failure the part is printed by narrowing each 16-bit unit to a char, which is
        // readable because the parts are plain ASCII.
        for (const char16_t* part : c.shown)
            EXPECT_TRUE(Has(text, part)) << std::string(part, part + std::char_traits<char16_t>::length(part));
        for (const char16_t* part : c.hidden)
            EXPECT_FALSE(Has(text, part)) << std::string(part, part + std::char_traits<char16_t>::length(part));
    }
}

}  // namespace
