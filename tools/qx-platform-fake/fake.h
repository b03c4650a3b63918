// qx-platform-fake: the container platform's programs as one multi-call
// program. Linked as qxctl, qxquota, qxdqdump, qxdqload and qxcache under
// ROOT/usr/sbin/, it takes its platform root from where it was started
// (ROOT/usr/sbin/NAME), logs each command line, answers from the failure
// table when a line matches, and otherwise does what the platform's program
// does to the registry below ROOT. docs/container-stand-in.md describes it.
#pragma once

#include <string>
#include <vector>

#include "platform/container/log/command_log.h"

namespace QxFake {

using ContainerPlatform::CommandLine;
using ContainerPlatform::EscapeArgument;
using ContainerPlatform::LogCommand;

// What a command ends with: its exit status, and text for its two outputs.
struct Outcome {
    int status = 0;
    std::string out;
    std::string err;
};

inline Outcome Fail(int status, std::string text) {
    return Outcome{status, std::string(), std::move(text) + "\n"};
}

// The first line of ROOT/etc/qx-fake/failures whose pattern matches line:
// true with its status and error text.
bool LookUpFailure(const std::string& line, Outcome* outcome);

Outcome RunQxctl(const std::vector<std::string>& args);
Outcome RunQxquota(const std::vector<std::string>& args);
Outcome RunQxdqdump(const std::vector<std::string>& args);
// input: the program's standard input.
Outcome RunQxdqload(const std::vector<std::string>& args, const std::string& input);
Outcome RunQxcache(const std::vector<std::string>& args);

// qx-platform-fake layout ROOT: the folders of a platform root and the
// programs as links to this one.
Outcome RunLayout(const std::vector<std::string>& args);

}  // namespace QxFake
