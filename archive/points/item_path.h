// The path of an item in a point as activities hand it to their progress
// (Progress::ItemBegun, ItemDone): components joined with "/", whatever the
// archive's own separator, so that a caller shows and lists it as it is.
#pragma once

#include <string>

namespace Archive {

// folder/name, "/" between them unless folder is empty or ends with one (the
// stored root folder is named "/").
std::u16string JoinedPath(const std::u16string& folder, const std::u16string& name);

}  // namespace Archive
