// How every tool reads its command line. `--help` prints the usage and the
// tool's description on standard output and exits 0; an unknown option, a
// missing or surplus argument or a bad value is said on standard error, with
// the tool's name, and exits 2.
#pragma once

#include <CLI/CLI.hpp>

namespace tools {

// Parses argv into the options declared on app (whose name is the tool's).
// -1: the tool goes on; otherwise the status the tool exits with.
int ParseCommandLine(CLI::App& app, int argc, char** argv);

// A path argument: anything but the empty text.
const CLI::Validator& NotEmpty();

}  // namespace tools
