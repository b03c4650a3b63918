/*
 * Writes numbers, dates and sizes for placeholders, with the style part choosing the format.
 * Numbers and dates are first built in a separate text, so that an empty result can be reported as
 * 0 without touching the message. Sizes are appended directly.
 */
#include "icu_supp/str2num.h"
#include "processor/format/subformats.h"
#include "processor/format/thread_formats.h"

namespace Processor {

namespace {

// The result is the length of the whole message, not of the added part: "12" appended to "ab"
// gives 4.
int AppendIfAny(String& out, const String& text) {
    if (text.empty())
        return 0;
    out.append(text);
    return out.length();
}

}  // namespace

int SubformatNumber::DoIt(const Variant* argument, String& out, String* segments) {
    const String& style = segments[SEGMENT_STYLE];
    String text;
    // This style takes its pattern from the placeholder's extra part, so a format is made for each
    // call instead of using a shared one.
    if (style == u"integer") {
        CreateNumberFormat(segments[SEGMENT_EXTRA])->Format(text, *argument, 0);
    } else {
        // The thread's own formats, shared by all its formatters: ICU formats
        // must not be used by two threads at once.
        const fmt_type kind = style == u"hex"      ? FMT_HEX
                              : style == u"simple" ? FMT_SIMPLE
                                                   : FMT_NUMBER;
        ThreadNumberFormat(kind).Format(text, *argument, 0);
    }
    return AppendIfAny(out, text);
}

int SubformatDate::DoIt(const Variant* argument, String& out, String* segments) {
    const String& name = segments[SEGMENT_STYLE];
    const int style = name == u"full"     ? DP_FULL
                      : name == u"long"   ? DP_LONG
                      : name == u"medium" ? DP_MEDIUM
                                          : DP_SHORT;
    // The kept format fits one style only. Repeating a style reuses it, while placeholders that
    // alternate between styles rebuild it each time.
    if (style != style_)
        format_.reset();
    if (format_ == nullptr) {
        const auto pattern = static_cast<DatePattern>(style);
        format_ = kind_ == DFT_DATE   ? CreateDateFormat(pattern)
                  : kind_ == DFT_TIME ? CreateTimeFormat(pattern)
                                      : CreateDateTimeFormat(pattern);
        style_ = style;
    }
    String text;
    switch (argument->GetType()) {
        case Variant::TDate:
            format_->Format(text, argument->GetDate());
            break;
        case Variant::TDouble:
            format_->Format(text, Date(argument->GetDouble()));
            break;
        case Variant::TLong64:
            format_->Format(text, Date(static_cast<double>(argument->GetLong64())));
            break;
        case Variant::TLong:
            // Only this kind passes its bare value to Format; doubles and 64-bit integers are
            // wrapped in a Date first, so the argument's type decides how the number is read.
            format_->Format(text, argument->GetLong());  // seconds
            break;
        case Variant::TString:
            // A string counts as already formatted and ignores the style.
            text = argument->GetString();
            break;
        // Other kinds leave the text empty, so nothing is appended and the result is 0.
        default:
            break;
    }
    return AppendIfAny(out, text);
}

int SubformatSize::DoIt(const Variant* argument, String& out, String* segments) {
    const double size = argument->ToDouble();
    const String& name = segments[SEGMENT_STYLE];
    // Unit names match exactly, case included: "kb" falls through to DSU__SIZE, as a missing style
    // does.
    const disk_size_unit unit = name == u"bytes" ? DSU_BYTES
                                : name == u"KB"  ? DSU_KB
                                : name == u"MB"  ? DSU_MB
                                : name == u"GB"  ? DSU_GB
                                : name == u"TB"  ? DSU_TB
                                                 : DSU__SIZE;
    out.append(DiskSize2Str(size, unit, -1));
    return out.length();
}

}  // namespace Processor
