// Removal of an item of a restore's target with everything below it: an old
// folder that a file of the point replaced, a folder the run made under a
// work name and rolls back, a work folder a killed run left.
//
// Why a helper of its own: such a folder holds whatever its owner put there,
// read-only folders and links among it. The removal goes through the folder's
// own listing, opens each subfolder by its listed item (never through a
// symbolic link put in its place, file/unix/posix_dir.h) and removes a link as
// the link. A folder whose mode keeps its entries is made writable by its
// owner first: it goes anyway. It never descends deeper than kMaxDepth.
#pragma once

#include <string>

#include "common/error.h"
#include "file/dir.h"

namespace Archive {

// Removes name in dir, a folder with its contents; anything else as itself.
// Goes on past an entry it cannot remove and answers the first failure (the
// folder then stays with what is left in it); a name that is not there is
// success. name must be one component (IsSafeFileNameComponent).
[[nodiscard]] Common::Error RemoveTree(rio_dir* dir, const std::u16string& name);

}  // namespace Archive
