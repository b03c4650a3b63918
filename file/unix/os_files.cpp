#include "file/unix/os_files.h"

#include <unistd.h>

#include <string>

#include "common/release_at_unload.h"
#include "file/unix/posix_dir.h"

namespace {

// The working directory: every name given to it is what a caller named, a
// deliberate path, resolved as it says.
class shared_posix_dir final : public posix_dir {
  public:
    explicit shared_posix_dir(const std::string& path) : posix_dir(path) { MakeErrorPerThread(); }

  protected:
    bool DeliberateNames() const override { return true; }
};

std::string CurrentDirectory() {
    char buffer[4096];
    return ::getcwd(buffer, sizeof buffer) != nullptr ? std::string(buffer) : std::string("/");
}

}  // namespace

rio_dir* OSFiles() {
    // Made once, whichever thread comes first; kept past the static
    // destructors, so that threads still running while the process exits keep
    // a valid tree, and freed (with its folder descriptor) when the library
    // unloads.
    static rio_dir* const root = [] {
        static rio_dir* made = nullptr;
        made = new shared_posix_dir(CurrentDirectory());
        Common::ReleaseAtUnload([] { delete made; });
        return made;
    }();
    return root;
}
