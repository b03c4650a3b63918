// Runs a command-line tool and collects what it prints (both streams) and its
// exit status.
#pragma once

#include <string>
#include <vector>

namespace tools_test {

struct run_result {
    int status = -1;  // the exit status, -1 when it did not exit normally
    std::string output;
    std::string errors;  // standard error, when it was kept apart (RunToolApart)
};

// prefix, when not empty, is put before the tool's path (another command that
// runs it, such as one that changes the user).
run_result RunTool(const std::string& tool, const std::vector<std::string>& arguments,
                   const std::string& prefix = "");

// The same with standard output in output and standard error in errors, for
// what a script would read from the tool's standard output alone.
run_result RunToolApart(const std::string& tool, const std::vector<std::string>& arguments,
                        const std::string& prefix = "");

}  // namespace tools_test
