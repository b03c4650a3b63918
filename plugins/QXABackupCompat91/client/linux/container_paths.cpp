/*
 * Turns a path written from inside a container into a path on the host, following the container's
 * links by hand. resolveBeneathRoot keeps two lists, the components still to visit and those
 * accepted below the root. Each turn takes one component, looks it up on disk and, for a link to
 * be followed, puts the target's components in front of the rest. joinBeneathRoot works on text
 * alone, while resolvePath lets the host resolve the path and knows no container root.
 */
#include "plugins/QXABackupCompat91/client/linux/container_paths.h"

#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <deque>
#include <vector>

#include "platform/agent/fs_utils.h"
#include "plugins/QXABackupCompat91/errors/call_trace.h"

namespace QXA::Jqr91 {

namespace {

constexpr int kMaxLinks = 40;

// Empty components vanish, so "/a//b/" gives a and b, and "/" gives nothing. With front set they
// go ahead of the waiting ones, in their own order.
void SplitInto(const std::string& path, std::deque<std::string>& parts, bool front) {
    std::vector<std::string> split;
    std::size_t start = 0;
    while (start <= path.size()) {
        std::size_t end = path.find('/', start);
        if (end == std::string::npos)
            end = path.size();
        if (end > start)
            split.push_back(path.substr(start, end - start));
        start = end + 1;
    }
    if (front)
        parts.insert(parts.begin(), split.begin(), split.end());
    else
        parts.insert(parts.end(), split.begin(), split.end());
}

std::string Joined(const std::string& root, const std::vector<std::string>& parts) {
    // A root of "/" counts as empty here, or the result would start with two slashes.
    std::string out = root == "/" ? std::string() : root;
    for (const std::string& part : parts)
        out += "/" + part;
    return out.empty() ? std::string("/") : out;
}

}  // namespace

int resolvePath(const std::string& in, std::string& out) {
    QXA_TRACE_CALL("int resolvePath(const std::string&, std::string&)");
    char buffer[PATH_MAX + 1] = {};
    if (::realpath(in.c_str(), buffer) == nullptr)
        return -1;
    out = buffer;
    return 0;
}

int resolveBeneathRoot(const std::string& root, const std::string& path, bool follow_last,
                       std::string* out) {
    std::deque<std::string> pending;
    SplitInto(path, pending, false);
    std::vector<std::string> done;
    int links = 0;
    while (!pending.empty()) {
        const std::string part = std::move(pending.front());
        pending.pop_front();
        if (part == ".")
            continue;
        if (part == "..") {
            if (!done.empty())
                done.pop_back();
            continue;
        }
        done.push_back(part);
        const std::string host = Joined(root, done);
        if (host.size() > PATH_MAX)
            return ENAMETOOLONG;
        struct stat status;
        if (::lstat(host.c_str(), &status) != 0)
            return errno == ENOTDIR ? ENOENT : errno;
        if (!S_ISLNK(status.st_mode) || (pending.empty() && !follow_last)) {
            if (!pending.empty() && !S_ISDIR(status.st_mode))
                return ENOENT;
            continue;
        }
        if (++links > kMaxLinks)
            return ELOOP;
        char target[PATH_MAX + 1];
        const ssize_t length = ::readlink(host.c_str(), target, PATH_MAX);
        if (length < 0)
            return errno;
        // The link's own name goes, because a relative target starts in the folder that holds the
        // link. With root /r and path a/b, where a links to /c, a is dropped, c and b are pending,
        // and the result is /r/c/b.
        done.pop_back();
        const std::string text(target, static_cast<std::size_t>(length));
        if (!text.empty() && text.front() == '/')
            done.clear();
        SplitInto(text, pending, true);
    }
    *out = Joined(root, done);
    return 0;
}

std::string joinBeneathRoot(const std::string& root, const std::string& path) {
    const std::string inside = QXL::canonizePath("/" + path);
    return inside == "/" ? root : (root == "/" ? inside : root + inside);
}

}  // namespace QXA::Jqr91
