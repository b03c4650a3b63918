// How every tool reads its command line. A tool declares its flags and its
// path arguments; `--help` prints the description and the usage on standard
// output and exits 0; an unknown option, a missing or surplus argument or an
// empty path is said on standard error, with the tool's name, and exits 2.
// The parsing is CLI11's, kept inside this library: its header costs more to
// compile than any tool.
#pragma once

#include <string>
#include <vector>

namespace tools {

// An option without a value ("-v,--verbose"); set to true when given.
struct tool_flag {
    const char* names;
    const char* help;
    bool* value;
};

// A path named on the command line, in order; keeps its value when left out.
struct tool_path {
    const char* name;  // as the usage shows it: "SRC"
    const char* help;
    std::string* value;
    bool required = true;
};

struct tool_usage {
    const char* name;
    const char* description;
    std::vector<tool_flag> flags = {};
    std::vector<tool_path> paths = {};
};

// -1: the tool goes on, its values filled; otherwise the status it exits with.
int ParseCommandLine(const tool_usage& usage, int argc, char** argv);

}  // namespace tools
