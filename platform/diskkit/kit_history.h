// Stand-in for the disk kit's history of operations: the property writes that
// the engine recorded, in order, each with a sequence number from one
// process-wide counter. A commit replays them; a discard drops them.
//
// Undo moves a cursor back over the records without dropping them; the
// records behind the cursor can be redone until something new is stored,
// which drops them first (DiscardRedo).
//
// A record's value is a number, or for a record that carries a text (a file
// name of a deferred file operation) the address of the record's own copy of
// that text; the record owns the text and frees it when it goes.
//
// Saved batches: one record per line, "<name> <number>" or "<name> "<text>""
// (the text in UTF-8 with \\, \" and \n escaped), after the header line
// "disk-ops 1". Property names come from the caller, who owns the table of
// them.
//
// Thread-safe: every call takes the history's own lock.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace diskkit {

struct history_record {
    std::uint32_t property = 0;
    std::uint64_t value = 0;     // the text's address when text is set
    std::uint64_t sequence = 0;  // 1, 2, ... for the whole process
    std::shared_ptr<const char16_t[]> text;
};

// What a saved line holds before its property has been written again.
struct saved_operation {
    std::uint32_t property = 0;
    std::uint64_t value = 0;
    bool has_text = false;
    std::u16string text;
};

// The caller's table of property names.
struct property_names {
    // The name of a property; null when it has none.
    const char* (*name_of)(std::uint32_t property);
    // The property of a name; false when there is none.
    bool (*property_of)(const std::string& name, std::uint32_t& property);
};

// Load errors; the values are those the engine's texts explain.
enum load_result : int {
    LOAD_OK = 0,
    LOAD_VERSION_ERROR = 5,
    LOAD_UNEXPECTED_EOF = 8,
    LOAD_SCRIPT_CORRUPT = 10,
};

class history {
  public:
    // Appends a record (dropping what could still be redone) and answers its
    // sequence number. A text, when given, is owned by the record from now on.
    std::uint64_t Store(std::uint32_t property, std::uint64_t value,
                        std::unique_ptr<char16_t[]> text = nullptr);
    // The records that a commit carries out (those not undone), in order.
    std::vector<history_record> Applied() const;
    // Number of records not undone.
    std::size_t Length() const;
    bool Empty() const { return Length() == 0; }
    // Drops every record.
    void Clear();
    // Drops the undone records.
    void DiscardRedo();
    // Moves the cursor back over one record / forward over one; false when
    // there is none to move over.
    bool Undo();
    bool Redo();
    void RedoAll();
    // The sequence number of the last record not undone; 0 when none.
    std::uint64_t LastApplied() const;

    // The applied records as a saved batch; with `all` the undone ones too.
    std::string Save(const property_names& names, bool all = false) const;
    // Reads a saved batch; on failure `out` is left empty.
    static load_result Load(const std::string& text, const property_names& names,
                            std::vector<saved_operation>& out);
};

// The process-wide history.
history& History();

}  // namespace diskkit
