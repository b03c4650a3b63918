// A read-only tree in memory whose entries say exactly what a test gives
// them, as an archive crafted by someone else could: any name (empty, "..",
// "a/b", a zero unit inside), any type, a claimed size that the data does
// not have, link counts and inode ids, owners, modes and times. The lister's
// browsing and copy-out are tested over it, handed to the lister as the
// directory of a handle.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "file/dir.h"
#include "file/dir_iterator.h"
#include "file/file_types.h"

namespace lister_test {

struct CraftedEntry {
    std::u16string name;  // may hold zero units: FileName() ends at the first
    file_type type = FILE_TYPE_REGULAR;
    std::string data;
    // The size the entry claims; negative: the data's size.
    file_off_t claimed_size = -1;
    unsigned mode = 0644;  // permission bits, or kFileValueNotKnown
    unsigned uid = kFileValueNotKnown;
    unsigned gid = kFileValueNotKnown;
    unsigned links = 1;
    file_off_t inode = 0;
    file_time_t mtime = 0, atime = 0, ctime = 0;
    std::u16string target;  // of a link
    unsigned major = 0, minor = 0;
    std::vector<CraftedEntry> children;  // of a folder
};

// A folder of the tree (the caller owns it); its entries are shared with
// every folder and iterator made from it.
ri_dir* NewCraftedDir(std::shared_ptr<const std::vector<CraftedEntry>> entries);

// Shorthands.
CraftedEntry File(std::u16string name, std::string data, unsigned mode = 0644);
CraftedEntry Folder(std::u16string name, std::vector<CraftedEntry> children, unsigned mode = 0755);
CraftedEntry Link(std::u16string name, std::u16string target);

}  // namespace lister_test
