// qx-platform-fake: see fake.h.
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "platform/container/platform_root.h"
#include "tools/qx-platform-fake/fake.h"

namespace {

// qxdqload reads a dump from its input: at most one byte over the limit it
// checks, so a flood is refused without being held.
std::string ReadInput(std::size_t limit) {
    std::string input;
    char buffer[65536];
    // The test allows equality, so input of exactly the limit gets one more read that shows
    // whether anything follows.
    while (input.size() <= limit) {
        const ssize_t got = ::read(0, buffer, sizeof(buffer));
        // End of input and a read error both end the loop; what has come in so far is returned.
        if (got <= 0) {
            break;
        }
        input.append(buffer, static_cast<std::size_t>(got));
    }
    // A whole buffer is appended each time, so the text can overshoot: with a limit of 1048576, 16
    // full reads reach it exactly and a 17th makes 1114112, cut here to 1048577. That one extra
    // byte is what RunQxdqload refuses the dump by.
    if (input.size() > limit + 1) {
        input.resize(limit + 1);
    }
    return input;
}

// The root of ROOT/usr/sbin/NAME; "" when the program was not started so.
std::string RootOfProgram(const std::string& path) {
    static const std::string kFolder = "/usr/sbin/";
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos || slash + 1 < kFolder.size()) {
        return std::string();
    }
    // The closing slash stays in folder so that it compares with kFolder: "/srv/t/usr/sbin/qxctl"
    // gives "/srv/t/usr/sbin/", and the root "/srv/t".
    const std::string folder = path.substr(0, slash + 1);
    if (folder.size() < kFolder.size() ||
        folder.compare(folder.size() - kFolder.size(), kFolder.size(), kFolder) != 0) {
        return std::string();
    }
    const std::string root = folder.substr(0, folder.size() - kFolder.size());
    // "/usr/sbin/qxctl" leaves nothing before the folder; "/" keeps that apart from the "" that
    // means no root was found.
    return root.empty() ? "/" : root;
}

// Goes on after a short write from where it stopped. A failed write ends the output quietly, and
// the exit status stays that of the command.
void WriteAll(int fd, const std::string& text) {
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t put = ::write(fd, text.data() + done, text.size() - done);
        if (put <= 0) {
            return;
        }
        done += static_cast<std::size_t>(put);
    }
}

}  // namespace

int main(int argc, char** argv) {
    const std::string started_as = argv[0] != nullptr ? argv[0] : "";
    // Without a slash rfind gives npos, and npos + 1 wraps to 0, so the whole name is kept.
    std::string program = started_as.substr(started_as.rfind('/') + 1);
    const std::string root = RootOfProgram(started_as);
    if (!root.empty() && ContainerPlatform::SetPlatformRoot(root) != 0) {
        std::fprintf(stderr, "%s: platform root %s not found\n", program.c_str(), root.c_str());
        return 1;
    }
    std::string error;
    if (ContainerPlatform::TakePlatformRootOption(&argc, argv, &error) != 0) {
        std::fprintf(stderr, "%s: %s\n", program.c_str(), error.c_str());
        return 2;
    }
    // Built after the option call, which gets argc by pointer and can change it.
    std::vector<std::string> args(argv + 1, argv + argc);
    static const char* const kPrograms[] = {"qxctl", "qxquota", "qxdqdump", "qxdqload", "qxcache"};
    auto is_program = [](const std::string& name) {
        for (const char* known : kPrograms) {
            if (name == known) {
                return true;
            }
        }
        return false;
    };
    if (!is_program(program)) {
        // Started under its own name: "layout ROOT", or a program's name first.
        if (!args.empty() && args[0] == "layout") {
            // Returns before the logging below, so a layout run is neither logged nor looked up
            // for a failure.
            const QxFake::Outcome outcome = QxFake::RunLayout({args.begin() + 1, args.end()});
            WriteAll(2, outcome.err);
            return outcome.status;
        }
        const bool help = !args.empty() && (args[0] == "--help" || args[0] == "-h");
        if (help || args.empty() || !is_program(args[0])) {
            std::fprintf(help ? stdout : stderr,
                         "Usage: qx-platform-fake [--platform-root DIR] layout ROOT\n"
                         "       qx-platform-fake [--platform-root DIR] qxctl|qxquota|qxdqdump|qxdqload|qxcache ARGS...\n"
                         "       ROOT/usr/sbin/NAME ARGS... (linked by layout)\n");
            return help ? 0 : 2;
        }
        program = args[0];
        args.erase(args.begin());
    }

    // By now both ways of starting look alike: "qx-platform-fake qxctl status 5" and
    // "ROOT/usr/sbin/qxctl status 5" give the same program and arguments. The line is logged
    // before the lookup, so a command that is made to fail is logged too.
    const std::string line = QxFake::CommandLine(program, args);
    QxFake::LogCommand(line);
    QxFake::Outcome outcome;
    if (!QxFake::LookUpFailure(line, &outcome)) {
        if (program == "qxctl") {
            outcome = QxFake::RunQxctl(args);
        } else if (program == "qxquota") {
            outcome = QxFake::RunQxquota(args);
        } else if (program == "qxdqdump") {
            outcome = QxFake::RunQxdqdump(args);
        } else if (program == "qxdqload") {
            // Standard input is read only here, so the other programs, and a load that is made to
            // fail, never wait for it.
            outcome = QxFake::RunQxdqload(args, ReadInput(1024 * 1024));
        } else {
            outcome = QxFake::RunQxcache(args);
        }
    }
    WriteAll(1, outcome.out);
    WriteAll(2, outcome.err);
    return outcome.status;
}
