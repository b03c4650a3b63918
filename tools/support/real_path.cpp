/*
 * Resolves paths through realpath and compares the results as text. A target that does not exist
 * yet is resolved through its holding folder. Failures come back as an empty string with the
 * reason in errno.
 */
#include "tools/support/real_path.h"

#include <limits.h>
#include <stdlib.h>

#include <cerrno>

namespace tools {

namespace {

bool Resolve(const std::string& path, std::string& out) {
    char resolved[PATH_MAX];
    if (::realpath(path.c_str(), resolved) == nullptr) {
        return false;
    }
    out = resolved;
    return true;
}

}  // namespace

std::string RealPathOfExisting(const std::string& path) {
    std::string resolved;
    return Resolve(path, resolved) ? resolved : std::string();
}

std::string RealPathOfTarget(const std::string& path) {
    std::string resolved;
    if (Resolve(path, resolved)) {
        return resolved;
    }
    // Only a missing item may go on; other failures keep the errno that realpath set.
    if (errno != ENOENT) {
        return {};
    }
    std::string trimmed = path;
    while (trimmed.size() > 1 && trimmed.back() == '/') {
        trimmed.pop_back();
    }
    const std::size_t cut = trimmed.rfind('/');
    // "new" is looked up in ".", "/new" in "/", and "a/new" in "a".
    const std::string folder =
        cut == std::string::npos ? "." : (cut == 0 ? "/" : trimmed.substr(0, cut));
    const std::string name = cut == std::string::npos ? trimmed : trimmed.substr(cut + 1);
    if (name.empty() || name == "." || name == "..") {
        errno = EINVAL;
        return {};
    }
    if (!Resolve(folder, resolved)) {
        return {};
    }
    return resolved == "/" ? resolved + name : resolved + "/" + name;
}

bool RealPathInside(const std::string& outer, const std::string& inside) {
    if (inside.compare(0, outer.size(), outer) != 0) {
        return false;
    }
    // A shared prefix is not enough: "/a/bc" starts with "/a/b" but lies beside it, so a separator
    // must follow. The root already ends in one.
    return inside.size() == outer.size() || outer == "/" || inside[outer.size()] == '/';
}

}  // namespace tools
