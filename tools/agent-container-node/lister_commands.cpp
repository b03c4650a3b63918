// The lister commands. Standard output carries only their data (a listing,
// a record, a file's bytes); how the request ended ("code N", "error TEXT",
// "done") goes to standard error.
#include "lister_commands.h"

#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "container_request.h"
#include "platform/agent/last_error.h"
#include "platform/agent/request_header.h"
#include "plugins/QXABackupCompat91/lister/backup_lister.h"
#include "plugins/QXABackupCompat91/proxy/proxy_dir.h"
#include "tools/support/escaped_text.h"

namespace container_node {

namespace {

using Lister = QXA::Jqr91::QXABackupLister;
constexpr char kArchiveName[] = "private.qva";

struct ListerArguments {
    QXL::RequestHeader request;
    int pit = -1;  // the newest
    bool recursive = false;
    std::vector<std::string> paths;
};

// false when the line is wrong (said on standard error).
bool Parse(const char* command, const std::vector<std::string>& arguments, std::size_t paths,
           ListerArguments& out) {
    out.request.restore = true;  // browsing never writes a backup
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        const std::string& argument = arguments[i];
        // Checked before the branches below, so that their ++i cannot run past the end: with three
        // arguments and --pit the last, i is 2, i + 1 is 3, and the line is refused.
        const bool valued = argument == "--container" || argument == "--backup" ||
                            argument == "--base" || argument == "--pit";
        if (valued && i + 1 >= arguments.size()) {
            WrongLine(std::string(command) + ": " + argument + " needs a value");
            return false;
        }
        if (argument == "--container") {
            out.request.container = arguments[++i];
        } else if (argument == "--backup") {
            out.request.backup_id = arguments[++i];
        } else if (argument == "--base") {
            out.request.bases.push_back(arguments[++i]);
        } else if (argument == "--pit") {
            char* end = nullptr;
            const std::string& value = arguments[++i];
            const long pit = std::strtol(value.c_str(), &end, 10);
            // No digits leave end at the start, and "12x" leaves it at the x; both are refused.
            // The range keeps the cast to int from changing the number, and -1 may be given to ask
            // for the newest point outright.
            if (end == value.c_str() || *end != '\0' || pit < -1 || pit > 0x7FFFFFFF) {
                WrongLine(std::string(command) + ": --pit needs a point number");
                return false;
            }
            out.pit = static_cast<int>(pit);
        } else if (argument == "-R" && std::string(command) == "ls") {
            // Only ls takes -R; for the other commands it falls through to the next branch and is
            // refused as unknown.
            out.recursive = true;
        } else if (argument.rfind("-", 0) == 0 && argument.size() > 1) {
            WrongLine(std::string(command) + ": unknown option " + argument);
            return false;
        } else {
            // A lone "-" gets here as a path; anything longer that begins with '-' was taken as an
            // option above.
            out.paths.push_back(argument);
        }
    }
    if (out.request.container.empty() || out.request.backup_id.empty()) {
        WrongLine(std::string(command) + ": --container and --backup are needed");
        return false;
    }
    // For ls, paths is an upper limit (none or one); for the others it is the exact number, one
    // for stat and cat, two for copy.
    const bool optional = std::string(command) == "ls";
    if (out.paths.size() > paths || (!optional && out.paths.size() != paths)) {
        WrongLine(std::string(command) + ": wrong number of paths");
        return false;
    }
    return true;
}

// Opens the request and the lister on the chosen point, runs body, then
// releases the lister before the request ends; the exit status.
int WithLister(const invocation& call, const ListerArguments& arguments,
               const std::function<int(Lister&)>& body) {
    std::string why;
    std::unique_ptr<ContainerRequest> request =
        ContainerRequest::Open(call.node, arguments.request, call.idle, why);
    if (request == nullptr) {
        // No run took place that could give a code, so -1 stands in and the output keeps the same
        // two lines as a failed run.
        std::fprintf(stderr, "code -1\nerror %s\n", why.c_str());
        return 1;
    }
    int code = 0;
    {
        // The inner block ends the life of both objects while the connection is still open. The
        // lister is declared second and so is destroyed first, while the folder it was given by
        // pointer still exists.
        QXA::Jqr91::QXAProxyDir folder(request->Transfer());
        Lister lister;
        code = lister.openFileArchive(kArchiveName, &folder, arguments.pit);
        if (code == 0)
            code = body(lister);
    }
    // Pushes the data out before the status lines, so that they follow it when both streams go to
    // the same place.
    std::fflush(stdout);
    std::fprintf(stderr, "code %d\n", code);
    if (code != 0) {
        std::fprintf(stderr, "error %s\n", QXL::getErrorMessage());
        request->Abort();
        return 1;
    }
    // The data is already printed by now, but without the node's confirmation the command still
    // exits with 1.
    if (!request->EndInSuccess(why)) {
        std::fprintf(stderr, "error the backup node did not confirm the end: %s\n", why.c_str());
        return 1;
    }
    std::fprintf(stderr, "done\n");
    return 0;
}

// The type is a code within the S_IFMT bits, not one bit per type, so it is masked and compared
// whole: on Linux a socket (0140000) also has the bits of a regular file (0100000) and of a folder
// (0040000).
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
    // The mask drops the type and keeps the set-id and sticky bits: 0100644 prints as 644, 0104755
    // as 4755.
    std::printf("%c %o %lld %lld %s\n", TypeLetter(st.st_mode), st.st_mode & 07777u,
                static_cast<long long>(st.st_size), static_cast<long long>(st.st_mtime),
                tools::Escaped(name).c_str());
}

// Depth first: a folder's line comes before its contents, and its handle stays open while its
// subfolders are listed. path is the place in the archive, shown the prefix to print. For -R on
// /etc, the folder ssh is listed with path "/etc/ssh" and shown "ssh", so its file config prints
// as "ssh/config".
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
        // A failure inside a subfolder lands in code, which stops the loop here and at each level
        // above.
        if (recursive && S_ISDIR(st.st_mode))
            code = List(lister, path + "/" + name, entry, true);
    }
    lister.closedir(handle);
    return code;
}

}  // namespace

int LsCommand(const invocation& call) {
    ListerArguments parsed;
    if (!Parse("ls", call.arguments, 1, parsed))
        return 2;
    // List starts with an empty prefix, so names print relative to this path and not with it in
    // front.
    const std::string path = parsed.paths.empty() ? "/" : parsed.paths[0];
    return WithLister(call, parsed, [&](Lister& lister) {
        return List(lister, path, "", parsed.recursive);
    });
}

int StatCommand(const invocation& call) {
    ListerArguments parsed;
    if (!Parse("stat", call.arguments, 1, parsed))
        return 2;
    return WithLister(call, parsed, [&](Lister& lister) {
        QXL::stat_t st{};
        const int code = lister.stat(parsed.paths[0], st);
        // A failed stat prints nothing on standard output; its code reaches standard error through
        // WithLister.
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

int CatCommand(const invocation& call) {
    ListerArguments parsed;
    if (!Parse("cat", call.arguments, 1, parsed))
        return 2;
    return WithLister(call, parsed, [&](Lister& lister) {
        ri_file* file = lister.openFile(parsed.paths[0]);
        if (file == nullptr) {
            // Sets a general text only when none was left; otherwise the more exact reason would
            // be overwritten.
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
        // A read of 0 ends the loop at the end of the file and on a failed read alike; Good tells
        // them apart and must be asked before closeFile takes the file.
        const bool good = file->Good();
        lister.closeFile(file);
        // Output may still sit in the buffer, so a full disk can first show in this flush, and the
        // command then fails.
        return good && std::fflush(stdout) == 0 ? 0 : -1;
    });
}

int CopyCommand(const invocation& call) {
    ListerArguments parsed;
    if (!Parse("copy", call.arguments, 2, parsed))
        return 2;
    const std::string& path = parsed.paths[0];
    const std::string& destination = parsed.paths[1];
    return WithLister(call, parsed, [&](Lister& lister) {
        // The root has no entry of its own: its contents go into DEST.
        if (path.find_first_not_of('/') == std::string::npos) {
            // "/", "//" and an empty PATH all come here, since none holds a character other than
            // '/'.
            Lister::OpenDirHandle* root = lister.opendir(path);
            const int code = root != nullptr ? lister.copyDirectory(root, destination) : -1;
            lister.closedir(root);
            return code;
        }
        // The entry's type is not looked at here: a file and a folder go through the same two
        // calls, and the handle is closed whether or not the copy succeeded.
        Lister::OpenDirHandle* handle = lister.seekPath(path);
        if (handle == nullptr)
            return -1;
        const int code = lister.copyDirectoryItem(handle, destination);
        lister.closedir(handle);
        return code;
    });
}

}  // namespace container_node
