/*
 * Works on path text alone and never asks the file system, so links are not resolved and ".."
 * removes the last written component even where that names a link.
 */
#include "file/unix/posix_path.h"

#include <cstdlib>
#include <cstring>

#include "file/file_error.h"

void GetPosixPath(std::string& path, const char* name) {
    if (name[0] == '/') {
        path.assign(1, '/');  // not = "/": GCC 12 warns wrongly (-Wrestrict)
    }
    const char* at = name;
    while (*at != '\0') {
        const char* end = std::strchr(at, '/');
        if (end == nullptr) {
            end = at + std::strlen(at);
        }
        const std::size_t length = static_cast<std::size_t>(end - at);
        if (length == 0 || (length == 1 && at[0] == '.')) {
            // nothing
        } else if (length == 2 && at[0] == '.' && at[1] == '.') {
            // In "/a/b" the cut is 2 and leaves "/a"; in "/a" it is 0, and one character is kept
            // so that the root remains.
            const std::size_t cut = path.rfind('/');
            path.resize(cut == 0 || cut == std::string::npos ? 1 : cut);
            if (path.empty() || path[0] != '/') {
                path.assign(1, '/');
            }
        } else {
            if (path != "/") {
                path += '/';
            }
            path.append(at, length);
        }
        at = *end == '/' ? end + 1 : end;
    }
}

dir_compare ComparePosixPaths(const std::string& a, const std::string& b) {
    if (b.size() < a.size()) {
        return DIR_COMPARE_UNRELATED;
    }
    // Refuses a prefix that ends inside a name: for a = "/ab", "/abc" has 'c' after the prefix but
    // "/ab/c" has '/'. When a is "/", the separator is the prefix's own last character.
    if (b.size() > a.size() && !a.empty() && b[a.size() - 1] != '/' && b[a.size()] != '/') {
        return DIR_COMPARE_UNRELATED;
    }
    if (b.compare(0, a.size(), a) != 0) {
        return DIR_COMPARE_UNRELATED;
    }
    return b.size() == a.size() ? DIR_COMPARE_SAME : DIR_COMPARE_INSIDE;
}

bool IsOnePosixPathComponent(const char* name) {
    if (name == nullptr || name[0] == '\0' || std::strchr(name, '/') != nullptr) {
        return false;
    }
    return std::strcmp(name, ".") != 0 && std::strcmp(name, "..") != 0;
}

unsigned GetSpecialPosixPath(file_type type, std::string& path) {
    switch (type) {
        case FILE_TYPE_SYSTEM_CONFIG:
            path = "/etc";
            return 0;
        case FILE_TYPE_HOME:
        case FILE_TYPE_HOME_2: {
            const char* home = std::getenv("HOME");
            // A relative HOME would break GetPosixPath's precondition that the path it folds into
            // is absolute.
            if (home == nullptr || home[0] != '/') {
                return FILE_OPEN_ERROR;
            }
            path = home;
            return 0;
        }
        case FILE_TYPE_TEMP:
            path = "/tmp";
            return 0;
        default:
            return FILE_UNSUPPORTED;
    }
}
