// The commands of da-op. Each takes the arguments after its own name
// (argv[0] is the command's name) and answers the tool's exit status: the
// operation's result (0 done, 1 failed, 2 cancelled, 3 done but left for a
// later step), or 2 for wrong arguments.
#pragma once

int RunBackupCommand(int argc, char** argv);
int RunRestoreCommand(int argc, char** argv);
