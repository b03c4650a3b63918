/*
 * Turns a program call into one line of escaped text and appends it to a log file below the
 * platform root. CommandLine passes the program name and each argument through EscapeArgument;
 * LogCommand writes the line as given and adds only the newline.
 */
#include <fcntl.h>
#include <unistd.h>

#include "platform/container/platform_root.h"
#include "platform/container/log/command_log.h"

namespace ContainerPlatform {

std::string EscapeArgument(const std::string& arg) {
    if (arg.empty()) {
        return "''";
    }
    static const char kHex[] = "0123456789abcdef";
    std::string out;
    for (const char c : arg) {
        // Taken as unsigned, since a negative char would give a wrong index into kHex below.
        const unsigned char byte = static_cast<unsigned char>(c);
        const bool safe = (byte >= 'a' && byte <= 'z') || (byte >= 'A' && byte <= 'Z') ||
                          (byte >= '0' && byte <= '9') || std::string("-_./=:,+@%").find(c) != std::string::npos;
        if (safe) {
            out += c;
        } else if (c == '\\') {
            out += "\\\\";
        } else {
            // The high and the low four bits each pick a digit: a blank (0x20) becomes \x20, so a
            // bare blank in the line is always a separator.
            out += "\\x";
            out += kHex[byte >> 4];
            out += kHex[byte & 15];
        }
    }
    return out;
}

std::string CommandLine(const std::string& program, const std::vector<std::string>& args) {
    std::string line = EscapeArgument(program);
    for (const std::string& arg : args) {
        line += ' ';
        line += EscapeArgument(arg);
    }
    return line;
}

void LogCommand(const std::string& line) {
    const std::string path = HostPath("/var/log/qx-fake.log");
    const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) {
        return;  // a root without a log folder runs unlogged
    }
    const std::string text = line + "\n";
    if (::write(fd, text.data(), text.size()) < 0) {
        // As above: the log is for the tests' eyes only.
    }
    ::close(fd);
}

}  // namespace ContainerPlatform
