/*
 * Gives the engine access to the kit's process-wide pending list. Startup fills the list from a
 * counting replay, SetNext moves the current entry that the GetCurrent calls read, and Cleanup
 * ends the run. GetFirst and GetNext walk the same entries separately, keeping their position in
 * the caller's Entry, so a walk does not disturb the current entry.
 */
#include "da_api/pending_operations.h"

#include "da_api/da_property.h"
#include "da_api/kit_control.h"
#include "platform/diskkit/kit_pending.h"

namespace DaProcessor {

namespace {

Processor::String Text(const std::u16string& text) {
    return Processor::String(std::u16string_view(text));
}

}  // namespace

std::int32_t PendingOperationList::Entry::GetText(Processor::String& line, bool shortText) const {
    line.append(shortText ? short_text_ : text_);
    return line.length();
}

void PendingOperationList::Startup(unsigned, bool) {
    // DaProgress takes this lock again on the same thread, so the lock has to be re-entrant.
    // Holding it here keeps other property calls from coming between the count and the fill.
    const PropertyLock lock;
    DaProgress();
    // Must follow DaProgress, which replaces the progress entries read here.
    diskkit::Pending().Startup(diskkit::Progress().Entries());
}

void PendingOperationList::Cleanup() {
    const PropertyLock lock;
    diskkit::Pending().Cleanup();
}

void PendingOperationList::SetNext() {
    const PropertyLock lock;
    diskkit::Pending().SetNext();
}

void PendingOperationList::GetCurrentText(Processor::String& text) {
    const PropertyLock lock;
    const auto current = diskkit::Pending().Current();
    text = current.has_value() ? Text(current->text) : Processor::String();
}

void PendingOperationList::GetCurrentShortText(Processor::String& text) {
    const PropertyLock lock;
    const auto current = diskkit::Pending().Current();
    text = current.has_value() ? Text(current->short_text) : Processor::String();
}

std::uint32_t PendingOperationList::GetCurrentCode() {
    const PropertyLock lock;
    const auto current = diskkit::Pending().Current();
    return current.has_value() ? current->code : 0;
}

std::uint32_t PendingOperationList::GetCurrentDuration() {
    const PropertyLock lock;
    return diskkit::Pending().CurrentDuration();
}

std::uint32_t PendingOperationList::GetSumDuration() {
    const PropertyLock lock;
    return diskkit::Pending().SumDuration();
}

std::uint32_t PendingOperationList::GetBeforeDuration() {
    const PropertyLock lock;
    return diskkit::Pending().BeforeDuration();
}

// Expects the caller to hold the property lock. With three entries, GetNext from index 2 asks for
// 3 and gets false; the entry is left untouched and still holds the last values.
bool PendingOperationList::Fill(Entry& entry, std::uint32_t index) {
    const std::vector<diskkit::pending_entry> entries = diskkit::Pending().Entries();
    if (index >= entries.size())
        return false;
    entry.index_ = index;
    entry.code_ = entries[index].code;
    entry.duration_ = entries[index].duration;
    entry.text_ = Text(entries[index].text);
    entry.short_text_ = Text(entries[index].short_text);
    return true;
}

bool PendingOperationList::GetFirst(Entry& entry) {
    const PropertyLock lock;
    return Fill(entry, 0);
}

bool PendingOperationList::GetNext(Entry& entry) {
    const PropertyLock lock;
    // A default Entry has index 0, so without GetFirst a walk would begin at the second entry.
    return Fill(entry, entry.index_ + 1);
}

}  // namespace DaProcessor
