/*
 * Turns a restore's option bits into the per-file restore's parameters, leaving flush and
 * exclusive for the callers to set afterwards.
 */
#include "archive/restore/restore_params.h"

namespace Archive {

restore_file_params RestoreParams(file_backup_reader* reader, backup_callback* callback,
                                  unsigned flags, file_durability durability) {
    restore_file_params params;
    // Reader and callback may be null: HandOver passes neither, and the writer fills in its own
    // before RestoreFile.
    params.reader = reader;
    params.callback = callback;
    if ((flags & RESTORE_NO_SECURITY) != 0) {
        params.flags |= restore_file_params::NO_SECURITY;
    }
    if ((flags & RESTORE_NO_TIMES) != 0) {
        params.flags |= restore_file_params::NO_TIMES;
    }
    params.durability = durability;
    return params;
}

}  // namespace Archive
