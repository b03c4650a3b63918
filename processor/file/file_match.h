// File masks: whether a name matches a list of masks such as
// '*.tmp,*.bak|cache(1,2)'.
//
// Masks are separated by ',' or '|' outside parentheses. Within a mask:
//   *       any run of units, never across a path separator
//   ?       one unit that is not a path separator
//   [...]   one unit of a set: ranges 'a-c', negation '[!...]' or '[^...]',
//           a ']' first in the set is an element; a path separator written in
//           the set makes the whole mask fail
//   (a,b|c) alternatives; each goes on with what follows the group
//   \x      x taken literally (unless kFileMatchNoEscape, or the directory
//           counts '\' as a separator)
// Path separators exist only when a directory is given: a unit is one when
// the directory's IsPathSeparator says so. Without a directory '*' and '?'
// match every unit and kFileMatchLeadingDir never applies.
//
// Matching takes time in proportion to the mask's length times the name's,
// whatever the mask (results of partial matches are remembered once a match
// gets long). A mask that nests more than kFileMatchMaxNesting wildcard runs
// and groups along one way through it matches nothing.
#pragma once

#include "file/dir.h"
#include "processor/utils/string.h"

namespace Processor {

inline constexpr unsigned kFileMatchNoEscape = 0x02;
// A '.' that begins the name, or follows a separator, is matched only by a
// literal '.' (a group's alternatives count their own beginning as first).
inline constexpr unsigned kFileMatchPeriod = 0x04;
// The mask also matches when it ends where the name goes on with a separator.
inline constexpr unsigned kFileMatchLeadingDir = 0x08;
// Both texts are lower-cased (default locale) first.
inline constexpr unsigned kFileMatchCaseFold = 0x10;

inline constexpr unsigned kFileMatchMaxNesting = 1024;

// True when name matches at least one mask of masks. dir may be null.
bool FileMatch(const String& name, const String& masks, unsigned flags, const i_dir* dir);

}  // namespace Processor
