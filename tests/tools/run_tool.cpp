#include "run_tool.h"

#include <sys/wait.h>

#include <cstdio>

namespace tools_test {

run_result RunTool(const std::string& tool, const std::vector<std::string>& arguments,
                   const std::string& prefix) {
    std::string command = prefix.empty() ? tool : prefix + " " + tool;
    for (const std::string& argument : arguments) {
        command += " '" + argument + "'";
    }
    command += " 2>&1";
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
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

}  // namespace tools_test
