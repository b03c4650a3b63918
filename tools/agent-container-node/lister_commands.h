// ls, stat, cat and copy: one point of "private.qva" in a request's backup
// folders, browsed and copied out through the archive lister over the node
// file channel, as the selective restore of the operators will.
#pragma once

#include "invocation.h"

namespace container_node {

inline constexpr char kLsUsage[] =
    "--container C --backup ID [--base ID]... [--pit N] [-R] [PATH]";
inline constexpr char kStatUsage[] = "--container C --backup ID [--base ID]... [--pit N] PATH";
inline constexpr char kCatUsage[] = "--container C --backup ID [--base ID]... [--pit N] PATH";
inline constexpr char kCopyUsage[] =
    "--container C --backup ID [--base ID]... [--pit N] PATH DEST";

int LsCommand(const invocation& call);
int StatCommand(const invocation& call);
int CatCommand(const invocation& call);
int CopyCommand(const invocation& call);

}  // namespace container_node
