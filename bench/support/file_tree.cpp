/*
 * Builds a tree of identical files, root first, then each folder followed by its files. It stops
 * at the first failure and leaves in place what it has made so far.
 */
#include "bench/support/file_tree.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <system_error>

namespace bench {

bool MakeFileTree(const std::string& root, int folders, int files_per_folder,
                  std::size_t file_size) {
    std::error_code error;
    std::filesystem::create_directories(root, error);
    if (error) {
        return false;
    }
    const std::string contents(file_size, 'f');
    for (int folder = 0; folder < folders; ++folder) {
        const std::string dir = root + "/folder-" + std::to_string(folder);
        // An existing folder makes this fail, so a second run on the same root returns false,
        // although an existing root alone is accepted.
        if (::mkdir(dir.c_str(), 0755) != 0) {
            return false;
        }
        for (int file = 0; file < files_per_folder; ++file) {
            const std::string path = dir + "/file-" + std::to_string(file);
            const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
            if (fd < 0) {
                return false;
            }
            // A short write counts as a failure and is not continued.
            const bool written = ::write(fd, contents.data(), contents.size()) ==
                                 static_cast<ssize_t>(contents.size());
            ::close(fd);
            if (!written) {
                return false;
            }
        }
    }
    return true;
}

}  // namespace bench
