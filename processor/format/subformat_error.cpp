/*
 * Writes one aspect of an error argument, chosen by the placeholder's style: the full description,
 * the code, the line tag, the message or a named field. An argument of another kind or an unknown
 * style leaves the output untouched and returns 0.
 */
#include <string>

#include "processor/format/form_err.h"
#include "processor/format/subformats.h"
#include "processor/format/thread_formats.h"

namespace Processor {

namespace {

// "0x" and the value in upper-case hexadecimal, as "0x{0,number,hex}" writes it.
String HexWithPrefix(long long value) {
    // The value 255 becomes "0xFF".
    String digits;
    ThreadNumberFormat(FMT_HEX).Format(digits, Variant(value), 0);
    String out(u"0x");
    out.append(digits);
    return out;
}

std::string Narrow(const String& text) {
    std::string out;
    // Only the low byte of each unit survives, so a field name passes unchanged only up to U+00FF;
    // U+0416 would become the byte 0x16.
    for (int i = 0; i < text.length(); ++i)
        out.push_back(static_cast<char>(text.charAt(i) & 0xFF));
    return out;
}

}  // namespace

int SubformatError::DoIt(const Variant* argument, String& out, String* segments) {
    if (argument->GetType() != Variant::TError)
        return 0;
    const Common::Error error = argument->GetError();
    const String& style = segments[SEGMENT_STYLE];
    if (style == u"full")
        out.append(DoErrorFormat(error));
    else if (style == u"code")
        out.append(HexWithPrefix(static_cast<long>(error.Code())));
    else if (style == u"tag")
        out.append(HexWithPrefix(static_cast<long long>(error.GetLineTag().value)));
    else if (style == u"message")
        out.append(ErrorParts::Text(error));
    else if (style == u"field")
        out.append(ErrorParts::Field(error, Narrow(segments[SEGMENT_EXTRA]).c_str(), false));
    else
        return 0;
    return out.length();
}

}  // namespace Processor
