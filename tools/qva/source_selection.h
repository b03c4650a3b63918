// The sources of a qva backup as the engine's backups take them: a selection
// from the root of all drives (the machine tree) of the real paths named, so
// that the point holds each source under its full path, without the excluded
// paths, and, with masks, below the sources only the files whose names match
// one of them.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "archive/points/callbacks.h"
#include "common/error.h"
#include "file/dir.h"

namespace qva {

struct source_selection {
    std::unique_ptr<rio_dir> machine;  // the tree the selection was built in
    // Asked while the selection is walked (with masks only).
    std::unique_ptr<Archive::FileFilterer> filterer;
    std::unique_ptr<i_dir> dir;  // what the backup walks
};

// The selection of sources into out; why a source does not exist or nothing
// could be selected (out->dir null), and problem then names the path at fault
// (may be empty).
[[nodiscard]] Common::Error SelectSources(const std::vector<std::string>& sources,
                                          const std::vector<std::string>& exclude,
                                          const std::vector<std::string>& masks,
                                          source_selection* out, std::string* problem);

}  // namespace qva
