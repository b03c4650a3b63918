/*
 * Expands message patterns such as "{0,number}" with the values of an argument array. Scan reads
 * the pattern once, collects the parts of a placeholder and calls itself for a nested one; at the
 * closing brace doFormat finds the argument by index and the subformat by keyword in registry_.
 * The parts and flags are local to each Scan call, so nested calls do not disturb each other,
 * while position is shared by reference and carries the progress back.
 */
#include "processor/format/form_msi.h"

#include <climits>

#include "processor/format/subformats.h"

namespace Processor {

namespace {

bool IsWhiteSpace(Char c) {
    return c == u' ' || (c >= u'\t' && c <= u'\r');
}

// Lets a keyword be written with white space around it: " number " becomes "number", and a text of
// white space alone becomes empty.
String Trimmed(const String& text) {
    int begin = 0;
    int end = text.length();
    while (begin < end && IsWhiteSpace(text.charAt(begin)))
        ++begin;
    while (end > begin && IsWhiteSpace(text.charAt(end - 1)))
        --end;
    return String(icu::UnicodeString(text, begin, end - begin));
}

bool IsSyntax(Char c) {
    return c == u'{' || c == u',' || c == u'}';
}

// Where a run of plain characters ends: at a toggle, and outside literal text
// at the pattern's syntax characters.
bool EndsRun(Char c, bool literal) {
    // Within literal text braces and commas are plain characters; only the toggle ends such a run.
    return c == kLiteralToggle || (!literal && IsSyntax(c));
}

// An unfinished placeholder as it was written (toggles and nested text as read).
void AppendUnfinished(String& out, const String* parts, int part) {
    // Puts back the brace and commas that Scan consumed, so a pattern ending in "a {0,number"
    // comes out as "a {0,number".
    out.append(parts[SEGMENT_TEXT]);
    out.append(u'{');
    for (int i = 1; i <= part; ++i) {
        if (i > 1)
            out.append(u',');
        out.append(parts[i]);
    }
}

}  // namespace

// Reads leading digits as C's atoi does, but clamps to the range of int. "12x" gives 12, and a
// text without digits gives 0.
int AtoI(const String& text) {
    int i = 0;
    const int length = text.length();
    // Narrowed units as C would see them: white space as isspace knows it.
    auto at = [&text](int index) { return static_cast<unsigned char>(text.charAt(index) & 0xFF); };
    while (i < length && (at(i) == ' ' || (at(i) >= '\t' && at(i) <= '\r')))
        ++i;
    bool negative = false;
    if (i < length && (at(i) == '+' || at(i) == '-'))
        negative = at(i++) == '-';
    long long value = 0;
    for (; i < length && at(i) >= '0' && at(i) <= '9'; ++i) {
        value = value * 10 + (at(i) - '0');
        // Holding the value at INT_MAX + 1 keeps the next multiplication far from overflow however
        // long the text is. The extra 1 lets "-2147483648" come out exactly; without a minus sign
        // it is lowered to INT_MAX below.
        if (value > static_cast<long long>(INT_MAX) + 1)
            value = static_cast<long long>(INT_MAX) + 1;
    }
    if (negative)
        value = -value;
    if (value > INT_MAX)
        value = INT_MAX;
    return static_cast<int>(value);
}

MessageFormatICU::MessageFormatICU() {
    Register(String(u"number"), std::make_unique<SubformatNumber>());
    Register(String(u"date"), std::make_unique<SubformatDate>(DFT_DATE));
    Register(String(u"time"), std::make_unique<SubformatDate>(DFT_TIME));
    Register(String(u"date_time"), std::make_unique<SubformatDate>(DFT_DATE_TIME));
    Register(String(u"choice"), std::make_unique<SubformatChoice>());
    Register(String(u"concord"), std::make_unique<SubformatConcord>());
    Register(String(u"error"), std::make_unique<SubformatError>());
    Register(String(u"size"), std::make_unique<SubformatSize>());
    Register(String(u"ellipsis"), std::make_unique<SubformatEllipsis>());
    Register(String(u"path_ellipsis"), std::make_unique<SubformatPathEllipsis>());
}

MessageFormatICU::~MessageFormatICU() = default;

void MessageFormatICU::Register(const String& keyword, std::unique_ptr<SubformatBase> subformat) {
    // Registering a keyword again replaces and destroys the earlier subformat, so the entries made
    // by the constructor can be overridden.
    registry_[keyword] = std::move(subformat);
}

SubformatBase& MessageFormatICU::DefaultSubformat() {
    // Made on first use and then kept, so the returned reference stays valid as long as this
    // object lives.
    if (default_ == nullptr)
        default_ = std::make_unique<SubformatSimple>();
    return *default_;
}

int MessageFormatICU::Format(String& out, const String& pattern, const Variant* args, int count) {
    int position = 0;
    // Scan appends, so text already in out stays and is counted in the returned length.
    Scan(pattern, position, args, count, out, 0);
    return out.length();
}

int MessageFormatICU::Format(Char* buffer, std::size_t capacity, const Char* pattern,
                             std::size_t patternLength, const Variant* args, int count) {
    String text;
    Format(text, String(pattern, static_cast<int>(patternLength)), args, count);
    return CopyToBuffer(text, buffer, capacity);
}

String& MessageFormatICU::applyFormat(const String& pattern, int& position, const Variant* args,
                                      int count, String& out) {
    // Position 0 means the whole pattern is expanded. At any other position the call ends after
    // one placeholder, with position left on its closing brace.
    return Scan(pattern, position, args, count, out, position == 0 ? 0 : 1);
}

// In "Hi {0,number}!" the text part collects "Hi ", the argument part "0" and the type part
// "number". The closing brace sends all of them to doFormat, and the remaining "!" is appended
// after the loop.
String& MessageFormatICU::Scan(const String& pattern, int& position, const Variant* args, int count,
                               String& out, int depth) {
    const bool nested = depth > 0;
    String parts[SEGMENT_COUNT];
    int part = SEGMENT_TEXT;
    bool inside = false;
    bool literal = false;

    const int length = pattern.length();
    for (; position < length; ++position) {
        const Char c = pattern.charAt(position);
        if (c == kLiteralToggle) {
            literal = !literal;
            // Outside a placeholder the toggle is dropped from the output.
            if (part != SEGMENT_TEXT)
                parts[part].append(c);  // choice and concord read the toggles themselves
            continue;
        }
        if (literal || !IsSyntax(c)) {
            // A run of plain characters goes into the part at once.
            int end = position + 1;
            while (end < length && !EndsRun(pattern.charAt(end), literal))
                ++end;
            parts[part].append(pattern, position, end - position);
            // The loop's own increment then lands on the character that ended the run.
            position = end - 1;
            continue;
        }
        switch (c) {
            case u'{':
                if (!inside) {
                    part = SEGMENT_ARGUMENT;
                    inside = true;
                } else if (depth + 1 < kMaxNesting) {
                    String inner;
                    // The inner call starts on this same opening brace and stops on its closing
                    // one. Its result becomes part of the current segment, so in "{0,{1}}" the
                    // text of argument 1 serves as the keyword.
                    Scan(pattern, position, args, count, inner, depth + 1);
                    parts[part].append(inner);
                } else {
                    parts[part].append(c);  // too deep: kept as text
                }
                break;
            case u',':
                // Only commas outside literal text get here; one that belongs to a segment's own
                // text must stand between toggles.
                if (!inside)
                    parts[part].append(c);
                else if (part < SEGMENT_EXTRA)
                    ++part;
                break;  // a comma beyond the last part is dropped
            case u'}':
                if (!inside) {
                    parts[part].append(c);
                    break;
                }
                // The count tells doFormat how far the placeholder got: "{0}" has no type part, so
                // the default subformat is used.
                doFormat(args, count, out, parts, part + 1);
                if (nested)
                    return out;  // the position stays on this "}"
                // Without this the text before this placeholder would be written again with the
                // next one.
                for (String& text : parts)
                    text.clear();
                part = SEGMENT_TEXT;
                inside = false;
                break;
        }
    }
    // The pattern ended within a placeholder, so nothing is formatted and the pieces read so far
    // are shown.
    if (inside)
        AppendUnfinished(out, parts, part);
    else
        out.append(parts[SEGMENT_TEXT]);
    return out;
}

const Variant* MessageFormatICU::GetArgument(String* segments, const Variant* args, int count) {
    // An empty or non-numeric index reads as 0 and selects the first argument, if there is one.
    const int index = AtoI(segments[SEGMENT_ARGUMENT]);
    return index >= 0 && index < count ? &args[index] : nullptr;
}

void MessageFormatICU::doFormat(const Variant* args, int count, String& out, String* segments,
                                int parts) {
    out.append(segments[SEGMENT_TEXT]);
    const Variant* argument = GetArgument(segments, args, count);
    // Only the index is shown for a missing argument: with two arguments "{5,number}" gives "{5}".
    if (argument == nullptr) {
        out.append(u'{').append(segments[SEGMENT_ARGUMENT]).append(u'}');
        return;
    }
    SubformatBase* subformat = nullptr;
    if (parts > SEGMENT_TYPE) {
        const auto found = registry_.find(Trimmed(segments[SEGMENT_TYPE]));
        if (found != registry_.end())
            subformat = found->second.get();
    }
    if (subformat == nullptr)
        subformat = &DefaultSubformat();  // also for keywords nobody registered
    // Text the subformat appended before it threw stays in out, and Scan goes on with the rest of
    // the pattern. Exceptions of other types pass through to the caller.
    try {
        subformat->DoIt(argument, out, segments);
    } catch (const Common::Error&) {
        // A subformat that meets a value it cannot convert writes nothing more.
    }
}

std::unique_ptr<MessageFormat> CreateMessageFormat() {
    return std::make_unique<MessageFormatICU>();
}

}  // namespace Processor
