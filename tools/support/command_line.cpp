/*
 * Turns a tool's declared flags and paths into a CLI11 parser bound to the tool's own variables,
 * then runs two passes over the arguments: a search for unknown options, and the real parse. Both
 * report by throwing, so one handler prints the message and picks the exit status.
 */
#include "tools/support/command_line.h"

#include <CLI/CLI.hpp>

#include <iostream>

namespace tools {

namespace {

constexpr int kUsageError = 2;

bool Known(CLI::App& app, const std::string& name) {
    return app.get_option_no_throw(name) != nullptr;
}

// Throws ExtrasError for the first option app does not know. Asked before the
// parse, which would otherwise first complain about a missing argument.
void RefuseUnknownOptions(CLI::App& app, int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        if (argument == "--") {
            return;
        }
        // Plain words and a lone "-" are not options; they are left to the parse.
        if (argument.size() < 2 || argument[0] != '-') {
            continue;
        }
        bool known = true;
        if (argument[1] == '-') {
            // "--name=value" is looked up as "--name"; without a '=' the whole argument is used.
            known = Known(app, argument.substr(0, argument.find('=')));
        } else {
            // Short flags may stand together ("-vh").
            for (std::size_t at = 1; at < argument.size() && known; ++at) {
                // "-vh" is looked up as "-v" and then "-h", stopping at the first unknown letter.
                known = Known(app, std::string{'-', argument[at]});
            }
        }
        if (!known) {
            throw CLI::ExtrasError(std::vector<std::string>{argument});
        }
    }
}

const CLI::Validator& NotEmpty() {
    static const CLI::Validator validator(
        [](const std::string& value) { return value.empty() ? std::string("empty path") : ""; },
        "PATH");
    return validator;
}

}  // namespace

int ParseCommandLine(const tool_usage& usage, int argc, char** argv) {
    CLI::App app(usage.description, usage.name);
    for (const tool_flag& flag : usage.flags) {
        app.add_flag(flag.names, *flag.value, flag.help);
    }
    for (const tool_path& path : usage.paths) {
        CLI::Option* option = app.add_option(path.name, *path.value, path.help);
        option->check(NotEmpty());
        if (path.required) {
            option->required();
        }
    }
    app.failure_message([](const CLI::App* failed, const CLI::Error& error) {
        return failed->get_name() + ": " + error.what() + "\nRun '" + failed->get_name() +
               " --help' for the usage.\n";
    });
    try {
        RefuseUnknownOptions(app, argc, argv);
        app.parse(argc, argv);
    } catch (const CLI::ParseError& error) {
        // A request for help also arrives as an exception, with status 0. CLI11's various error
        // codes are all reduced to kUsageError.
        const int status = app.exit(error, std::cout, std::cerr);
        return status == 0 ? 0 : kUsageError;
    }
    return -1;
}

}  // namespace tools
