#include <cstdio>

#include "tools/da-op/commands.h"

int RunRestoreCommand(int, char**) {
    std::fprintf(stderr, "da-op restore: not built yet\n");
    return 1;
}
