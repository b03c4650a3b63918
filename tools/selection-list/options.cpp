/*
 * Turns the command line into an options value through CLI11, and turns each way parsing can end
 * into one int: a status to exit with, or -1 to go on.
 */
#include "tools/selection-list/options.h"

#include <CLI/CLI.hpp>

#include <iostream>

namespace selection_list {

namespace {

constexpr int kUsageError = 2;

const CLI::Validator& NotEmpty() {
    // CLI11 reads an empty result as accepted and other text as the reason for refusal.
    static const CLI::Validator validator(
        [](const std::string& value) { return value.empty() ? std::string("empty path") : ""; },
        "PATH");
    return validator;
}

}  // namespace

int ParseCommandLine(int argc, char** argv, options& out) {
    CLI::App app(
        "Prints the paths a selection of ROOT yields to a walk, one a line, as a file backup "
        "would meet them. Bytes of names that are not printable UTF-8, and the backslash, are "
        "written as \\xHH and \\\\.",
        "selection-list");
    app.add_option("ROOT", out.root, "the directory the paths are inside")
        ->required()
        ->check(NotEmpty());
    // One value for each --include; otherwise a list option would also swallow the words after it,
    // as ROOT in "--include a ROOT".
    app.add_option("--include", out.include,
                   "a path inside ROOT to select (repeatable; none: the whole of ROOT)")
        ->allow_extra_args(false);
    app.add_option("--exclude", out.exclude, "a path inside ROOT to leave out (repeatable)")
        ->allow_extra_args(false);
    app.add_option("--mask", out.masks,
                   "a file name pattern (fnmatch); below selected directories only files that "
                   "match one are taken (repeatable)")
        ->allow_extra_args(false);
    app.failure_message([](const CLI::App* failed, const CLI::Error& error) {
        return failed->get_name() + ": " + error.what() + "\nRun '" + failed->get_name() +
               " --help' for the usage.\n";
    });
    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& error) {
        // --help arrives as an exception too, with status 0; CLI11's various error codes all
        // become 2.
        const int status = app.exit(error, std::cout, std::cerr);
        return status == 0 ? 0 : kUsageError;
    }
    return -1;
}

}  // namespace selection_list
