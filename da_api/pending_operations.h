// The disk kit's list of pending operations as the engine reads it: what a
// commit of the queued disk work will carry out, one entry per operation
// that reports its steps, with a text for the user, a code and a duration
// (its weight in the progress of the whole run). A DA commit fills it before
// it runs the work, moves through it as each operation starts, and empties
// it at the end; an operation's summary lists its entries.
//
// The list is process-wide; every call holds the engine-wide property lock.
#pragma once

#include <cstdint>

#include "processor/utils/string.h"

namespace DaProcessor {

class PendingOperationList {
  public:
    // One entry, as GetFirst and GetNext give it.
    class Entry {
      public:
        // Appends the entry's line to `line` (`shortText`: its few words
        // instead) and answers the new length.
        std::int32_t GetText(Processor::String& line, bool shortText) const;
        std::uint32_t GetCode() const { return code_; }
        std::uint32_t GetDuration() const { return duration_; }

      private:
        friend class PendingOperationList;
        std::uint32_t index_ = 0;
        std::uint32_t code_ = 0;
        std::uint32_t duration_ = 0;
        Processor::String text_;
        Processor::String short_text_;
    };

    // Fills the list with the operations queued now (a counting replay of
    // the history); no entry is current. `flags` and `backup` are the kit's.
    static void Startup(unsigned flags, bool backup);
    static void Cleanup();
    // The next entry becomes current (the first when none is); the duration
    // of the one it leaves is added to the before-duration.
    static void SetNext();
    // The current entry's texts (empty) and code (0) when none is current.
    static void GetCurrentText(Processor::String& text);
    static void GetCurrentShortText(Processor::String& text);
    static std::uint32_t GetCurrentCode();
    static std::uint32_t GetCurrentDuration();
    static std::uint32_t GetSumDuration();
    static std::uint32_t GetBeforeDuration();

    // Walking the entries: false when there is none (more).
    static bool GetFirst(Entry& entry);
    static bool GetNext(Entry& entry);

  private:
    static bool Fill(Entry& entry, std::uint32_t index);
};

}  // namespace DaProcessor
