// Stand-in for the disk kit's view of its queued work: the progress entries
// that a counting replay of the history records, and the list of pending
// operations built from them, which a commit walks to report how far the
// run has come.
//
// A counting replay goes through the recorded operations without carrying
// them out; each operation that will report its own steps when it is
// committed leaves one progress entry with the number of its items (the
// deferred file renames: one entry for `file_start` with the number of
// renames). The pending-operation list turns each entry into a line the user
// can read, a code (the property that starts the operation) and a duration,
// its weight in the progress of the whole run (its number of items, at
// least 1).
//
// Thread-safe: every call takes the list's own lock. A run fills the list,
// walks it and empties it again; the engine keeps one run at a time on it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace diskkit {

struct progress_entry {
    std::uint32_t property = 0;
    std::uint32_t count = 0;
};

class progress_list {
  public:
    void Store(std::uint32_t property, std::uint32_t count);
    std::vector<progress_entry> Entries() const;
    void Clear();
};

// The process-wide progress entries.
progress_list& Progress();

struct pending_entry {
    std::uint32_t code = 0;      // the property that starts the operation
    std::uint32_t duration = 0;  // at least 1
    std::u16string text;         // a line for a summary
    std::u16string short_text;   // a few words for an event
};

class pending_list {
  public:
    // Fills the list from progress entries; no entry is current.
    void Startup(const std::vector<progress_entry>& entries);
    // Makes the next entry current (the first when none is) and adds the
    // duration of the entry it leaves to the before-duration.
    void SetNext();
    // No entry is current again, and the before-duration is 0.
    void Rewind();
    // The current entry; none before the first SetNext and past the end.
    std::optional<pending_entry> Current() const;
    std::vector<pending_entry> Entries() const;
    std::uint32_t CurrentDuration() const;
    std::uint32_t SumDuration() const;
    std::uint32_t BeforeDuration() const;
    void Cleanup();
};

// The process-wide pending-operation list.
pending_list& Pending();

}  // namespace diskkit
