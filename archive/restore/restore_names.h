// Temporary names of a restore or copy.
//
// Work names of one run carry its mark: the eight symbols after the tilde
// are the run's six-symbol mark and two random ones. The mark lets the next
// restore into the same target tell the names a killed run left from anything
// else there, with the run's journal (archive/restore/restore_journal.h)
// naming the folders to look in: a name is that run's only when it ends in a
// tilde, the mark and two symbols.
//
// A restore never writes over what is in the target: an item that could
// replace something is written under a temporary name next to its final name
// (the name, a tilde and eight random symbols) and renamed over the old item
// only at the commit (archive/restore/restore_context.h). The temporary name must fit
// the file system: names are limited in bytes (255), not in UTF-16 units, so
// the name is cut by its encoded length, at a character boundary.
//
// Every name handed to these functions must be one component of the
// directory (IsSafeFileNameComponent): names come from archives, and a
// directory would resolve "/" and ".." inside them.
#pragma once

#include <string>

#include "common/error.h"

namespace Archive {

// Bytes a name may have on disk, and what the temporary suffix takes of them.
inline constexpr std::size_t kMaxNameBytes = 255;
inline constexpr char16_t kTempNameMark = u'~';
inline constexpr std::size_t kTempSuffixUnits = 9;  // the tilde and eight symbols

// The bytes name takes on disk at most: its UTF-8 length, escape units
// (U+F880..U+F8FF) one byte each. Every encoding of file names used here takes
// no more.
std::size_t EncodedNameBytes(const std::u16string& name);

// Turns name into a temporary name: ':' becomes '_', the name is cut (at a
// character boundary) so that it and the suffix take at most kMaxNameBytes,
// then the tilde and eight symbols of "0123456789ABCDEFGHIJKLMNOPQRSTUV"
// (random bytes, five low bits each).
void GenerateTempName(std::u16string* name);

// Symbols of a run's mark, and a fresh mark (random).
inline constexpr std::size_t kRunMarkUnits = 6;
std::u16string GenerateRunMark();
// Whether mark is kRunMarkUnits symbols of the temporary names' alphabet.
bool IsRunMark(const std::u16string& mark);

// GenerateTempName whose eight symbols are mark (kRunMarkUnits symbols) and
// two random ones.
void GenerateWorkName(std::u16string* name, const std::u16string& mark);
// Whether name is a work name of the run of mark: it ends in the tilde, the
// mark and two symbols of the alphabet, after at least one unit of its own.
bool IsWorkNameOf(const std::u16string& name, const std::u16string& mark);

// Replaces every ':' with '_'; true when there was one.
bool NormalizeUnixName(std::u16string& name);

// Whether name is one component of a directory, safe to create or look up
// there (file layer's IsSafeFileNameComponent).
bool IsSafeName(const std::u16string& name);

// True when error says the file system refused the name itself (a name it
// cannot store, such as one with ':' on a file system of another system),
// rather than failing for another reason.
bool IsNameRefusedError(const Common::Error& error);

}  // namespace Archive
