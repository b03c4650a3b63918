// The platform's call log: every program call and every snapshot-library call
// of the stand-in is one line of ROOT/var/log/qx-fake.log, so that a test can
// read back exactly what the container node asked of the platform, in order.
#pragma once

#include <string>
#include <vector>

namespace ContainerPlatform {

// One argument as the log shows it: letters, digits and -_./=:,+@% stay, a
// backslash is \\, every other byte \xHH, so that arguments never run
// together; an empty one is ''.
std::string EscapeArgument(const std::string& arg);
// The name and its arguments, escaped, joined by blanks.
std::string CommandLine(const std::string& program, const std::vector<std::string>& args);
// Appends line (one write, so that lines of callers running at once never
// mix). A root without a log folder runs unlogged.
void LogCommand(const std::string& line);

}  // namespace ContainerPlatform
