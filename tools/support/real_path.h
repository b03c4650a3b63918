// Where the paths named on a tool's command line really are, links resolved,
// so that "is the target inside the source?" is asked of the folders the copy
// will actually walk and write, before anything is created.
#pragma once

#include <string>

namespace tools {

// The real absolute path of an existing item; empty with errno otherwise.
std::string RealPathOfExisting(const std::string& path);

// The real absolute path of an item that may not exist yet: the real path of
// the folder that holds it (which must exist) and its last component; the
// item's own real path when it exists. Empty with errno when the holding
// folder cannot be resolved or the name is "." or "..".
std::string RealPathOfTarget(const std::string& path);

// True when the real path inside lies in (or is) the real path outer.
bool RealPathInside(const std::string& outer, const std::string& inside);

}  // namespace tools
