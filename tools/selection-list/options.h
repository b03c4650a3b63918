// The command line of selection-list:
//
//   selection-list ROOT [--include P]... [--exclude P]... [--mask M]...
//
// `--help` prints the usage on standard output and exits 0; an unknown
// option, a missing or surplus argument or an empty ROOT is said on standard
// error and exits 2. The parsing is CLI11's, kept in options.cpp: its header
// costs more to compile than the tool.
#pragma once

#include <string>
#include <vector>

namespace selection_list {

struct options {
    std::string root;
    std::vector<std::string> include;  // paths inside root
    std::vector<std::string> exclude;  // paths inside root
    std::vector<std::string> masks;    // names of the files taken below a selected directory
};

// -1: the tool goes on with out filled; otherwise the status it exits with.
int ParseCommandLine(int argc, char** argv, options& out);

}  // namespace selection_list
