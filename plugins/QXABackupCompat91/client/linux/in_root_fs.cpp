/*
 * Opens items beneath a root descriptor so that links and ".." in the path cannot lead outside it.
 * openItem and openParent both go through resolve, which asks openat2 first and falls back to walk
 * when the kernel lacks the call, keeps answering EAGAIN, or the process-wide switch is on. walk
 * gets its result by holding a descriptor for each folder entered and opening the next name inside
 * the newest one. Both ways split the path first, so a leading slash means the root and not the
 * host's "/". Errors come back as errno values.
 */
#include "plugins/QXABackupCompat91/client/linux/in_root_fs.h"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <deque>
#include <vector>

namespace QXA::Jqr91 {

namespace {

// As the kernel counts links on one path.
constexpr int kInRootMaxLinks = 40;
// RESOLVE_IN_ROOT answers EAGAIN when a rename elsewhere raced the lookup.
constexpr int kInRootOpenat2Retries = 8;

std::atomic<bool> g_in_root_component_walk{false};

// Drops empty and "." components but keeps "..", whose meaning depends on the links before it.
// "/a/./b//.." gives a, b and "..".
std::deque<std::string> InRootSplit(const std::string& path) {
    std::deque<std::string> parts;
    std::size_t at = 0;
    while (at <= path.size()) {
        std::size_t end = path.find('/', at);
        if (end == std::string::npos)
            end = path.size();
        if (end > at) {
            std::string part = path.substr(at, end - at);
            if (part != ".")
                parts.push_back(std::move(part));
        }
        at = end + 1;
    }
    return parts;
}

std::string InRootJoin(const std::deque<std::string>& parts, std::size_t count) {
    std::string joined;
    for (std::size_t i = 0; i < count; ++i) {
        if (!joined.empty())
            joined += '/';
        joined += parts[i];
    }
    // An empty path fails with ENOENT in the kernel, so no components become ".", the root itself.
    return joined.empty() ? std::string(".") : joined;
}

int InRootOpenAt(int folder, const char* name, int flags, UniqueFd& out) {
    const int fd = ::openat(folder, name, flags | O_CLOEXEC);
    if (fd < 0)
        return errno;
    out = UniqueFd(fd);
    return 0;
}

}  // namespace

int InRootTree::open(const std::string& root, std::unique_ptr<InRootTree>* out, Escape escape) {
    const int fd = ::open(root.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return errno;
    out->reset(new InRootTree(UniqueFd(fd), escape));
    return 0;
}

void InRootTree::UseComponentWalk(bool on) noexcept { g_in_root_component_walk.store(on); }

std::string InRootTree::PathOf(int fd) {
    // The prefix is 14 characters and an int takes at most 11, so 40 bytes hold the text and its
    // end.
    char text[40];
    std::snprintf(text, sizeof text, "/proc/self/fd/%d", fd);
    return text;
}

std::string InRootTree::PathAt(int folder, const std::string& name) { return PathOf(folder) + "/" + name; }

int InRootTree::openItem(const std::string& path, int flags, bool follow_last, UniqueFd& out) const {
    return resolve(path, flags, follow_last, out);
}

int InRootTree::resolve(const std::string& path, int flags, bool follow_last, UniqueFd& out) const {
    if (!g_in_root_component_walk.load()) {
        const std::deque<std::string> parts = InRootSplit(path);
        const std::string relative = InRootJoin(parts, parts.size());
        // Zeroed because the kernel checks the whole structure and refuses stray values, such as a
        // mode without a creating flag.
        open_how how{};
        how.flags = static_cast<std::uint64_t>(flags | O_CLOEXEC | (follow_last ? 0 : O_NOFOLLOW));
        how.resolve = (m_escape == Escape::Clamp ? RESOLVE_IN_ROOT : RESOLVE_BENEATH) | RESOLVE_NO_MAGICLINKS;
        for (int attempt = 0; attempt < kInRootOpenat2Retries; ++attempt) {
            const long fd = ::syscall(SYS_openat2, m_root.get(), relative.c_str(), &how, sizeof how);
            if (fd >= 0) {
                out = UniqueFd(static_cast<int>(fd));
                return 0;
            }
            if (errno != EAGAIN)
                break;
        }
        // Any other error is the kernel's real answer, such as ENOENT or EXDEV, and a walk must
        // not try to better it.
        if (errno != ENOSYS && errno != EAGAIN)
            return errno;
    }
    return walk(path, flags, follow_last, out);
}

int InRootTree::walk(const std::string& path, int flags, bool follow_last, UniqueFd& out) const {
    // The folders entered so far, below the root; ".." takes one off, never
    // the root itself.
    std::vector<UniqueFd> entered;
    auto top = [&] { return entered.empty() ? m_root.get() : entered.back().get(); };
    std::deque<std::string> todo = InRootSplit(path);
    int links = 0;
    while (!todo.empty()) {
        const std::string part = std::move(todo.front());
        todo.pop_front();
        // Taken before a link is expanded. A link in the middle is followed whatever follow_last
        // says; the last part of a final link's target is judged anew in its own turn.
        const bool last = todo.empty();
        if (part == "..") {
            if (entered.empty() && m_escape == Escape::Fail)
                return EXDEV;
            if (!entered.empty())
                entered.pop_back();
            continue;
        }
        UniqueFd step;
        // O_PATH with O_NOFOLLOW opens a link itself, so the type check and the reading of the
        // target below use the same item even if the name is swapped meanwhile.
        if (const int error = InRootOpenAt(top(), part.c_str(), O_PATH | O_NOFOLLOW, step); error != 0)
            return error;
        struct stat st {};
        if (::fstat(step.get(), &st) != 0)
            return errno;
        if (S_ISLNK(st.st_mode) && (!last || follow_last)) {
            if (++links > kInRootMaxLinks)
                return ELOOP;
            char target[PATH_MAX];
            // The empty name makes readlinkat read the link that step already holds.
            const ssize_t length = ::readlinkat(step.get(), "", target, sizeof target);
            if (length < 0)
                return errno;
            // readlinkat cuts a long target without an error, so a full buffer may hold only part
            // of it.
            if (static_cast<std::size_t>(length) >= sizeof target)
                return ENAMETOOLONG;
            const std::string text(target, static_cast<std::size_t>(length));
            if (!text.empty() && text.front() == '/') {
                if (m_escape == Escape::Fail)
                    return EXDEV;
                entered.clear();
            }
            std::deque<std::string> parts = InRootSplit(text);
            // The target goes before the rest of the path. A relative one continues from top(),
            // the folder that holds the link, since the link was never entered.
            todo.insert(todo.begin(), parts.begin(), parts.end());
            continue;
        }
        if (last) {
            // Opened again with the caller's flags; a link swapped in since
            // the check fails it (O_NOFOLLOW) rather than being followed.
            return InRootOpenAt(top(), part.c_str(), flags | O_NOFOLLOW, out);
        }
        if (!S_ISDIR(st.st_mode))
            return ENOTDIR;
        // Keeping the descriptor lets a later ".." return to the folder that was really passed,
        // even if it has been moved since.
        entered.push_back(std::move(step));
    }
    // The path ended in the root or in a folder reached through ".." or a link.
    return InRootOpenAt(top(), ".", flags, out);
}

int InRootTree::openParent(const std::string& path, bool make, mode_t mode, UniqueFd& folder,
                           std::string& name) const {
    const std::deque<std::string> parts = InRootSplit(path);
    // A final ".." names no entry that could be made or replaced inside a folder, so it is refused
    // like the root.
    if (parts.empty() || parts.back() == "..")
        return EINVAL;
    const std::size_t folders = parts.size() - 1;
    // For a path of one component the joined text is ".", so the folder is the root.
    int error = resolve(InRootJoin(parts, folders), O_PATH | O_DIRECTORY, true, folder);
    if (error == ENOENT && make) {
        // Folder by folder: each missing one is made inside the descriptor of
        // the one before it, never through a path the container can change.
        UniqueFd above;
        error = resolve(".", O_PATH | O_DIRECTORY, true, above);
        // For a/b/c, folders is 2: a is made in the root if missing, then b inside a. Each prefix
        // is resolved from the root again, so links and ".." in it keep their meaning.
        for (std::size_t i = 1; error == 0 && i <= folders; ++i) {
            UniqueFd here;
            error = resolve(InRootJoin(parts, i), O_PATH | O_DIRECTORY, true, here);
            if (error == ENOENT) {
                // EEXIST may mean that another thread made the folder first, which is fine. It
                // also comes from a dangling link; the second resolve then answers ENOENT and the
                // loop ends with that error.
                if (::mkdirat(above.get(), parts[i - 1].c_str(), mode) != 0 && errno != EEXIST)
                    return errno;
                error = resolve(InRootJoin(parts, i), O_PATH | O_DIRECTORY, true, here);
            }
            above = std::move(here);
        }
        if (error == 0)
            folder = std::move(above);
    }
    if (error != 0)
        return error;
    name = parts.back();
    return 0;
}

}  // namespace QXA::Jqr91
