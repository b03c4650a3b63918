// da-op: a thin driver of the engine's backup and restore operations.
//
//   da-op backup DIR NAME --source P... [--exclude P|MASK]... [--compression 0-3]
//                [--type full|incremental|differential] [--snapshots]
//                [--password-file F]
//   da-op restore DIR NAME DEST [--pit N] [--path P]... [--exclude P]...
//                [--mask M]... [--overwrite 0|1|2]
//
// It prints the engine's events as they come (the summaries 1008 and 1020,
// warnings, errors) and the operation's result, and exits with that result:
// 0 done, 1 failed, 2 cancelled, 3 done with work left for the next start.
// Wrong arguments exit 2 with a word on standard error.
#include <cstdio>
#include <cstring>
#include <string>

#include "tools/da-op/commands.h"

namespace {

constexpr const char* kUsage =
    "da-op: runs the engine's backup and restore operations on an archive NAME in the\n"
    "folder DIR, printing the engine's events and the result (0 done, 1 failed,\n"
    "2 cancelled, 3 done with work left for the next start).\n"
    "\n"
    "  da-op backup DIR NAME --source P... [--exclude P|MASK]... [--compression 0-3]\n"
    "               [--type full|incremental|differential] [--snapshots]\n"
    "               [--password-file F]\n"
    "      Backs the sources up into a new archive (full) or as a new point of the\n"
    "      archive (incremental, differential). An --exclude that names an existing\n"
    "      file or folder leaves it out; any other is a mask (\"*.log\"; one with a\n"
    "      '/' after its first character matches paths). --snapshots reads the sources\n"
    "      from volume snapshots where they can be made. The password is the first\n"
    "      line of F; it is never printed.\n"
    "\n"
    "  da-op restore DIR NAME DEST [--pit N] [--path P]... [--exclude P]...\n"
    "               [--mask M]... [--overwrite 0|1|2]\n"
    "      Restores point N (1 the oldest; 0 or none the newest) into DEST, whole or\n"
    "      the paths given (paths inside the point). --overwrite: 2 always,\n"
    "      1 keeps targets that are not older, 0 never.\n"
    "\n"
    "  da-op --help\n";

}  // namespace

int main(int argc, char** argv) {
    if (argc >= 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
        std::fputs(kUsage, stdout);
        return 0;
    }
    if (argc < 2) {
        std::fputs("da-op: a command is needed (backup, restore); see --help\n", stderr);
        return 2;
    }
    const std::string command = argv[1];
    if (command == "backup")
        return RunBackupCommand(argc - 1, argv + 1);
    if (command == "restore")
        return RunRestoreCommand(argc - 1, argv + 1);
    std::fprintf(stderr, "da-op: unknown command '%s'; see --help\n", command.c_str());
    return 2;
}
