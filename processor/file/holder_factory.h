// Making holders. Each factory picks the holder class from the kind of tree
// (i_dir read-only, rio_dir read-write, o_dir write-only) and the item's file
// type as the directory lists it:
//
//   item                               i_dir              rio_dir             o_dir
//   file (0..127, or not listed)       FileReadImpl       FileReadWriteImpl   -
//   device root (129..137)             FolderReadDevice   FolderReadDevice    FolderWrite
//   other folder (128, 138 and up,     FolderRead         FolderReadWrite     FolderWrite
//     or a directory without an
//     entry of its own)
//
// A factory copies what it is given (the caller keeps and frees its own
// directories and identifier) and gives the holder's first reference. It gives
// an empty reference, never a holder without its directories, when a directory
// is null, cannot be copied, or (for a listed folder) cannot be opened.
#pragma once

#include "file/dir.h"
#include "processor/file/file_holder.h"

class file_identifier;

namespace Processor {

// The item id of dir; an item dir does not list gets a file holder, whose
// queries then throw 0x130002.
AutoRef<FileHolder> CreateHolder(const i_dir* dir, const file_identifier& id);
AutoRef<FileHolder> CreateHolder(const rio_dir* dir, const file_identifier& id);
// The folder dir, opened below owner.
AutoRef<FileHolder> CreateHolder(const i_dir* owner, const i_dir* dir);
AutoRef<FileHolder> CreateHolder(const rio_dir* owner, const rio_dir* dir);
AutoRef<FileHolder> CreateHolder(const o_dir* owner, const o_dir* dir);
// The folder dir itself, with no owning directory.
AutoRef<FileHolder> CreateRootHolder(const i_dir* dir);
AutoRef<FileHolder> CreateRootHolder(const rio_dir* dir);
AutoRef<FileHolder> CreateRootHolder(const o_dir* dir);

}  // namespace Processor
