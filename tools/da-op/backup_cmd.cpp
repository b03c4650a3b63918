#include <cstdio>

#include "tools/da-op/commands.h"

int RunBackupCommand(int, char**) {
    std::fprintf(stderr, "da-op backup: not built yet\n");
    return 1;
}
