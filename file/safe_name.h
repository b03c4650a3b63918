// Names that come from outside (an archive's item tree, the peer node) before
// they reach a tree. The trees resolve "/" and ".." inside the names they are
// given, because callers pass deliberate paths; a name from outside must name
// exactly one item of the directory it is meant for.
#pragma once

#include <cstddef>

#include "file/file_types.h"

// True when name is one safe path component: not null, not empty, not "." or
// "..", and without "/" or a zero unit.
bool IsSafeFileNameComponent(const file_char_t* name);
// The same for exactly length units (a zero unit among them is unsafe).
bool IsSafeFileNameComponent(const file_char_t* name, std::size_t length);
