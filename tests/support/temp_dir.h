// A fresh folder for one test or benchmark, removed with everything in it
// when the object goes. Tests and benchmarks share it so that every scratch
// folder is made the same checked way and cleaned up the same way, read-only
// folders inside included.
#pragma once

#include <string>

namespace test {

class TempDir {
  public:
    // Makes PREFIX.XXXXXX in base; an empty base means TMPDIR when that is an
    // absolute path, else /tmp. Mode 0755, so that an unprivileged child
    // process can reach it. Throws std::system_error when the folder cannot be
    // made: a test then fails with the reason, a benchmark stops with it.
    explicit TempDir(const std::string& prefix = "qva_test", const std::string& base = "");
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::string& Path() const { return path_; }
    // Path() + "/" + name.
    std::string operator/(const std::string& name) const { return path_ + '/' + name; }

  private:
    std::string path_;
};

}  // namespace test
