// Names of the folders into which whole drives are copied.
#pragma once

#include <string>

#include "file/file_types.h"

class i_dir;

// Removes in place every unit that cannot stand in a file name: those below 32
// and " * / : < > ? \ |.
void FilterFileName(std::u16string& name);

// The folder name for a drive: its display name, or, when that is empty or the
// same as the drive's name, the fallback (a volume label) or "Drive", followed
// by the name in parentheses ("Drive(C)", "Data(D)"), all filtered. A new
// zero-terminated array, freed by the caller with delete[]; dir is not used.
// Null arguments count as empty.
file_char_t* CreateNameForDrive(i_dir* dir, const file_char_t* name,
                                const file_char_t* display_name, const file_char_t* fallback);
