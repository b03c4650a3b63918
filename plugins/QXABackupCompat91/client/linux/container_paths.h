// Paths of a container as the node backup names them on the host.
//
// What a user names inside a container (an include such as "var/www") is a
// path of the container's own tree, whose root is a folder of the host. The
// container's files may hold any symbolic link ("var -> /"), so such a path
// is never handed to the host as root + path: it is walked beneath the root,
// one component at a time, each link followed as the container would follow
// it (an absolute target starts again at the container's root) and ".."
// stopping at the root. What comes out is a host path inside the root, or
// nothing.
#pragma once

#include <string>

namespace QXA::Jqr91 {

// realpath(in) into out: 0, or -1 with out unchanged. in and out may be the
// same string.
int resolvePath(const std::string& in, std::string& out);

// The host path of the item that path names inside the container whose root
// folder is root (an absolute host path). follow_last: whether a link as the
// last component is followed too (an include is what the link leads to; an
// exclusion is the link itself). 0 and *out; ENOENT when a component is
// missing (or is no folder where one must be), ELOOP after 40 links,
// ENAMETOOLONG beyond PATH_MAX; *out is unchanged then.
int resolveBeneathRoot(const std::string& root, const std::string& path, bool follow_last,
                       std::string* out);

// root joined with path by text alone, ".." stopping at the root (a mask
// holds patterns, not names the tree can resolve).
std::string joinBeneathRoot(const std::string& root, const std::string& path);

}  // namespace QXA::Jqr91
