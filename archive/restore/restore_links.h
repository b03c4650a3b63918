// Hard-link groups of a restore: the first member of a group that is restored
// gives the group its inode; every later member becomes a hard link to it.
//
// Why the context is asked where the first member lies: it is written under
// its temporary name when it may replace something, and takes its final name
// at the commit, or earlier, when a full disk switches the run to immediate
// renaming (archive/restore/restore_context.h). A rename keeps the inode, so a
// link to the place the member has at the moment of linking is a link to the
// final item; the map keeps the member's folder and its rename record, and
// the context names the place. Links are made the same way as files: under a
// fresh temporary name renamed over the member's name at the commit, so an
// existing entry is never removed first and a rollback removes the link
// again.
//
// A link only ever points at an item this run made inside the target, at the
// place its rename record gives; nothing read from the archive names the
// target of a link. A group whose first member was not restored (skipped,
// failed) has no entry, and its next member restores the data itself; so does
// the next member of a group whose first member is gone.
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
    // The first member of group was restored in dir and scheduled there as
    // record of the context.
    void Record(std::uint64_t group, rio_dir* dir, RestoreContext::RecordId record);
    bool Has(std::uint64_t group) const { return groups_.count(group) != 0; }

    // Makes name in dir a link to group's first member, where the context
    // says it lies now. existed: dir was in the target before the run, so
    // name may replace something: the link is made under a fresh temporary
    // name and renamed over name at the commit; otherwise it is made under
    // name and recorded for the rollback. FILE_NOT_FOUND for a group without
    // a first member, and for one whose first member is gone (rolled back, or
    // not found where it lies): such a group is forgotten, so that the member
    // restores its data itself and becomes the group's first. FILE_CORRUPTED
    // for a name that is not one component; the directory's error when the
    // link cannot be made.
    // kind: the record's RestoreContext::RecordKind (kReplacesFolder when a
    // folder stands under name).
    [[nodiscard]] Common::Error Link(std::uint64_t group, rio_dir* dir, const std::u16string& name,
                                     bool existed, RestoreContext& context, std::int64_t position,
                                     unsigned kind = 0);

  private:
    struct FirstMember {
        std::u16string folder;  // full path, with its trailing separator
        RestoreContext::RecordId record = 0;
    };
    std::map<std::uint64_t, FirstMember> groups_;
};

}  // namespace Archive
