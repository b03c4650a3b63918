// Hard-link groups of a restore: the first member of a group that is restored
// gives the group its inode; every later member becomes a hard link to it.
//
// Why the work name: the first member is written under its temporary name
// when it replaces something, and renamed only at the commit; a rename keeps
// the inode, so a link made to the temporary name is a link to the final item
// too. Links are made the same way as files: under a fresh temporary name
// renamed over the member's name at the commit (archive/restore/restore_context.h),
// so an existing entry is never removed first and a rollback removes the
// link again.
//
// A link only ever points at an item this run made inside the target, at the
// place this map recorded; nothing read from the archive names the target of
// a link. A group whose first member was not restored (skipped, failed) has
// no entry, and its next member restores the data itself.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "archive/restore/restore_context.h"
#include "common/error.h"
#include "file/dir.h"

namespace Archive {

class RestoreInodeMap {
  public:
    // The first member of group lies as name (its work name) in dir.
    void Record(std::uint64_t group, rio_dir* dir, const std::u16string& name);
    bool Has(std::uint64_t group) const { return groups_.count(group) != 0; }

    // Makes name in dir a link to group's first member. existed: dir was in
    // the target before the run, so name may replace something: the link is
    // made under a fresh temporary name and renamed over name at the commit;
    // otherwise it is made under name and recorded for the rollback.
    // FILE_NOT_FOUND for a group without a first member, FILE_CORRUPTED for a
    // name that is not one component; the directory's error when the link
    // cannot be made.
    [[nodiscard]] Common::Error Link(std::uint64_t group, rio_dir* dir, const std::u16string& name,
                                     bool existed, RestoreContext& context, std::int64_t position);

  private:
    std::map<std::uint64_t, std::u16string> groups_;  // the first member's full path
};

}  // namespace Archive
