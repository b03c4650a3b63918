// One writer at a time on an archive: create, append and the destination of
// clone hold an exclusive lock on the archive for their whole run, every
// command that only reads it a shared one. Neither waits: a lock that is
// held the other way fails at once with "archive in use by another process".
//
// The lock is a flock on "ARCHIVE.lock" beside the archive, not on a volume:
// a create replaces the archive's files (a new inode under the same names),
// so a lock on them would not hold across that. The lock file holds nothing;
// the last holder removes it, and a holder that finds its file removed or
// replaced after locking takes the lock again on the file now there, so two
// holders never lock different files of one name. A lock file left by a
// killed run is taken over by the next. A reader in a folder where it may
// not make the file (a read-only medium) reads without a lock.
//
// An archive on a backup node (--node) takes no lock here: the backup node
// decides who writes its backup folders (a backup's folder must not exist
// yet, and the bases are read only).
#pragma once

#include <string>

#include "common/error.h"

namespace qva {

class archive_lock {
  public:
    archive_lock() = default;
    archive_lock(const archive_lock&) = delete;
    archive_lock& operator=(const archive_lock&) = delete;
    // Releases the lock; the file goes when nobody else holds it.
    ~archive_lock();

    // Takes the lock on the archive at path; exclusive for a writer. Fails
    // with the "in use" text (0x40017), or with why the lock file cannot be
    // made.
    [[nodiscard]] Common::Error Take(const std::string& archive, bool exclusive);

  private:
    void Release();

    int fd_ = -1;
    std::string path_;
};

}  // namespace qva
