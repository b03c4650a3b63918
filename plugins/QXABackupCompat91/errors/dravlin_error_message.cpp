/*
 * Turns an engine error and its chain of suberrors into a log entry, an agent error code and the
 * agent's last-error text. setDravlinErrorMessage walks the chain and lets addErrorText, addFields
 * and the tag operator append to one stream, one line per error. The outermost error's code alone
 * then decides the agent code, and with it whether a standard text or the composed one becomes the
 * last error.
 */
#include "plugins/QXABackupCompat91/errors/dravlin_error_message.h"

#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "platform/agent/error_tables.h"
#include "platform/agent/last_error.h"
#include "plugins/QXABackupCompat91/errors/bridge_log.h"
#include "plugins/QXABackupCompat91/errors/utf8_text.h"
#include "processor/format/file_error_text.h"

namespace QXA::Jqr91 {

namespace {

constexpr char kSetSignature[] =
    "int QXA::Jqr91::setDravlinErrorMessage(const char*, const Common::Error&)";
constexpr char kAddTextSignature[] =
    "void QXA::Jqr91::<unnamed>::addErrorText(std::ostream&, const Common::Error&)";
constexpr char kTranslateSignature[] =
    "int QXA::Jqr91::<unnamed>::translateDravlinErrorCode(unsigned int)";
constexpr char kTagSignature[] =
    "std::ostream& QXA::Jqr91::<unnamed>::operator<<(std::ostream&, const Common::LineTag&)";

// Engine codes the agent knows, in this order.
constexpr int kCodeRows[][2] = {
    {0x40015, 312},
    {0x40016, 307},
    {0x40004, -18},
    {0x40006, -13},
    {0, kNoAgentCode},
};

// The map is built on the first call, and C++ makes that initialisation safe between threads.
// 0x40015 gives 312, while a code without a row, such as 0x40017, gives kNoAgentCode.
int translateDravlinErrorCode(unsigned int code) {
    QXA_LOGGER(kTranslateSignature).put(4, "Calling [%s]", kTranslateSignature);
    static const std::map<unsigned, int> table = [] {
        std::map<unsigned, int> rows;
        for (const auto& row : kCodeRows)
            rows.emplace(static_cast<unsigned>(row[0]), row[1]);
        return rows;
    }();
    const auto found = table.find(code);
    return found != table.end() ? found->second : kNoAgentCode;
}

// The UTF-8 form of a UTF-16 text up to its first zero unit.
std::string Utf8UpToZero(const std::u16string& text) {
    return toUTF8(utf16UpToZero(text));
}

// Missing names print as empty text, since streaming a null char pointer is undefined.
std::ostream& operator<<(std::ostream& out, const Common::LineTag& tag) {
    QXA_LOGGER(kTagSignature).put(4, "Calling [%s]", kTagSignature);
    return out << tag.value << ',' << (tag.file != nullptr ? tag.file : "") << ':'
               << (tag.function != nullptr ? tag.function : "") << ':' << tag.line;
}

// The error's own text wins. Without one, codes whose upper 16 bits are 4, such as 0x40015, get
// the file error text; others add nothing to the line.
void addErrorText(std::ostream& out, const Common::Error& error) {
    QXA_LOGGER(kAddTextSignature).put(4, "Calling [%s]", kAddTextSignature);
    std::u16string own;
    error.GetText(own);
    std::string text;
    if (!own.empty()) {
        text = Utf8UpToZero(own);
    } else if ((error.Code() >> 16) == 4) {
        text = Utf8UpToZero(utf16FromEngine(Processor::GetFileErrorText(error)));
    }
    if (!text.empty())
        out << ", \"" << text << '"';
}

// Splits the comma-separated field list and prints each field in braces: "Path,Size" could give
// {Path="/a"}{Size=1f}. A null or empty list prints nothing.
void addFields(std::ostream& out, const Common::Error& error) {
    const char* list = error.GetFieldList();
    if (list == nullptr || *list == '\0')
        return;
    const std::string names = list;
    std::size_t begin = 0;
    for (;;) {
        const std::size_t comma = names.find(',', begin);
        const std::string name =
            names.substr(begin, comma == std::string::npos ? std::string::npos : comma - begin);
        out << '{' << name << '=';
        // The field's type is found by trying: wide string, then narrow string, and a number when
        // both are null.
        if (const char16_t* wide = error.GetWStringField(name.c_str())) {
            std::vector<char> bytes;
            unicodeToUTF8(icu::UnicodeString(wide), bytes);
            out << '"' << bytes.data() << '"';
        } else if (const char* narrow = error.GetAStringField(name.c_str())) {
            out << '"' << narrow << '"';
        } else {
            // Numbers print in hexadecimal, 31 as 1f. Going back to decimal matters because the
            // same stream prints the next error's module and code.
            out << std::hex << error.GetNumberField(name.c_str()) << std::dec;
        }
        out << '}';
        if (comma == std::string::npos)
            break;
        begin = comma + 1;
    }
}

}  // namespace

// Returns the agent's code for the outermost error, or kNoAgentCode when the table has none. A
// null message counts as empty, and the loop tests its condition last, so even an error with code
// 0 gets one line.
int setDravlinErrorMessage(const char* message, const Common::Error& error) {
    QXA_LOGGER(kSetSignature).put(4, "Calling [%s]", kSetSignature);
    std::ostringstream text;
    text << (message != nullptr ? message : "") << '\n';
    Common::Error current = error;
    do {
        const unsigned code = current.Code();
        // The code is split into halves: 0x40015 prints as Module=4 Code=21.
        text << "Dravlin Error: Module=" << (code >> 16) << " Code=" << (code & 0xffff);
        addErrorText(text, current);
        addFields(text, current);
        text << ", Tag=" << current.GetLineTag() << '\n';
        current = current.Suberror();
    } while (current.Code() != 0);
    const std::string composed = text.str();
    QXA_LOGGER(kSetSignature).put(1, "%s", composed.c_str());

    const int agent_code = translateDravlinErrorCode(error.Code());
    const char* standard = nullptr;
    if (agent_code != kNoAgentCode) {
        // QXLLibErrors is asked first, so its text wins when both tables hold the code. A code in
        // neither leaves standard null.
        if (const auto found = QXL::QXLLibErrors.find(agent_code); found != QXL::QXLLibErrors.end()) {
            standard = found->second;
        } else if (const auto other = QXL::QXLErrors.find(agent_code); other != QXL::QXLErrors.end()) {
            standard = other->second;
        }
    }
    // A standard text replaces the composed one here, so the caller's message and the chain are
    // then found in the log entry above. Passing the text as an argument keeps a percent sign in
    // it from being read as a format.
    QXL::setErrorMessage("%s", standard != nullptr ? standard : composed.c_str());
    return agent_code;
}

}  // namespace QXA::Jqr91
