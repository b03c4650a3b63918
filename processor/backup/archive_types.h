// Values that the archive operations hand to each other: paths inside an
// archive's contents, owned directory-and-entry pairs, and the renames a
// restore could not do because their targets were busy.
#pragma once

#include <list>
#include <utility>

#include "archive/select/sel_dir.h"
#include "processor/utils/string.h"

namespace DaProcessor {

// Paths relative to the root of an archive's contents; the empty path names
// that root.
using Paths = std::list<Processor::String>;

// A directory and one of its entries, both owned; without an entry it names
// the directory itself.
using DirAndIdent = ::Archive::DirAndIdent;

// Full paths (restored temporary file, busy target it must replace), in the
// order the restore met them.
using SchedRenameList = std::list<std::pair<Processor::String, Processor::String>>;

}  // namespace DaProcessor
