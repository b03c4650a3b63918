/*
 * Turns an error chain into text. Both Format overrides walk the chain through Suberror() until a
 * record has code 0 and start each record with ErrorParts::TextAndCode. The full report goes on
 * through AppendRecord, which adds the fields and the place of the error. Numbers are written by
 * the formatters that ThreadNumberFormat hands out, with no new formatter made here.
 */
#include "processor/format/form_err.h"

#include <string_view>

#include "processor/convert/default_code_page.h"
#include "processor/format/file_error_text.h"
#include "processor/format/thread_formats.h"
#include "processor/utils/variant.h"

namespace Processor {

namespace {

// The cast keeps all 64 bits, and the hexadecimal format reads them back as unsigned, so a value
// with the top bit set shows its bits and no minus sign. 0x40007 gives "40007", and 0 gives "0".
String Hex(std::uint64_t value) {
    String out;
    ThreadNumberFormat(FMT_HEX).Format(out, Variant(static_cast<long long>(value)), 0);
    return out;
}

// One record: text and code, fields, and the place it was raised.
void AppendRecord(String& out, const Common::Error& error) {
    out.append(ErrorParts::TextAndCode(error));

    const char* list = error.GetFieldList();
    // A string_view must not be built from a null pointer, so a missing list becomes an empty one
    // and the loop is skipped.
    std::string_view names = list != nullptr ? list : "";
    // Takes one name per turn: "path,code" yields "path" with "code" left over, then "code" with
    // nothing left. A trailing comma adds no further field.
    while (!names.empty()) {
        const std::size_t comma = names.find(',');
        // A view into the list has no terminating 0 after the name, and Field needs one, hence the
        // copy.
        const std::string name(names.substr(0, comma));
        names = comma == std::string_view::npos ? std::string_view() : names.substr(comma + 1);
        out.append(String(u"\n    "));
        out.append(String(name.c_str()));
        out.append(String(u" = "));
        out.append(ErrorParts::Field(error, name.c_str(), true));
        if (!names.empty())
            out.append(u',');
    }

    // "\n    {0} : {1}({2})" with the line written as the default number format does.
    const Common::LineTag tag = error.GetLineTag();
    String line;
    ThreadNumberFormat(FMT_NUMBER).Format(line, Variant(static_cast<long>(tag.line)), 0);
    out.append(String(u"\n    "));
    out.append(String(tag.function));
    out.append(String(u" : "));
    out.append(String(tag.file));
    out.append(u'(').append(line).append(u')');
}

}  // namespace

namespace ErrorParts {

String Text(const Common::Error& error) {
    std::u16string own;
    error.GetText(own);
    // Records of other modules without a text stay empty, so their line starts directly with the
    // code part.
    if (own.empty() && Common::GetModuleCode(error.Code()) == 4)
        return GetFileErrorText(error);
    return String(own);
}

String TextAndCode(const Common::Error& error) {
    String out = Text(error);
    out.append(String(u" (0x")).append(Hex(error.Code())).append(u')');
    return out;
}

String Field(const Common::Error& error, const char* name, bool quoted) {
    String value;
    // The getters are tried in order, wide text, 8-bit text, number; a null from both text getters
    // makes the field a number.
    if (const char16_t* wide = error.GetWStringField(name)) {
        value = String(wide);
    } else if (const char* narrow = error.GetAStringField(name)) {
        value = FromDefaultCodePage(narrow);
    } else {
        return Hex(error.GetNumberField(name));
    }
    if (quoted && !value.empty()) {
        String quotedValue(u'"');
        quotedValue.append(value).append(u'"');
        return quotedValue;
    }
    return value;
}

}  // namespace ErrorParts

int ErrorFormat::Format(String&, const Common::Error&) {
    return 0;
}

int ErrorFormat::Format(String&, unsigned long) {
    return 0;
}

// Iterative over the chain: a chain read from outside may be long.
int ErrorFormatImpl::Format(String& out, const Common::Error& error) {
    out.clear();
    // Works on a copy that is replaced by its own suberror each turn, so the caller's error stays
    // as it was.
    Common::Error record = error;
    bool first = true;
    // The first record is written even when its code is 0, so a success value still gives a report
    // containing "(0x0)".
    while (first || record.Code() != 0) {
        if (!first)
            out.append(u'\n');
        AppendRecord(out, record);
        record = record.Suberror();
        first = false;
    }
    // Cuts the whole report at the first 0 character, later records included, so the returned
    // length matches what a reader of a 0-terminated string sees.
    const int32_t nul = out.indexOf(u'\0');
    if (nul >= 0)
        out.truncate(nul);
    return out.length();
}

std::unique_ptr<ErrorFormat> CreateErrorFormat() {
    return std::make_unique<ErrorFormatImpl>();
}

std::unique_ptr<ErrorFormat> CreateErrorPlainFormat() {
    return std::make_unique<ErrorPlainFormatImpl>();
}

String DoErrorFormat(const Common::Error& error) {
    String out;
    ErrorFormatImpl().Format(out, error);
    return out;
}

String DoErrorPlainFormat(const Common::Error& error) {
    // Starts empty, so the result for success, where Format leaves it alone, is an empty string.
    String out;
    (void)ErrorPlainFormatImpl().Format(out, error);
    return out;
}

}  // namespace Processor

int ErrorPlainFormatImpl::Format(Processor::String& out, const Common::Error& error) {
    if (error.Code() == 0)
        return 1;
    out.clear();
    for (Common::Error record = error; record.Code() != 0; record = record.Suberror()) {
        out.append(Processor::ErrorParts::TextAndCode(record));
        // Looks one record ahead so that line breaks stand only between records: three records
        // give two breaks and none at the end.
        if (record.Suberror().Code() != 0)
            out.append(u'\n');
    }
    return 0;
}
