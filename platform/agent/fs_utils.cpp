#include "platform/agent/fs_utils.h"

#include <sys/stat.h>

#include <cerrno>

namespace QXL {

int mkDeepDir(const std::string& path, mode_t mode, bool exclusive) {
    if (path.empty())
        return ENOENT;
    // Each prefix that ends before a '/', then the whole path.
    for (std::size_t end = path.find('/', 1);; end = path.find('/', end + 1)) {
        const bool last = end == std::string::npos;
        const std::string folder = last ? path : path.substr(0, end);
        if (!folder.empty() && folder.back() != '/') {
            if (::mkdir(folder.c_str(), mode) != 0) {
                const int error_number = errno;
                if (error_number != EEXIST)
                    return error_number;
                if (last && exclusive)
                    return EEXIST;
                struct stat status;
                if (::stat(folder.c_str(), &status) != 0)
                    return errno;
                if (!S_ISDIR(status.st_mode))
                    return ENOTDIR;
            }
        }
        if (last)
            return 0;
    }
}

}  // namespace QXL
