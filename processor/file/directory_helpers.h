// Small helpers over the file layer that the operations use: creating a
// folder with a warning event on failure, and testing a local path.
#pragma once

#include "file/dir.h"
#include "processor/utils/string.h"

namespace Processor {

// "Failed to create directory "{0}" in "{1}" with error code: {2}"
extern const char16_t TEXT_ERROR_CREATE_DIRECTORY[];

// Creates the folder `name` (a path the tree resolves as it says) in parent.
// True when it was created or already existed; otherwise a warning event
// (level 3, module 1, code 103) names the folder, the parent's full path and
// the error, and the result is false. The parent's error is taken (and so
// cleared) in every case.
bool CreateDirectory(rio_dir* parent, const String& name, const file_access_internals* access);

// Whether a local path names an existing item (of any kind; a final symbolic
// link counts itself, whether or not its target exists).
bool IsFileExists(const String& path);

}  // namespace Processor
