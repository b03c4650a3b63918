/*
 * Makes and inspects test items with direct system calls, and runs a test body in a child process.
 * The makers report failures through gtest assertions, which leave only the helper, so the calling
 * test continues unless it checks for itself.
 */
#include "temp_tree.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

namespace file_test {

std::unique_ptr<posix_dir> TempTree::Dir(const std::string& sub) const {
    return std::make_unique<posix_dir>(sub.empty() ? Path() : *this / sub);
}

// The mode given to open is reduced by the process's umask; the fchmod afterwards sets exactly the
// requested bits.
void TempTree::WriteFile(const std::string& name, const std::string& contents, mode_t mode) const {
    const int fd = ::open((*this / name).c_str(), O_WRONLY | O_CREAT | O_TRUNC, mode);
    ASSERT_GE(fd, 0) << name;
    ASSERT_EQ(::write(fd, contents.data(), contents.size()), static_cast<ssize_t>(contents.size()));
    ::fchmod(fd, mode);
    ::close(fd);
}

// A file that cannot be opened reads as an empty string, with no failure reported.
std::string TempTree::ReadFile(const std::string& name) const {
    std::ifstream in(*this / name, std::ios::binary);
    std::ostringstream contents;
    contents << in.rdbuf();
    return contents.str();
}

void TempTree::MakeDir(const std::string& name, mode_t mode) const {
    ASSERT_EQ(::mkdir((*this / name).c_str(), 0755), 0) << name;
    ASSERT_EQ(::chmod((*this / name).c_str(), mode), 0) << name;
}

void TempTree::MakeLink(const std::string& name, const std::string& target) const {
    ASSERT_EQ(::symlink(target.c_str(), (*this / name).c_str()), 0) << name;
}

// Links are not followed: the status is that of the link itself. It is all zeros when the call
// fails.
struct stat TempTree::LStat(const std::string& name) const {
    struct stat status = {};
    EXPECT_EQ(::lstat((*this / name).c_str(), &status), 0) << name;
    return status;
}

bool RunInChild(void (*body)(const std::string&), const std::string& argument) {
    const pid_t child = ::fork();
    if (child == 0) {
        // The child inherits failures recorded before the fork, so these also make it exit with 1.
        // Leaving through _exit skips the exit handlers and static destructors copied from the
        // parent.
        body(argument);
        ::_exit(::testing::Test::HasFailure() ? 1 : 0);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace file_test
