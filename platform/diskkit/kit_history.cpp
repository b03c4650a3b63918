/*
 * Keeps an in-memory list of property writes with an undo cursor, and turns that list into text
 * and back. The shared state is one lazily made object behind a mutex, so the class itself holds
 * no data and its instances see the same records. Storing cuts off whatever lies behind the cursor
 * and then appends, while undo and redo only shift the cursor. Saving copies the records under the
 * lock and formats them afterwards. Loading leaves the history untouched: it hands the parsed
 * operations to the caller, who has to write them again for them to become records.
 */
#include "platform/diskkit/kit_history.h"

#include <charconv>
#include <mutex>

namespace diskkit {

namespace {

constexpr std::string_view kHeader = "disk-ops 1";
constexpr std::size_t kBatchLimit = 16 << 20;  // bytes of a saved batch
constexpr std::size_t kTextLimit = 32 << 10;   // UTF-16 units of one text

struct history_state {
    mutable std::mutex lock;
    std::vector<history_record> records;
    // Stays between 0 and records.size(); the record at this index is the one Redo would bring
    // back.
    std::size_t applied = 0;  // records before the cursor
    // Only ever counts up: neither Clear nor a dropped redo tail gives numbers back. After storing
    // 1, 2, 3, one Undo and another Store, the list holds 1, 2, 4.
    std::uint64_t last_sequence = 0;
};

// Destroyed when the library that holds it is unloaded (or at exit), so that
// a plug-in loaded and unloaded again leaves nothing behind.
history_state& HistoryState() {
    static history_state state;
    return state;
}

// UTF-16 to UTF-8; a unit of a broken surrogate pair is written as its own
// three bytes so that every text comes back unit for unit.
void AppendUtf8(std::string& out, const char16_t* text) {
    for (; *text != 0; ++text) {
        std::uint32_t c = *text;
        // Looking at text[1] stays inside the string, since the current unit is not the
        // terminator. Example: D83D DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600, written as F0
        // 9F 98 80, while D83D on its own falls to the three-byte branch as ED A0 BD.
        if (c >= 0xD800 && c < 0xDC00 && text[1] >= 0xDC00 && text[1] < 0xE000) {
            c = 0x10000 + ((c - 0xD800) << 10) + (text[1] - 0xDC00);
            ++text;
        }
        if (c < 0x80) {
            out += static_cast<char>(c);
        } else if (c < 0x800) {
            out += static_cast<char>(0xC0 | (c >> 6));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            out += static_cast<char>(0xE0 | (c >> 12));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (c >> 18));
            out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
}

// The reverse of AppendUtf8; false for bytes it never writes.
bool DecodeUtf8(std::string_view in, std::u16string& out) {
    // Appends to `out`, so the caller passes an empty string, and a failure can leave part of the
    // text in it.
    for (std::size_t i = 0; i < in.size();) {
        const auto lead = static_cast<unsigned char>(in[i]);
        const int extra = lead < 0x80                   ? 0
                          : lead >= 0xF0 && lead < 0xF5 ? 3
                          : lead >= 0xE0                ? 2
                          : lead >= 0xC2 && lead < 0xE0 ? 1
                                                        : -1;
        // i + extra is the index of the sequence's last byte, so the loop below cannot read past
        // the end. E2 82 at the end of the input needs index 2 of 2 bytes and is refused.
        if (extra < 0 || i + extra >= in.size())
            return false;
        // The mask keeps the payload bits of the lead byte: 0x1F for one following byte, 0x0F for
        // two, 0x07 for three.
        std::uint32_t c = extra == 0 ? lead : lead & (0x3F >> extra);
        for (int k = 1; k <= extra; ++k) {
            const auto next = static_cast<unsigned char>(in[i + k]);
            if ((next & 0xC0) != 0x80)
                return false;
            c = (c << 6) | (next & 0x3F);
        }
        if (c >= 0x10000) {
            if (c > 0x10FFFF)
                return false;
            // Splits back into a surrogate pair: 0x1F600 less 0x10000 is 0xF600, whose upper bits
            // 0x3D give D83D and lower ten bits 0x200 give DE00.
            out += static_cast<char16_t>(0xD800 + ((c - 0x10000) >> 10));
            out += static_cast<char16_t>(0xDC00 + ((c - 0x10000) & 0x3FF));
        } else {
            // Values from D800 to DFFF pass on purpose, because AppendUtf8 writes unpaired
            // surrogates this way.
            out += static_cast<char16_t>(c);
        }
        i += 1 + extra;
        // Checked after each character, so a text of exactly kTextLimit units still passes and a
        // huge one stops early.
        if (out.size() > kTextLimit)
            return false;
    }
    return true;
}

// The text of a quoted field, without its quotes; false when it is not one.
bool Unquote(std::string_view field, std::string& out) {
    // The size test comes first because a single quote character would otherwise count as both the
    // opening and the closing one.
    if (field.size() < 2 || field.front() != '"' || field.back() != '"')
        return false;
    field = field.substr(1, field.size() - 2);
    for (std::size_t i = 0; i < field.size(); ++i) {
        char c = field[i];
        // Save escapes quotes inside a text, so a bare one means a damaged line.
        if (c == '"')
            return false;
        if (c == '\\') {
            if (++i == field.size())
                return false;
            switch (field[i]) {
                case '\\':
                    c = '\\';
                    break;
                case '"':
                    c = '"';
                    break;
                case 'n':
                    c = '\n';
                    break;
                default:
                    return false;
            }
        }
        out += c;
    }
    return true;
}

}  // namespace

std::uint64_t history::Store(std::uint32_t property, std::uint64_t value,
                             std::unique_ptr<char16_t[]> text) {
    history_state& s = HistoryState();
    std::lock_guard<std::mutex> hold(s.lock);
    // Cuts the redo tail here instead of calling DiscardRedo, which would lock the same
    // non-recursive mutex again.
    s.records.resize(s.applied);
    history_record record;
    record.property = property;
    record.value = value;
    if (text != nullptr) {
        // Replaces the `value` argument with the text's address. It must be read before the next
        // line moves the pointer away. Copies of the record share the text, so the address holds
        // until the last copy is gone.
        record.value = reinterpret_cast<std::uintptr_t>(text.get());
        record.text = std::shared_ptr<const char16_t[]>(std::move(text));
    }
    record.sequence = ++s.last_sequence;
    s.records.push_back(std::move(record));
    s.applied = s.records.size();
    return s.last_sequence;
}

std::vector<history_record> history::Applied() const {
    history_state& s = HistoryState();
    std::lock_guard<std::mutex> hold(s.lock);
    // A snapshot: later calls do not change it, and its shared pointers keep the texts alive even
    // after Clear.
    return {s.records.begin(), s.records.begin() + static_cast<std::ptrdiff_t>(s.applied)};
}

std::size_t history::Length() const {
    history_state& s = HistoryState();
    std::lock_guard<std::mutex> hold(s.lock);
    return s.applied;
}

void history::Clear() {
    history_state& s = HistoryState();
    std::lock_guard<std::mutex> hold(s.lock);
    s.records.clear();
    s.applied = 0;
}

void history::DiscardRedo() {
    history_state& s = HistoryState();
    std::lock_guard<std::mutex> hold(s.lock);
    s.records.resize(s.applied);
}

bool history::Undo() {
    history_state& s = HistoryState();
    std::lock_guard<std::mutex> hold(s.lock);
    if (s.applied == 0)
        return false;
    --s.applied;
    return true;
}

bool history::Redo() {
    history_state& s = HistoryState();
    std::lock_guard<std::mutex> hold(s.lock);
    if (s.applied == s.records.size())
        return false;
    ++s.applied;
    return true;
}

void history::RedoAll() {
    history_state& s = HistoryState();
    std::lock_guard<std::mutex> hold(s.lock);
    s.applied = s.records.size();
}

std::uint64_t history::LastApplied() const {
    history_state& s = HistoryState();
    std::lock_guard<std::mutex> hold(s.lock);
    // Gives the stored number, not a position, as dropped records leave gaps: with 1, 2, 4 and one
    // Undo the answer is 2.
    return s.applied == 0 ? 0 : s.records[s.applied - 1].sequence;
}

std::string history::Save(const property_names& names, bool all) const {
    std::vector<history_record> records;
    {
        // The lock covers only the copy, so the name callback below runs without it and may itself
        // use the history.
        history_state& s = HistoryState();
        std::lock_guard<std::mutex> hold(s.lock);
        const std::size_t count = all ? s.records.size() : s.applied;
        records.assign(s.records.begin(), s.records.begin() + static_cast<std::ptrdiff_t>(count));
    }
    std::string out(kHeader);
    out += '\n';
    for (const history_record& record : records) {
        const char* name = names.name_of(record.property);
        // A property without a name is written as its decimal number, which Load accepts in the
        // same place. A name must not contain a blank, since Load splits the line at the first
        // one.
        if (name == nullptr)
            out += std::to_string(record.property);
        else
            out += name;
        out += ' ';
        if (record.text == nullptr) {
            out += std::to_string(record.value);
        } else {
            std::string utf8;
            AppendUtf8(utf8, record.text.get());
            out += '"';
            // Escaping byte by byte is enough, because the bytes of multi-byte UTF-8 sequences are
            // 0x80 or above and cannot be mistaken for a quote, backslash or line feed. Escaping
            // the line feed keeps a record on one line.
            for (const char c : utf8) {
                if (c == '\\' || c == '"')
                    out += '\\';
                out += c == '\n' ? std::string("\\n") : std::string(1, c);
            }
            out += '"';
        }
        out += '\n';
    }
    return out;
}

load_result history::Load(const std::string& text, const property_names& names,
                          std::vector<saved_operation>& out) {
    out.clear();
    if (text.size() > kBatchLimit)
        return LOAD_SCRIPT_CORRUPT;
    std::string_view rest(text);
    const std::size_t header_end = rest.find('\n');
    // Without a line end, a beginning of the header counts as cut short and anything else as a
    // wrong version: "disk-o" gives LOAD_UNEXPECTED_EOF, "disk-x" gives LOAD_VERSION_ERROR.
    if (header_end == std::string_view::npos)
        return rest.empty() || rest == kHeader.substr(0, rest.size()) ? LOAD_UNEXPECTED_EOF
                                                                      : LOAD_VERSION_ERROR;
    if (rest.substr(0, header_end) != kHeader)
        return LOAD_VERSION_ERROR;
    rest.remove_prefix(header_end + 1);

    // Collected apart from `out`, so a bad line late in the batch returns none of the earlier
    // ones. A header with no lines after it loads as an empty batch.
    std::vector<saved_operation> operations;
    while (!rest.empty()) {
        const std::size_t end = rest.find('\n');
        if (end == std::string_view::npos)
            return LOAD_UNEXPECTED_EOF;  // a line cut short
        const std::string_view line = rest.substr(0, end);
        rest.remove_prefix(end + 1);

        // Only the first blank separates, so a quoted text may contain blanks. An empty line has
        // none and is refused.
        const std::size_t blank = line.find(' ');
        if (blank == std::string_view::npos || blank == 0)
            return LOAD_SCRIPT_CORRUPT;
        saved_operation operation;
        const std::string name(line.substr(0, blank));
        // The name table is asked first, the decimal form second. from_chars must consume the
        // whole field, so "12x", a sign or a number above 32 bits makes the batch corrupt.
        if (!names.property_of(name, operation.property)) {
            const auto [end_of_number, error] =
                std::from_chars(name.data(), name.data() + name.size(), operation.property);
            if (error != std::errc() || end_of_number != name.data() + name.size())
                return LOAD_SCRIPT_CORRUPT;
        }
        const std::string_view value = line.substr(blank + 1);
        if (!value.empty() && value.front() == '"') {
            std::string utf8;
            if (!Unquote(value, utf8) || !DecodeUtf8(utf8, operation.text))
                return LOAD_SCRIPT_CORRUPT;
            // The value stays 0 for a text: an address is only made when Store takes a new copy.
            operation.has_text = true;
        } else {
            const auto [end_of_number, error] =
                std::from_chars(value.data(), value.data() + value.size(), operation.value);
            if (value.empty() || error != std::errc() ||
                end_of_number != value.data() + value.size()) {
                return LOAD_SCRIPT_CORRUPT;
            }
        }
        operations.push_back(std::move(operation));
    }
    out = std::move(operations);
    return LOAD_OK;
}

history& History() {
    static history instance;
    return instance;
}

}  // namespace diskkit
