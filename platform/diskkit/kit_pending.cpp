/*
 * Keeps the progress entries of a counting replay and the pending operations built from them in
 * one static behind one mutex, so the two list classes hold no data and their instances share the
 * same contents. The caller takes a copy of the stored entries and passes it to Startup, which
 * gives each a readable text and a weight. SetNext then moves a cursor through the list, and
 * BeforeDuration against SumDuration tells how much of the run lies behind it.
 */
#include "platform/diskkit/kit_pending.h"

#include <mutex>

namespace diskkit {

namespace {

constexpr std::uint32_t kFileStart = 15;  // the property that starts deferred renames

struct pending_state {
    mutable std::mutex lock;
    std::vector<progress_entry> progress;
    std::vector<pending_entry> entries;
    std::size_t next = 0;  // 1 + the index of the current entry; 0 before the first
    std::uint32_t before = 0;
};

// Destroyed when the library that holds it is unloaded (or at exit), so that
// a plug-in loaded and unloaded again leaves nothing behind.
pending_state& PendingState() {
    static pending_state state;
    return state;
}

pending_entry EntryOf(const progress_entry& progress) {
    pending_entry entry;
    entry.code = progress.property;
    // An entry with no items still weighs 1, so passing it moves the progress; the text keeps the
    // real count and says 0.
    entry.duration = progress.count == 0 ? 1 : progress.count;
    const std::u16string count = [&] {
        std::u16string digits;
        for (const char c : std::to_string(progress.count))
            digits += static_cast<char16_t>(c);
        return digits;
    }();
    if (progress.property == kFileStart) {
        entry.text = u"Replace " + count + u" file(s) that were in use";
        entry.short_text = u"Replace files in use";
    } else {
        entry.text = u"Disk operation with " + count + u" step(s)";
        entry.short_text = u"Disk operation";
    }
    return entry;
}

}  // namespace

void progress_list::Store(std::uint32_t property, std::uint32_t count) {
    pending_state& s = PendingState();
    std::lock_guard<std::mutex> hold(s.lock);
    s.progress.push_back({property, count});
}

std::vector<progress_entry> progress_list::Entries() const {
    pending_state& s = PendingState();
    std::lock_guard<std::mutex> hold(s.lock);
    // The copy is made while the lock is held, so the caller can walk it while other threads store
    // more.
    return s.progress;
}

void progress_list::Clear() {
    pending_state& s = PendingState();
    std::lock_guard<std::mutex> hold(s.lock);
    s.progress.clear();
}

progress_list& Progress() {
    static progress_list instance;
    return instance;
}

void pending_list::Startup(const std::vector<progress_entry>& entries) {
    pending_state& s = PendingState();
    std::lock_guard<std::mutex> hold(s.lock);
    s.entries.clear();
    for (const progress_entry& progress : entries)
        s.entries.push_back(EntryOf(progress));
    // The cursor goes back together with the old entries, since a kept position would point into
    // the new list.
    s.next = 0;
    s.before = 0;
}

void pending_list::SetNext() {
    pending_state& s = PendingState();
    std::lock_guard<std::mutex> hold(s.lock);
    // With durations 3, 1 and 5, four calls leave before at 0, 3, 4 and 9. The fourth puts next at
    // 4, one past the last entry, and further calls change nothing, so the last duration is added
    // once.
    if (s.next != 0 && s.next <= s.entries.size())
        s.before += s.entries[s.next - 1].duration;
    if (s.next <= s.entries.size())
        ++s.next;
}

void pending_list::Rewind() {
    pending_state& s = PendingState();
    std::lock_guard<std::mutex> hold(s.lock);
    s.next = 0;
    s.before = 0;
}

std::optional<pending_entry> pending_list::Current() const {
    pending_state& s = PendingState();
    std::lock_guard<std::mutex> hold(s.lock);
    if (s.next == 0 || s.next > s.entries.size())
        return std::nullopt;
    return s.entries[s.next - 1];
}

std::vector<pending_entry> pending_list::Entries() const {
    pending_state& s = PendingState();
    std::lock_guard<std::mutex> hold(s.lock);
    return s.entries;
}

std::uint32_t pending_list::CurrentDuration() const {
    // Current takes the lock itself. Taking it here as well would deadlock, because std::mutex is
    // not recursive.
    const std::optional<pending_entry> current = Current();
    return current.has_value() ? current->duration : 0;
}

std::uint32_t pending_list::SumDuration() const {
    pending_state& s = PendingState();
    std::lock_guard<std::mutex> hold(s.lock);
    std::uint32_t sum = 0;
    for (const pending_entry& entry : s.entries)
        sum += entry.duration;
    return sum;
}

std::uint32_t pending_list::BeforeDuration() const {
    pending_state& s = PendingState();
    std::lock_guard<std::mutex> hold(s.lock);
    return s.before;
}

void pending_list::Cleanup() {
    pending_state& s = PendingState();
    std::lock_guard<std::mutex> hold(s.lock);
    // The progress entries stay; only progress_list::Clear drops those.
    s.entries.clear();
    s.next = 0;
    s.before = 0;
}

pending_list& Pending() {
    static pending_list instance;
    return instance;
}

}  // namespace diskkit
