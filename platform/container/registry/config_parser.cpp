/*
 * Turns assignment lines into a key/value map in one forward pass. parseFile reads the file within
 * the size limit and hands the text to parse, which works line by line: skip blanks, take the key,
 * take a quoted or bare value, then accept nothing but a comment after it. The first bad line
 * stops the pass through fail; entries stored before it stay in values_, so the map counts only
 * after a return of 0. QuoteConfigValue is the opposite direction, for code that writes such
 * files.
 */
#include "platform/container/registry/config_parser.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace QXA {
namespace {

bool IsKeyStart(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_';
}

bool IsKeyChar(char c) {
    return IsKeyStart(c) || (c >= '0' && c <= '9');
}

// '\r' counts as a blank, so files with CRLF line ends parse: the trailing '\r' is skipped after
// the value.
bool IsBlank(char c) {
    return c == ' ' || c == '\t' || c == '\r';
}

}  // namespace

QXAEnvConfigBashParser::QXAEnvConfigBashParser(std::string veid) : veid_(std::move(veid)) {}

int QXAEnvConfigBashParser::fail(std::size_t line, const char* why) {
    error_ = "line " + std::to_string(line) + ": " + why;
    return -1;
}

std::string QXAEnvConfigBashParser::get(const std::string& key) const {
    const auto found = values_.find(key);
    return found == values_.end() ? std::string() : found->second;
}

int QXAEnvConfigBashParser::parse(const std::string& text) {
    if (text.size() > kMaxFileBytes) {
        return fail(0, "file too large");
    }
    std::size_t pos = 0;
    std::size_t line = 0;
    while (pos < text.size()) {
        ++line;
        std::size_t end = text.find('\n', pos);
        if (end == std::string::npos) {
            end = text.size();
        }
        std::size_t i = pos;
        // For a last line without a line break this is size() + 1, which still ends the loop.
        const std::size_t next = end + 1;
        while (i < end && IsBlank(text[i])) {
            ++i;
        }
        if (i == end || text[i] == '#') {
            pos = next;
            continue;
        }
        // The bound keeps the match inside this line. The word is dropped, so "export A=1" stores
        // A.
        if (i + 7 <= end && text.compare(i, 7, "export ") == 0) {
            i += 7;
            while (i < end && IsBlank(text[i])) {
                ++i;
            }
        }
        const std::size_t key_start = i;
        if (i == end || !IsKeyStart(text[i])) {
            return fail(line, "expected KEY=value");
        }
        while (i < end && IsKeyChar(text[i])) {
            ++i;
        }
        if (i - key_start > kMaxKeyBytes) {
            return fail(line, "key too long");
        }
        // No blank may stand before '='. After it, "A= x" takes an empty value and then fails on
        // the x as text after the value.
        if (i == end || text[i] != '=') {
            return fail(line, "expected '=' after the key");
        }
        std::string key = text.substr(key_start, i - key_start);
        ++i;
        std::string value;
        if (i < end && text[i] == '"') {
            ++i;
            bool closed = false;
            // The scan stops at the line's end, so a quoted value cannot run on to the next line.
            while (i < end) {
                const char c = text[i];
                if (c == '"') {
                    closed = true;
                    ++i;
                    break;
                }
                // A backslash before any other character is kept as it stands: "a\tb" holds a
                // backslash and a t.
                if (c == '\\' && i + 1 < end &&
                    (text[i + 1] == '"' || text[i + 1] == '\\' || text[i + 1] == '$' ||
                     text[i + 1] == '`')) {
                    value += text[i + 1];
                    i += 2;
                } else if (c == '$') {
                    static const char kBare[] = "$VEID";
                    static const char kBraced[] = "${VEID}";
                    const std::size_t bare = sizeof(kBare) - 1, braced = sizeof(kBraced) - 1;
                    std::size_t taken = 0;
                    // With veid_ "101", "/qx/$VEID/a" gives "/qx/101/a". "$VEIDS" is refused
                    // because the S could belong to a longer name, while "${VEID}S" gives "101S".
                    if (i + braced <= end && text.compare(i, braced, kBraced) == 0) {
                        taken = braced;
                    } else if (i + bare <= end && text.compare(i, bare, kBare) == 0 &&
                               (i + bare == end || !IsKeyChar(text[i + bare]))) {
                        taken = bare;
                    }
                    if (taken == 0) {
                        return fail(line, "only $VEID may be expanded");
                    }
                    value += veid_.empty() ? text.substr(i, taken) : veid_;
                    i += taken;
                } else if (c == '`') {
                    return fail(line, "command substitution is not allowed");
                } else {
                    value += c;
                    ++i;
                }
                // Tested on each pass, so an overlong value stops near the limit instead of at the
                // closing quote.
                if (value.size() > kMaxValueBytes) {
                    return fail(line, "value too long");
                }
            }
            if (!closed) {
                return fail(line, "unterminated quote");
            }
        } else {
            // A '#' ends a bare value even without a blank before it: A=b#c stores "b".
            while (i < end && !IsBlank(text[i]) && text[i] != '#') {
                const char c = text[i];
                if (c == '$' || c == '`' || c == '"' || c == '\'' || c == '\\' || c == ';' ||
                    c == '(' || c == ')' || c == '|' || c == '&' || c == '<' || c == '>') {
                    return fail(line, "unquoted value with a special character");
                }
                value += c;
                ++i;
            }
            if (value.size() > kMaxValueBytes) {
                return fail(line, "value too long");
            }
        }
        while (i < end && IsBlank(text[i])) {
            ++i;
        }
        if (i < end && text[i] != '#') {
            return fail(line, "text after the value");
        }
        // Only a new key counts against the limit; a key already stored can still be assigned
        // again when the map is full.
        if (values_.count(key) == 0 && values_.size() >= kMaxKeys) {
            return fail(line, "too many keys");
        }
        values_[std::move(key)] = std::move(value);
        pos = next;
    }
    return 0;
}

int QXAEnvConfigBashParser::parseFile(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        error_ = path + ": " + std::strerror(errno);
        return -1;
    }
    std::string text;
    char buffer[8192];
    for (;;) {
        const ssize_t got = ::read(fd, buffer, sizeof(buffer));
        if (got < 0) {
            if (errno == EINTR) {
                continue;
            }
            error_ = path + ": " + std::strerror(errno);
            ::close(fd);
            return -1;
        }
        if (got == 0) {
            break;
        }
        // Checked before the append, so text stays within the limit however large the file is.
        if (text.size() + static_cast<std::size_t>(got) > kMaxFileBytes) {
            ::close(fd);
            error_ = path + ": file too large";
            return -1;
        }
        text.append(buffer, static_cast<std::size_t>(got));
    }
    ::close(fd);
    if (parse(text) != 0) {
        error_ = path + ": " + error_;
        return -1;
    }
    return 0;
}

// For example a$b"c becomes "a\$b\"c". A line break passes through unescaped and parse would end
// the line there, so callers must refuse such values first, as the registry's writers do.
std::string QuoteConfigValue(const std::string& value) {
    std::string out = "\"";
    for (const char c : value) {
        if (c == '"' || c == '\\' || c == '$' || c == '`') {
            out += '\\';
        }
        out += c;
    }
    out += '"';
    return out;
}

}  // namespace QXA
