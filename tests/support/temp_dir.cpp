/*
 * Creates a uniquely named folder with mkdtemp and deletes it with its contents when the object
 * goes. The constructor sets path_ only after mkdtemp succeeded, and the destructor works from
 * that path alone.
 */
#include "tests/support/temp_dir.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <system_error>

namespace test {

namespace {

std::string DefaultBase() {
    const char* base = std::getenv("TMPDIR");
    return base != nullptr && base[0] == '/' ? base : "/tmp";
}

}  // namespace

TempDir::TempDir(const std::string& prefix, const std::string& base) {
    std::string pattern = (base.empty() ? DefaultBase() : base) + "/" + prefix + ".XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr) {
        throw std::system_error(errno, std::generic_category(), "cannot make " + pattern);
    }
    path_ = pattern;
    ::chmod(path_.c_str(), 0755);
}

TempDir::~TempDir() {
    // Read-only folders must become writable again before their items can go.
    std::error_code error;
    for (auto it = std::filesystem::recursive_directory_iterator(path_, error);
         it != std::filesystem::recursive_directory_iterator(); it.increment(error)) {
        // The walk yields a folder before descending into it, so the chmod comes in time for its
        // items. Links are passed over because chmod would follow them out of the tree.
        if (it->is_directory(error) && !it->is_symlink(error)) {
            ::chmod(it->path().c_str(), 0755);
        }
    }
    std::filesystem::remove_all(path_, error);
}

}  // namespace test
