/*
 * Formats an event as a prefixed line of text and writes it to stdout or stderr. One template
 * serves both character widths, so 8-bit and UTF-16 lines are laid out alike. For output, UTF-16
 * text is first converted to the default charset and then handed to the 8-bit EventToDebug, which
 * does the formatting and writing.
 */
#include "common/event_line.h"

#include <unicode/ucnv.h>

#include <cstdio>
#include <memory>

#include "common/line_tag.h"

namespace Common {

namespace {

// Writes ten characters, such as "E0012ABCD:" for an error whose composed code is 0x0012ABCD.
// Shift 28 takes the top digit first and leading zeros stay, so the text starts at a fixed column.
template <class Char>
void AppendPrefix(std::basic_string<Char>& out, EventLevel level, unsigned module, unsigned code) {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    out.push_back(static_cast<Char>(GetEventString(level)[0]));
    const unsigned composed = CreateMessageCode(module, code);
    for (int shift = 28; shift >= 0; shift -= 4) {
        out.push_back(static_cast<Char>(kDigits[(composed >> shift) & 0xF]));
    }
    out.push_back(static_cast<Char>(':'));
}

// A "<" inside a tag is written and ends the tag, so "a<<b" gives "a<b" while "a<i>b" gives "ab".
// A tag that is never closed drops the rest of the text except its newlines.
template <class Char>
void AppendWithoutMarkup(std::basic_string<Char>& out, const Char* text, bool lineMode) {
    bool insideTag = false;
    for (; *text != 0; ++text) {
        const Char c = *text;
        if (c == '<') {
            if (insideTag) {
                out.push_back(c);  // "<<" is a literal "<"
            }
            insideTag = !insideTag;
        } else if (c == '>') {
            if (insideTag) {
                insideTag = false;
            } else {
                out.push_back(c);
            }
        } else if (c == '\n') {
            out.push_back(lineMode ? c : static_cast<Char>(' '));
        } else if (!insideTag) {
            out.push_back(c);
        }
    }
}

// Appends to out without clearing it, so the returned size includes what was there before. A null
// text still gives the prefix.
template <class Char>
std::size_t Prepare(std::basic_string<Char>& out, EventLevel level, unsigned module, unsigned code,
                    const Char* text, bool lineMode, bool removeMarkup) {
    AppendPrefix(out, level, module, code);
    if (text != nullptr) {
        if (removeMarkup) {
            AppendWithoutMarkup(out, text, lineMode);
        } else {
            out.append(text);
        }
    }
    if (lineMode) {
        out.push_back(static_cast<Char>('\n'));
    }
    return out.size();
}

struct ConverterCloser {
    void operator()(UConverter* converter) const { ucnv_close(converter); }
};

}  // namespace

const char* GetEventString(EventLevel level) noexcept {
    switch (level) {
        case EventDebug:
            return "D";
        case EventInformation:
            return "I";
        case EventWarning:
            return "W";
        case EventError:
        case EventCritical:
            return "E";
        // An unlisted level must still give one character, because AppendPrefix reads index 0.
        default:
            return "?";
    }
}

std::size_t PrepareMessageText(std::string& out, EventLevel level, unsigned module, unsigned code,
                               const char* text, bool lineMode, bool removeMarkup) {
    return Prepare(out, level, module, code, text, lineMode, removeMarkup);
}

std::size_t PrepareMessageText(std::u16string& out, EventLevel level, unsigned module,
                               unsigned code, const char16_t* text, bool lineMode,
                               bool removeMarkup) {
    return Prepare(out, level, module, code, text, lineMode, removeMarkup);
}

void EventToDebug(EventLevel level, unsigned module, unsigned code, const char* text) {
    std::string line;
    PrepareMessageText(line, level, module, code, text, true, true);
    // This depends on the numeric order of the EventLevel values.
    FILE* stream = level <= EventInformation ? stdout : stderr;
    // One locked write and a flush, so that lines of other threads cannot come
    // in between.
    flockfile(stream);
    fwrite_unlocked(line.data(), 1, line.size(), stream);
    fflush_unlocked(stream);
    funlockfile(stream);
}

// A null or empty text writes nothing here, while the 8-bit overload still writes the prefix.
void EventToDebug(EventLevel level, unsigned module, unsigned code, const char16_t* text) {
    if (text == nullptr || *text == 0) {
        return;
    }
    std::size_t units = 1;  // the terminator
    while (text[units - 1] != 0) {
        ++units;
    }
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<UConverter, ConverterCloser> converter(ucnv_open(nullptr, &status));
    if (U_FAILURE(status)) {
        return;
    }
    // Three bytes per unit are enough for UTF-8, where a surrogate pair takes 4 bytes for 2 units;
    // "ab" counts 3 units and gets 9 bytes.
    const std::size_t capacity = units * 3;
    std::unique_ptr<char[]> narrow(new char[capacity]);
    ucnv_fromUChars(converter.get(), narrow.get(), static_cast<int32_t>(capacity), text, -1,
                    &status);
    // A text that did not fit is cut at the end of the buffer.
    narrow[capacity - 1] = '\0';
    // Overflow is the one failure let through, since the buffer then holds the start of the text.
    if (status != U_BUFFER_OVERFLOW_ERROR && U_FAILURE(status)) {
        return;
    }
    EventToDebug(level, module, code, narrow.get());
}

}  // namespace Common
