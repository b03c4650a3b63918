/*
 * Builds a shell command line, runs it through popen and gathers the output until end of file.
 * Both public functions go through Run. RunTool lets the two streams mix in one string, while
 * RunToolApart sends standard error to a temporary file, which it reads back and removes after the
 * command has ended.
 */
#include "run_tool.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>

namespace tools_test {

namespace {

run_result Run(const std::string& tool, const std::vector<std::string>& arguments,
               const std::string& prefix, const std::string& errors) {
    // Prefix and tool go in unquoted, so the shell splits a prefix of several words into a command
    // and its options.
    std::string command = prefix.empty() ? tool : prefix + " " + tool;
    for (const std::string& argument : arguments) {
        command += " '" + argument + "'";
    }
    command += errors.empty() ? " 2>&1" : " 2>'" + errors + "'";
    run_result result;
    FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr) {
        return result;
    }
    char buffer[4096];
    for (std::size_t got; (got = std::fread(buffer, 1, sizeof buffer, pipe)) != 0;) {
        result.output.append(buffer, got);
    }
    const int status = ::pclose(pipe);
    // A tool the shell cannot find still counts as a normal exit, with status 127.
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

}  // namespace

run_result RunTool(const std::string& tool, const std::vector<std::string>& arguments,
                   const std::string& prefix) {
    return Run(tool, arguments, prefix, "");
}

run_result RunToolApart(const std::string& tool, const std::vector<std::string>& arguments,
                        const std::string& prefix) {
    char name[] = "/tmp/run_tool_errors.XXXXXX";
    const int file = ::mkstemp(name);
    if (file < 0) {
        return {};
    }
    ::close(file);
    run_result result = Run(tool, arguments, prefix, name);
    std::ifstream in(name, std::ios::binary);
    result.errors.assign(std::istreambuf_iterator<char>(in), {});
    ::unlink(name);
    return result;
}

}  // namespace tools_test
