#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

#include "platform/container/platform_root.h"
#include "platform/container/registry/registry.h"
#include "tools/qx-platform-fake/fake.h"

namespace QxFake {
namespace {

// The quota dump that qxdqload takes in, at most this long.
constexpr std::size_t kMaxDumpBytes = 1024 * 1024;

// The first argument that is no option, and the one after it.
bool CommandAndVeid(const std::vector<std::string>& args, std::string* command, unsigned* veid,
                    bool with_command) {
    std::vector<std::string> words;
    for (std::size_t i = 0; i < args.size(); ++i) {
        if (!args[i].empty() && args[i][0] == '-') {
            // Options of qxquota that take a value.
            static const char* const kWithValue[] = {"-p", "-b", "-B", "-i", "-I", "-e", "-n", "-u", "-s"};
            for (const char* option : kWithValue) {
                if (args[i] == option) {
                    ++i;
                    break;
                }
            }
            continue;
        }
        words.push_back(args[i]);
    }
    const std::size_t need = with_command ? 2 : 1;
    if (words.size() < need || !ContainerPlatform::ParseVeid(words[need - 1], veid)) {
        return false;
    }
    if (with_command) {
        *command = words[0];
    }
    return true;
}

std::string DumpPath(unsigned veid) {
    return ContainerPlatform::HostPath("/var/qxquota/dump." + std::to_string(veid));
}

bool Registered(unsigned veid, Outcome* failure) {
    ContainerPlatform::ContainerRecord record;
    std::string error;
    const int result = ContainerPlatform::LoadContainer(veid, &record, &error);
    if (result == 0) {
        return true;
    }
    *failure = Fail(result == ENOENT ? 3 : 1, error);
    return false;
}

}  // namespace

// qxquota [options] stat|init|on|off N. The registry's QUOTA_STATE says
// whether the quota runs; absent, it does. stat of a stopped quota exits
// with 11, as the platform's tool does.
Outcome RunQxquota(const std::vector<std::string>& args) {
    std::string command;
    unsigned veid = 0;
    if (!CommandAndVeid(args, &command, &veid, true)) {
        return Fail(2, "Usage: qxquota [options] stat|init|on|off N");
    }
    ContainerPlatform::ContainerRecord record;
    std::string error;
    const int found = ContainerPlatform::LoadContainer(veid, &record, &error);
    if (found != 0) {
        return Fail(found == ENOENT ? 3 : 1, error);
    }
    const auto state = record.values.find("QUOTA_STATE");
    const bool on = state == record.values.end() || state->second == "on";
    if (command == "stat") {
        if (!on) {
            return Fail(11, "quota is not running for " + std::to_string(veid));
        }
        return Outcome{0, "quota of " + std::to_string(veid) + " is on\n", ""};
    }
    std::string next;
    if (command == "init" || command == "off") {
        next = "off";
    } else if (command == "on") {
        next = "on";
    } else {
        return Fail(2, "Unknown command: " + EscapeArgument(command));
    }
    if (ContainerPlatform::UpdateContainer(veid, {{"QUOTA_STATE", next}}, &error) != 0) {
        return Fail(1, error);
    }
    return Outcome{};
}

// qxdqdump N [-UTG]: the container's quota in the tool's text form: what the
// last qxdqload took in, or an empty table.
Outcome RunQxdqdump(const std::vector<std::string>& args) {
    unsigned veid = 0;
    std::string unused;
    if (!CommandAndVeid(args, &unused, &veid, false)) {
        return Fail(2, "Usage: qxdqdump N [-UTG]");
    }
    Outcome failure;
    if (!Registered(veid, &failure)) {
        return failure;
    }
    std::ifstream dump(DumpPath(veid), std::ios::binary);
    if (!dump) {
        return Outcome{0, "# ugid quota of " + std::to_string(veid) + "\nugids 0\n", ""};
    }
    std::ostringstream text;
    text << dump.rdbuf();
    return Outcome{0, text.str(), ""};
}

// qxdqload N [-UTG] < dump: keeps the dump for the next qxdqdump.
Outcome RunQxdqload(const std::vector<std::string>& args, const std::string& input) {
    unsigned veid = 0;
    std::string unused;
    if (!CommandAndVeid(args, &unused, &veid, false)) {
        return Fail(2, "Usage: qxdqload N [-UTG] < DUMP");
    }
    Outcome failure;
    if (!Registered(veid, &failure)) {
        return failure;
    }
    if (input.size() > kMaxDumpBytes) {
        return Fail(1, "quota dump too large");
    }
    ::mkdir(ContainerPlatform::HostPath("/var/qxquota").c_str(), 0755);
    std::ofstream dump(DumpPath(veid), std::ios::binary | std::ios::trunc);
    dump << input;
    if (!dump.flush()) {
        return Fail(1, "Cannot write " + DumpPath(veid));
    }
    return Outcome{};
}

// qxcache [--skiplock] --cachearea N: rescans the template cache of a
// registered container; the stand-in has no cache to rebuild, so the call
// is checked and the log keeps it.
Outcome RunQxcache(const std::vector<std::string>& args) {
    std::vector<std::string> words;
    for (const std::string& arg : args) {
        if (arg != "--skiplock") {
            words.push_back(arg);
        }
    }
    unsigned veid = 0;
    if (words.size() != 2 || words[0] != "--cachearea" || !ContainerPlatform::ParseVeid(words[1], &veid)) {
        return Fail(2, "Usage: qxcache [--skiplock] --cachearea N");
    }
    Outcome failure;
    if (!Registered(veid, &failure)) {
        return failure;
    }
    return Outcome{};
}

}  // namespace QxFake
