// ext4 image files for the tests of the disk kit's side: a folder turned into
// a file system with mkfs.ext4 -d (no root, no mounting needed), and the
// tree of a mounted image compared with the folder it was made from.
#pragma once

#include <string>
#include <vector>

class ri_dir;

namespace test_ext {

// Makes image (size as mkfs takes it, "64M") holding the folder's contents.
// Fails the test (fatally) when mkfs.ext4 fails.
void MakeExtImage(const std::string& folder, const std::string& image,
                  const std::string& size = "64M");

// Runs a program with arguments (no shell) and answers its exit status, -1
// when it could not run; its output goes to the test's output.
int RunProgram(const std::vector<std::string>& arguments);

// Every item under root as the fixture tree's Snapshot describes it, read
// through a mounted tree instead of the system: type and mode, owner, size,
// content digest, modification time (whole seconds: mkfs keeps no more),
// link target, device numbers and the
// hard-link groups (by inode id).
void ExpectTreeMatches(ri_dir* root, const std::string& folder);

}  // namespace test_ext
