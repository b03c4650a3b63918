// How holders are placed against each other: the order of a listing, and
// where one holder lies in the tree relative to another.
#pragma once

#include "processor/file/file_holder.h"

namespace Processor {

// Results of the tree comparison (CompareTree::Compare of a holder).
inline constexpr int kTreeUnrelated = 0;
inline constexpr int kTreeSame = 1;
inline constexpr int kTreeInside = 2;  // b lies inside a

// Where b lies relative to a. Only holders over readable trees take part: any
// other pair, or a file holder asked about a folder, is unrelated.
int TreeCompareFileHolders(const Interface* a, const Interface* b);

// Device folders first (by name), then the other folders, then files (both by
// display name); names are compared case-folded, unit by unit. May throw what
// the getters throw (a holder over a write-only tree has no display name).
bool LessThanCompareFileHolders(const FileHolder* a, const FileHolder* b);

// The same item: the tree comparison answers kTreeSame. Holders over a
// write-only tree are never equal, not even to themselves, since nothing
// about their items can be read.
bool EqualCompareFileHolders(const FileHolder* a, const FileHolder* b);

}  // namespace Processor
