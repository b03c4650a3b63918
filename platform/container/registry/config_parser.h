// Reader of the platform's configuration files: the one file per container in
// the registry and the node's settings file. Their lines are shell
// assignments, KEY="value", but they are never handed to a shell: a file may
// come from a container's backup or be edited by hand, and nothing in it may
// run. The reader knows just what the files hold:
//   - blank lines and lines whose first non-blank character is '#';
//   - KEY="value" (inside the quotes \" \\ \$ and \` stand for the character,
//     $VEID and ${VEID} for the container number) and KEY=value without
//     quotes, blanks or '$';
//   - KEY is a letter or '_' followed by letters, digits and '_'.
// Everything else is an error that names the line. Lengths are bounded so
// that a hostile file costs little: see the limits below.
#pragma once

#include <cstddef>
#include <map>
#include <string>

namespace QXA {

class QXAEnvConfigBashParser {
public:
    static constexpr std::size_t kMaxFileBytes = 256 * 1024;
    static constexpr std::size_t kMaxKeyBytes = 64;
    static constexpr std::size_t kMaxValueBytes = 4096;
    static constexpr std::size_t kMaxKeys = 512;

    // veid: the text that $VEID stands for (empty in the node's settings,
    // where a $VEID is kept as it stands).
    explicit QXAEnvConfigBashParser(std::string veid = std::string());

    // Parses text; the last assignment of a key wins. Returns 0, or -1 with
    // error() saying which line is wrong and why.
    [[nodiscard]] int parse(const std::string& text);
    // Reads and parses a file (at most kMaxFileBytes). Returns 0, -1 as
    // parse, or -1 with errno's text when the file cannot be read.
    [[nodiscard]] int parseFile(const std::string& path);

    const std::map<std::string, std::string>& values() const { return values_; }
    // The value of key, "" when absent.
    std::string get(const std::string& key) const;
    const std::string& error() const { return error_; }

private:
    int fail(std::size_t line, const char* why);

    std::string veid_;
    std::map<std::string, std::string> values_;
    std::string error_;
};

// The text of a value as a configuration file holds it: in double quotes,
// with the characters the reader unescapes escaped ($ included, so a value
// never expands when read back).
std::string QuoteConfigValue(const std::string& value);

}  // namespace QXA
