// The trees of small files that the file benchmarks walk and copy: folders
// "folder-N" of files "file-M", every file the same bytes.
#pragma once

#include <cstddef>
#include <string>

namespace bench {

// Makes root (and any missing folders above it), then the folders and files
// in it. False when anything could not be made.
bool MakeFileTree(const std::string& root, int folders, int files_per_folder,
                  std::size_t file_size);

}  // namespace bench
