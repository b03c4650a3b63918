// Where the archive write cache saves what does not fit in its memory buffer.
//
// The spill file holds archive bytes, that is the data of the items being
// backed up. It is created in the temporary folder without a name that another
// user could open, read or replace: with O_TMPFILE where the file system offers
// it, otherwise under a random name "cache-%llx.tmp" created exclusively
// (O_CREAT|O_EXCL|O_NOFOLLOW, mode 0600) and unlinked at once. Either way it
// disappears with its descriptor, also when the process dies.
#pragma once

#include <memory>
#include <string>

#include "common/error.h"
#include "file/dir.h"
#include "file/file.h"

namespace backupmedia {

class SpillSpace {
  public:
    virtual ~SpillSpace() = default;

    // Spill transfers are whole sectors at sector-aligned positions, from
    // sector-aligned buffers; a power of two.
    virtual unsigned GetSectorSize() = 0;
    // A new spill file, owned by the caller; null with error set.
    virtual rio_file* CreateSpillFile(Common::Error& error) = 0;
    // A control request about the spill folder: its answer, FILE_UNSUPPORTED
    // when there is no folder.
    virtual Common::Error IOCTL(ioctl_argument& request) = 0;
};

// The temporary folder of the local tree (special folder FILE_TYPE_TEMP of
// OSFiles()). Its unbuffered view, when the folder offers one, sets the sector
// size and creates the file (which is then removed by name at once).
std::unique_ptr<SpillSpace> CreateTempSpillSpace();

// The name pattern of a spill file that has to be created by name.
void FormatSpillName(file_char_t (&name)[32], unsigned long long random);

// A new read-write file in the native folder that has no name there: O_TMPFILE
// (unless allow_tmpfile is false or the file system cannot), else the
// exclusive create and unlink above. The descriptor, or -errno.
int OpenPrivateTempFile(const std::string& folder, bool allow_tmpfile);

}  // namespace backupmedia
