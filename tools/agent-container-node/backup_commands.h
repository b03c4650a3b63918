// backup, restore and batch: a container's private area backed up into
// "private.qva" of a new backup on the backup node, and its newest point
// restored, through the bridge's engine adapters in the operators' order.
#pragma once

#include "invocation.h"

namespace container_node {

inline constexpr char kBackupUsage[] =
    "--container C --backup ID [--base ID]... --source P... [--exclude E]... "
    "[--compression 0-3] [--type full|incremental|differential] [--snapshots] "
    "[--volume DIR]... [--failing-volume DIR]... [--cancel-at-percent N]";
inline constexpr char kRestoreUsage[] =
    "--container C --backup ID [--base ID]... --destination D [--cancel-at-percent N]";
inline constexpr char kBatchUsage[] =
    "FILE: each line a backup or restore with its arguments, all at once, each on its own thread";

int BackupCommand(const invocation& call);
int RestoreCommand(const invocation& call);
int BatchCommand(const invocation& call);

}  // namespace container_node
