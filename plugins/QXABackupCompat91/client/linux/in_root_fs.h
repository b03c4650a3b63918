// A container's root folder held as a descriptor, and paths of the
// container resolved beneath it, as the container itself would resolve them.
//
// Why: a selective restore writes into a container that may be running, at
// paths whose folders the container's own files decide. A folder on the way
// may be a symbolic link, absolute ("/var -> /") or relative ("../../.."),
// and may be swapped while the restore works. So a path is never handed to
// the host as root + path. It is opened beneath the root descriptor: a link
// on the way is followed with the container root as "/", and ".." stops at
// the root. `openat2` with RESOLVE_IN_ROOT does exactly that where the
// kernel has it; elsewhere a walk of one component at a time does it (each
// step opened with O_NOFOLLOW, a link read and resolved again from the
// root or from its folder, 40 links at most). Either way the descriptor
// that comes out names a file inside the container root, and the caller
// acts on it, or on one name inside it, with the *at calls.
//
// The same resolution serves a folder whose paths must not leave it at all
// (the node's template folder, named by targets a container's index holds):
// there an escape fails instead of stopping at the root.
//
// One object per root; its calls may run on several threads.
#pragma once

#include <sys/types.h>

#include <memory>
#include <string>

#include "plugins/QXABackupCompat91/lister/no_follow_fs.h"

namespace QXA::Jqr91 {

class InRootTree {
public:
    // How a path that would leave the root is treated.
    enum class Escape {
        Clamp,  // as the container sees it: ".." stops at the root, an
                // absolute link starts again at the root
        Fail,   // EXDEV: the path must stay beneath the root as written
    };

    // The host folder root (a path the caller trusts, so it is opened as
    // named). 0 and *out, or the errno.
    [[nodiscard]] static int open(const std::string& root, std::unique_ptr<InRootTree>* out,
                                  Escape escape = Escape::Clamp);

    int rootFd() const noexcept { return m_root.get(); }

    // The item at the container path `path` (absolute or relative to the
    // container root), opened beneath the root with flags (O_PATH,
    // O_DIRECTORY, O_RDONLY, ...; O_CLOEXEC is added). follow_last: a link
    // as the last component is followed too (beneath the root); otherwise
    // it is the link itself with O_PATH, and ELOOP with other flags. 0 and
    // the descriptor, or the errno (ENOENT, ENOTDIR, ELOOP, ...).
    [[nodiscard]] int openItem(const std::string& path, int flags, bool follow_last, UniqueFd& out) const;

    // The folder that holds the last component of `path`, opened beneath
    // the root (O_PATH | O_DIRECTORY), and that component. make: missing
    // folders on the way are made with mode, each beneath the root. EINVAL
    // when the path has no last component (the root itself).
    [[nodiscard]] int openParent(const std::string& path, bool make, mode_t mode, UniqueFd& folder,
                                 std::string& name) const;

    // For the platform calls that take a path only: "/proc/self/fd/N/name",
    // which reaches name inside that very folder (the descriptor's link is
    // not a path the container can change).
    static std::string PathAt(int folder, const std::string& name);
    // "/proc/self/fd/N": the very item the descriptor holds.
    static std::string PathOf(int fd);

    // Resolve by the component walk even where `openat2` exists (tests run
    // both ways). Process-wide.
    static void UseComponentWalk(bool on) noexcept;

private:
    InRootTree(UniqueFd root, Escape escape) : m_root(std::move(root)), m_escape(escape) {}

    int resolve(const std::string& path, int flags, bool follow_last, UniqueFd& out) const;
    int walk(const std::string& path, int flags, bool follow_last, UniqueFd& out) const;

    UniqueFd m_root;
    Escape m_escape;
};

}  // namespace QXA::Jqr91
