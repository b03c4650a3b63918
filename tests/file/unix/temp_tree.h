// A fresh directory under the temporary folder for each test (test::TempDir),
// and small helpers that make and inspect items with plain system calls (so
// the tree under test is never its own witness).
#pragma once

#include <sys/stat.h>

#include <memory>
#include <string>

#include "file/unix/posix_dir.h"
#include "tests/support/temp_dir.h"

namespace file_test {

class TempTree {
  public:
    TempTree() : dir_("file_tests") {}

    const std::string& Path() const { return dir_.Path(); }
    // Path() + "/" + name.
    std::string operator/(const std::string& name) const { return dir_ / name; }
    // A posix_dir over the tree (or over one of its sub-paths).
    std::unique_ptr<posix_dir> Dir(const std::string& sub = "") const;

    void WriteFile(const std::string& name, const std::string& contents, mode_t mode = 0644) const;
    std::string ReadFile(const std::string& name) const;
    void MakeDir(const std::string& name, mode_t mode = 0755) const;
    void MakeLink(const std::string& name, const std::string& target) const;
    struct stat LStat(const std::string& name) const;

  private:
    test::TempDir dir_;
};

// Runs body in a child process; true when it exited with status 0.
bool RunInChild(void (*body)(const std::string&), const std::string& argument);

}  // namespace file_test
