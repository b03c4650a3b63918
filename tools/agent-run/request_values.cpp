/*
 * Turns one TAG=VALUE text into a node of a message tree. The part before the first "=" is walked
 * step by step with a cursor, adding nodes where needed, and the part after it is then stored at
 * the node reached, in the type its prefix or its look asks for.
 */
#include "request_values.h"

#include <cerrno>
#include <climits>
#include <cstdlib>

namespace agent_run {

namespace {

bool ParseNumber(const std::string& text, long long& out) {
    // strtoll would take an empty text for 0 without an error, and an empty tag or number must be
    // refused.
    if (text.empty())
        return false;
    errno = 0;
    char* end = nullptr;
    out = std::strtoll(text.c_str(), &end, 10);
    return errno == 0 && *end == '\0';
}

// Two digits make one byte: 0aff gives 0x0a and 0xff, while 4g is refused because strtol stops at
// the g.
bool ParseHex(const std::string& text, std::string& out) {
    if (text.size() % 2 != 0)
        return false;
    out.clear();
    for (std::size_t i = 0; i < text.size(); i += 2) {
        char* end = nullptr;
        const std::string pair = text.substr(i, 2);
        const long byte = std::strtol(pair.c_str(), &end, 16);
        if (*end != '\0')
            return false;
        out.push_back(static_cast<char>(byte));
    }
    return true;
}

}  // namespace

// The path is built before the value is checked, so a false return can leave new nodes in the
// tree.
bool AddValue(QXL::QXLMessageTree& tree, const std::string& text, std::string& why) {
    const std::size_t equals = text.find('=');
    if (equals == std::string::npos) {
        why = "not TAG=VALUE: " + text;
        return false;
    }
    const std::string path = text.substr(0, equals);
    const std::string value = text.substr(equals + 1);
    QXL::QXLTreeIterator cursor = tree.getIterator();
    std::size_t start = 0;
    // The <= lets an empty last step through to the check below, so "1307." and an empty path are
    // refused.
    while (start <= path.size()) {
        std::size_t end = path.find('.', start);
        if (end == std::string::npos)
            end = path.size();
        std::string step = path.substr(start, end - start);
        const bool add = !step.empty() && step.front() == '+';
        if (add)
            step.erase(0, 1);
        long long tag = 0;
        if (!ParseNumber(step, tag) || tag <= 0 || tag > INT_MAX) {
            why = "not a tag path: " + path;
            return false;
        }
        const int key = static_cast<int>(tag);
        // Later steps go on from this cursor, so the node entered or added becomes the parent of
        // the next one.
        if (add || cursor.enterChild(key) != 0)
            cursor.addChild(key);
        start = end + 1;
    }
    // Any single character before a colon is read as a prefix: 1:30 is refused as an unknown form
    // and must be written s:1:30, while 12:30 is a plain text.
    const std::string kind = value.size() >= 2 && value[1] == ':' ? value.substr(0, 1) : "";
    const std::string content = kind.empty() ? value : value.substr(2);
    long long number = 0;
    std::string bytes;
    // Without a prefix, 5 becomes an int32, but 3000000000 is above INT_MAX and falls through to
    // text; l: keeps it a number.
    if (kind == "i" || (kind.empty() && ParseNumber(content, number) && number >= INT_MIN &&
                        number <= INT_MAX)) {
        if (!ParseNumber(content, number) || number < INT_MIN || number > INT_MAX) {
            why = "not an int32: " + content;
            return false;
        }
        return cursor.putValue(static_cast<int>(number), 0) == 0;
    }
    if (kind == "l") {
        if (!ParseNumber(content, number)) {
            why = "not an int64: " + content;
            return false;
        }
        return cursor.putValue(number, 0) == 0;
    }
    if (kind == "o") {
        if (content != "true" && content != "false") {
            why = "not true or false: " + content;
            return false;
        }
        return cursor.putValue(content == "true", 0) == 0;
    }
    if (kind == "x") {
        if (!ParseHex(content, bytes)) {
            why = "not hexadecimal bytes: " + content;
            return false;
        }
        return cursor.putValueBase64(bytes, 0) == 0;
    }
    if (kind == "n")
        return true;
    if (kind == "s" || kind.empty())
        return cursor.putValue(content, 0) == 0;
    why = "unknown value form: " + value;
    return false;
}

}  // namespace agent_run
