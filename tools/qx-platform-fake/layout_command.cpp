/*
 * Lays out a platform root: makes its folders, then links the program names in its /usr/sbin to
 * the running executable. The folders come first because the links need /usr/sbin. Existing
 * folders are accepted and old links replaced, so the command can be run again over the same root.
 */
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "tools/qx-platform-fake/fake.h"

namespace QxFake {
namespace {

int MakeDeep(const std::string& path) {
    // Starting at 1 passes over the leading slash: for "/a/b" the first round makes "/a", and the
    // second, finding no further slash, makes "/a/b" and returns.
    for (std::size_t at = path.find('/', 1);; at = path.find('/', at + 1)) {
        const std::string part = at == std::string::npos ? path : path.substr(0, at);
        if (::mkdir(part.c_str(), 0755) != 0 && errno != EEXIST) {
            return errno;
        }
        if (at == std::string::npos) {
            return 0;
        }
    }
}

}  // namespace

Outcome RunLayout(const std::vector<std::string>& args) {
    if (args.size() != 1 || args[0].empty() || args[0][0] != '/') {
        return Fail(2, "Usage: qx-platform-fake layout ROOT (an absolute path)");
    }
    const std::string& root = args[0];
    static const char* const kFolders[] = {"/usr/sbin",   "/etc/sysconfig/qx-scripts", "/etc/qx-fake",
                                           "/var/qxquota", "/var/log", "/var/lock/qx", "/qx/tmp"};
    for (const char* folder : kFolders) {
        if (const int failure = MakeDeep(root + folder); failure != 0) {
            return Fail(1, root + folder + ": " + std::strerror(failure));
        }
    }
    char self[PATH_MAX];
    // Resolved to the real file, so that a start through one of the links does not create a link
    // pointing at itself.
    if (::realpath("/proc/self/exe", self) == nullptr) {
        return Fail(1, std::string("Cannot find this program: ") + std::strerror(errno));
    }
    for (const char* name : {"qxctl", "qxquota", "qxdqdump", "qxdqload", "qxcache"}) {
        const std::string link = root + "/usr/sbin/" + name;
        ::unlink(link.c_str());
        if (::symlink(self, link.c_str()) != 0) {
            return Fail(1, link + ": " + std::strerror(errno));
        }
    }
    return Outcome{};
}

}  // namespace QxFake
