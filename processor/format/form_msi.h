// Message patterns: every user-visible text of the engine is a UTF-16 pattern
// with numbered placeholders, filled from an array of variants.
//
//   "Copy {0} of {1}"                       arguments 0 and 1, default form
//   "{0,number,hex}"  "{1,size,KB}"         argument, subformat keyword, style
//   "{0,choice,0#no entries|1#one entry|1<{0} entries}"   nested placeholders
//
// Within a placeholder, commas separate at most five parts (text before it,
// argument number, keyword, style, extra); further commas are dropped. The
// character U+F800 toggles literal text: what stands between two toggles is
// taken as it is ("{", "}" and "," included). A placeholder whose argument
// number is outside the arguments stays in the text as "{n}". Formatting never
// fails and never throws.
#pragma once

#include <cstddef>
#include <map>
#include <memory>

#include "processor/utils/string.h"
#include "processor/utils/variant.h"

namespace Processor {

// Indexes of the parts of one placeholder.
enum {
    SEGMENT_TEXT = 0,      // literal text since the previous placeholder
    SEGMENT_ARGUMENT = 1,  // the argument number as written
    SEGMENT_TYPE = 2,      // the subformat keyword
    SEGMENT_STYLE = 3,     // style, or the alternatives of a choice
    SEGMENT_EXTRA = 4,     // extra text (number pattern, field name)
    SEGMENT_COUNT = 5,
};

inline constexpr Char kLiteralToggle = u'\uF800';

// Turns one argument into the text of one placeholder.
class SubformatBase {
  public:
    SubformatBase() = default;
    SubformatBase(const SubformatBase&) = delete;
    SubformatBase& operator=(const SubformatBase&) = delete;
    virtual ~SubformatBase() = default;

    // Appends the argument's text to `out` (which holds the whole message so
    // far) and returns the new length of `out`, or 0 when it wrote nothing.
    // `segments` are the placeholder's SEGMENT_COUNT parts.
    virtual int DoIt(const Variant* argument, String& out, String* segments) = 0;
};

class MessageFormat {
  public:
    MessageFormat() = default;
    MessageFormat(const MessageFormat&) = delete;
    MessageFormat& operator=(const MessageFormat&) = delete;
    virtual ~MessageFormat() = default;

    // Formats into a fresh text and copies it into `buffer` only when it fits
    // in `capacity` units (with a terminating 0 when there is room); returns
    // the full length in every case.
    virtual int Format(Char* buffer, std::size_t capacity, const Char* pattern,
                       std::size_t patternLength, const Variant* args, int count) = 0;
    // Appends the formatted pattern to `out`; returns the length of `out`.
    virtual int Format(String& out, const String& pattern, const Variant* args, int count) = 0;

    template <class... Values>
    int DoFormat(String& out, const String& pattern, const Values&... values) {
        const Variant args[] = {Variant(values)...};
        return Format(out, pattern, args, static_cast<int>(sizeof...(Values)));
    }
};

class MessageFormatICU : public MessageFormat {
  public:
    // Placeholders nested deeper than this are kept as text, so that no
    // pattern can exhaust the stack.
    static constexpr int kMaxNesting = 32;

    // Registers the subformats "number", "date", "time", "date_time",
    // "choice", "concord", "error", "size", "ellipsis" and "path_ellipsis".
    MessageFormatICU();
    ~MessageFormatICU() override;

    int Format(Char* buffer, std::size_t capacity, const Char* pattern, std::size_t patternLength,
               const Variant* args, int count) override;
    int Format(String& out, const String& pattern, const Variant* args, int count) override;

    // Keywords match exactly; a subformat registered before under the same
    // keyword is destroyed.
    void Register(const String& keyword, std::unique_ptr<SubformatBase> subformat);

    // Scans the pattern from `position` (0: the whole pattern) and appends to
    // `out`; a scan that starts at a "{" inside a placeholder formats that one
    // placeholder and stops on its "}".
    String& applyFormat(const String& pattern, int& position, const Variant* args, int count,
                        String& out);
    // Evaluates one closed placeholder made of segments[0 .. parts-1].
    void doFormat(const Variant* args, int count, String& out, String* segments, int parts);
    // The argument that segments[SEGMENT_ARGUMENT] names, or null.
    const Variant* GetArgument(String* segments, const Variant* args, int count);

  private:
    String& Scan(const String& pattern, int& position, const Variant* args, int count, String& out,
                 int depth);
    SubformatBase& DefaultSubformat();

    std::map<String, std::unique_ptr<SubformatBase>> registry_;
    std::unique_ptr<SubformatBase> default_;  // made on first use
};

// A new formatter with its subformats registered.
std::unique_ptr<MessageFormat> CreateMessageFormat();

// The pattern formatted with `count` arguments, in a new string. Usable from
// any thread; each thread keeps a formatter of its own for these calls.
String DoMessageFormat(const String& pattern, const Variant* args, int count);
String DoMessageFormat(const String& pattern, const Variant& arg0);
String DoMessageFormat(const String& pattern, const Variant& arg0, const Variant& arg1);
String DoMessageFormat(const String& pattern, const Variant& arg0, const Variant& arg1,
                       const Variant& arg2);

// C's atoi over a text narrowed to invariant characters: leading white space,
// an optional sign, digits; no digits give 0. Saturates instead of overflowing.
int AtoI(const String& text);

}  // namespace Processor
