// ls, stat, cat and copy: one point of "private.qva" in the request's
// backup folders, browsed and copied out through the archive lister over
// the node file channel.
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/agent/last_error.h"
#include "plugins/QXABackupCompat91/lister/backup_lister.h"
#include "plugins/QXABackupCompat91/proxy/proxy_dir.h"
#include "tools/agent-container-node/commands.h"
#include "tools/agent-container-node/node_link.h"
#include "tools/support/escaped_text.h"

namespace container_node {

namespace {

using Lister = QXA::Jqr91::QXABackupLister;
constexpr char kArchiveName[] = "private.qva";

struct ListerArguments {
    RequestArguments request;
    int pit = -1;  // the newest
    bool recursive = false;
    std::vector<std::string> paths;
};

bool Parse(const char* command, std::vector<std::string> arguments, std::size_t paths,
           ListerArguments& out) {
    std::string why;
    if (!TakeRequestArguments(arguments, out.request, why)) {
        std::fprintf(stderr, "agent-container-node: %s: %s\n", command, why.c_str());
        return false;
    }
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        const std::string& argument = arguments[i];
        if (argument == "--pit" && i + 1 < arguments.size()) {
            char* end = nullptr;
            out.pit = static_cast<int>(std::strtol(arguments[++i].c_str(), &end, 10));
            if (end == nullptr || *end != '\0') {
                std::fprintf(stderr, "agent-container-node: %s: --pit needs a number\n", command);
                return false;
            }
        } else if (argument == "-R") {
            out.recursive = true;
        } else if (argument.rfind("--", 0) == 0) {
            std::fprintf(stderr, "agent-container-node: %s: unknown option %s\n", command,
                         argument.c_str());
            return false;
        } else {
            out.paths.push_back(argument);
        }
    }
    if (out.paths.size() > paths || (paths > 1 && out.paths.size() != paths) ||
        (paths == 1 && out.paths.empty() && std::string(command) != "ls")) {
        std::fprintf(stderr, "agent-container-node: %s: wrong number of paths\n", command);
        return false;
    }
    return true;
}

// Opens the request and the lister on the chosen point, runs body, then
// releases the lister before the request ends.
int WithLister(const NodeArguments& node, const char* command, const ListerArguments& arguments,
               const std::function<int(Lister&)>& body) {
    std::shared_ptr<QXL::QXLSocketChannelEnd> channel =
        OpenRequest(node, arguments.request, /*restore=*/true);
    if (channel == nullptr) {
        PrintOutcome(command, -1);
        return ExitStatusOf(-1);
    }
    int code = 0;
    {
        QXA::Jqr91::QXAProxyDir folder(channel);
        Lister lister;
        code = lister.openFileArchive(kArchiveName, &folder, arguments.pit);
        if (code == 0)
            code = body(lister);
    }
    code = EndRequest(*channel, code);
    PrintOutcome(command, code);
    return ExitStatusOf(code);
}

char TypeLetter(mode_t mode) {
    switch (mode & S_IFMT) {
        case S_IFDIR:
            return 'd';
        case S_IFLNK:
            return 'l';
        case S_IFIFO:
            return 'p';
        case S_IFSOCK:
            return 's';
        case S_IFCHR:
            return 'c';
        case S_IFBLK:
            return 'b';
        case S_IFREG:
            return 'f';
        default:
            return '?';
    }
}

// One line of a listing: type, permissions, size, modification time, name.
void PrintEntry(const QXL::stat_t& st, const std::string& name) {
    std::printf("%c %o %lld %lld %s\n", TypeLetter(st.st_mode), st.st_mode & 07777u,
                static_cast<long long>(st.st_size), static_cast<long long>(st.st_mtime),
                tools::Escaped(name).c_str());
}

int List(Lister& lister, const std::string& path, const std::string& shown, bool recursive) {
    Lister::OpenDirHandle* handle = lister.opendir(path);
    if (handle == nullptr)
        return -1;
    int code = 0;
    while (code == 0 && lister.readdir(handle) == 0) {
        QXL::stat_t st{};
        code = lister.stat(handle, st);
        const char* name = lister.getname(handle);
        if (code != 0 || name == nullptr)
            break;
        const std::string entry = shown.empty() ? name : shown + "/" + name;
        PrintEntry(st, recursive ? entry : name);
        if (recursive && S_ISDIR(st.st_mode))
            code = List(lister, path + "/" + name, entry, true);
    }
    lister.closedir(handle);
    return code;
}

}  // namespace

int RunLs(const NodeArguments& node, const std::vector<std::string>& arguments) {
    ListerArguments parsed;
    if (!Parse("ls", arguments, 1, parsed))
        return 2;
    const std::string path = parsed.paths.empty() ? "/" : parsed.paths[0];
    return WithLister(node, "ls", parsed, [&](Lister& lister) {
        return List(lister, path, "", parsed.recursive);
    });
}

int RunStat(const NodeArguments& node, const std::vector<std::string>& arguments) {
    ListerArguments parsed;
    if (!Parse("stat", arguments, 1, parsed))
        return 2;
    return WithLister(node, "stat", parsed, [&](Lister& lister) {
        QXL::stat_t st{};
        const int code = lister.stat(parsed.paths[0], st);
        if (code == 0) {
            std::printf("type %c\nmode %o\nlinks %lu\nuid %u\ngid %u\nsize %lld\natime %lld\nmtime %lld\nctime %lld\n",
                        TypeLetter(st.st_mode), st.st_mode & 07777u,
                        static_cast<unsigned long>(st.st_nlink), st.st_uid, st.st_gid,
                        static_cast<long long>(st.st_size), static_cast<long long>(st.st_atime),
                        static_cast<long long>(st.st_mtime), static_cast<long long>(st.st_ctime));
        }
        return code;
    });
}

int RunCat(const NodeArguments& node, const std::vector<std::string>& arguments) {
    ListerArguments parsed;
    if (!Parse("cat", arguments, 1, parsed))
        return 2;
    return WithLister(node, "cat", parsed, [&](Lister& lister) {
        ri_file* file = lister.openFile(parsed.paths[0]);
        if (file == nullptr) {
            if (QXL::getErrorMessage()[0] == '\0')
                QXL::setErrorMessage("Unable to open source file %s", parsed.paths[0].c_str());
            return -1;
        }
        std::vector<char> buffer(1 << 16);
        for (;;) {
            const unsigned got = lister.readFile(file, buffer.data(), static_cast<unsigned>(buffer.size()));
            if (got == 0 || std::fwrite(buffer.data(), 1, got, stdout) != got)
                break;
        }
        const bool good = file->Good();
        lister.closeFile(file);
        return good && std::fflush(stdout) == 0 ? 0 : -1;
    });
}

int RunCopy(const NodeArguments& node, const std::vector<std::string>& arguments) {
    ListerArguments parsed;
    if (!Parse("copy", arguments, 2, parsed))
        return 2;
    const std::string& path = parsed.paths[0];
    const std::string& destination = parsed.paths[1];
    return WithLister(node, "copy", parsed, [&](Lister& lister) {
        // The root has no entry of its own: its contents go into DEST.
        if (path.find_first_not_of('/') == std::string::npos) {
            Lister::OpenDirHandle* root = lister.opendir(path);
            const int code = root != nullptr ? lister.copyDirectory(root, destination) : -1;
            lister.closedir(root);
            return code;
        }
        Lister::OpenDirHandle* handle = lister.seekPath(path);
        if (handle == nullptr)
            return -1;
        const int code = lister.copyDirectoryItem(handle, destination);
        lister.closedir(handle);
        return code;
    });
}

}  // namespace container_node
