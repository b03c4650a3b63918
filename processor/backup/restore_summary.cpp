/*
 * Builds the restore summary by filling one marked-up message pattern with nine positional
 * arguments. Which lines appear is decided inside the pattern: its choice forms test an argument
 * and give either a line or nothing. The function therefore only puts the fields in the order the
 * placeholders expect and adjusts the point count. Pattern and argument array must change
 * together, since nothing but position links them.
 */
#include "processor/backup/restore_summary.h"

#include "processor/format/form_msi.h"
#include "processor/utils/variant.h"

namespace DaProcessor {

// Each line: the label, ":" and a tab, the value in navy blue at an indent of
// 10, a line break; the literal parts between U+F800 toggles.
const char16_t kRestoreSummaryPattern[] =
    u"<bold>Restore data</bold><endl/><tabpoint value=30><indent value=4>"
    u"{3, choice, 0#From\uF800:\t<indent value=10>\uF800<textcolor value=\"navyblue\">{0}</textcolor>\uF800</indent><indent value=4>\uF800<endl/>|1#From file\uF800:\t<indent value=10>\uF800<textcolor value=\"navyblue\">\"{0}\"</textcolor>\uF800</indent><indent value=4>\uF800<endl/>}"
    u"Backup type\uF800:\t<indent value=10>\uF800<textcolor value=\"navyblue\">{4, choice, 0#Image|1#Files}</textcolor>\uF800</indent><indent value=4>\uF800<endl/>"
    u"{4, choice, 0#Restoration of\uF800:\t<indent value=10>\uF800<textcolor value=\"navyblue\">{5, choice, 0#Disks|1#Files}</textcolor>\uF800</indent><indent value=4>\uF800<endl/>|1#}"
    u"{6, choice, 0#|0<Restore to\uF800:\t<indent value=10>\uF800<textcolor value=\"navyblue\">{6}</textcolor>\uF800</indent><indent value=4>\uF800<endl/>}"
    u"{7, choice, 0#|0<Number of increments\uF800:\t<indent value=10>\uF800<textcolor value=\"navyblue\">{7}</textcolor>\uF800</indent><indent value=4>\uF800<endl/>}"
    u"{8, choice, 0#|0<{7, choice, 0#Archive created|0<Last Archive Increment Created}\uF800:\t<indent value=10>\uF800<endl/><textcolor value=\"navyblue\">{8}</textcolor>\uF800</indent><indent value=4>\uF800<endl/>}"
    u"{2, choice, 0#|0<Archive Description\uF800:\t<indent value=10>\uF800<endl/><textcolor value=\"navyblue\">\"{2}\"</textcolor>\uF800</indent><indent value=4>\uF800<endl/>}"
    u"</indent>";

// For an image backup the pattern adds a line saying whether disks or files are restored; for a
// file backup that line is dropped, so fileOperation has no effect on the text.
Processor::String RestoreSummaryText(const RestoreSummary& summary) {
    // Position is the placeholder number. The pattern has no {1}, but its slot must stay, or
    // description would no longer be {2}. A pointCount of 1 is passed as 0: the increments line
    // disappears and the date is labelled "Archive created". A pointCount of 3 passes unchanged,
    // giving "Number of increments" 3 and the label "Last Archive Increment Created".
    const Processor::Variant arguments[] = {
        Processor::Variant(summary.source),
        Processor::Variant(Processor::String()),
        Processor::Variant(summary.description),
        Processor::Variant(summary.inOrdinaryFile),
        Processor::Variant(summary.filesBackup),
        Processor::Variant(summary.fileOperation),
        Processor::Variant(summary.destination),
        Processor::Variant(static_cast<unsigned>(summary.pointCount == 1 ? 0 : summary.pointCount)),
        Processor::Variant(summary.lastPointDate),
    };
    return Processor::DoMessageFormat(Processor::String(kRestoreSummaryPattern), arguments,
                                      static_cast<int>(sizeof(arguments) / sizeof(arguments[0])));
}

}  // namespace DaProcessor
