// The local file system as the lister's copy-out uses it: every item is
// reached from a descriptor of its opened parent folder, one component at a
// time, and no link is ever followed (a link where a folder is expected is
// an error, ELOOP or ENOTDIR).
#pragma once

#include <sys/types.h>

#include <string>
#include <utility>

namespace QXA::Jqr91 {

// An owned descriptor.
class UniqueFd {
  public:
    UniqueFd() noexcept = default;
    explicit UniqueFd(int fd) noexcept : fd_(fd) {}
    UniqueFd(UniqueFd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    UniqueFd& operator=(UniqueFd&& other) noexcept;
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;
    ~UniqueFd();

    int get() const noexcept { return fd_; }
    bool valid() const noexcept { return fd_ >= 0; }

  private:
    int fd_ = -1;
};

// The folder path opened without following links (from "/" for an absolute
// path, else from the working folder); missing folders are made with mode
// when make is set. 0 and the descriptor, or the errno of the step that
// failed (ENOTDIR or ELOOP where something on the way is not a folder).
int OpenFolderNoFollow(const std::string& path, bool make, mode_t mode, UniqueFd& out);

// Splits path into its folder ("." when none, "/" for the root) and its last
// component; false when there is no last component.
bool SplitLastComponent(const std::string& path, std::string& folder, std::string& name);

// Makes room for a new non-folder item name in folder: an existing
// non-folder (a link included) is removed, never followed. 0, or the errno
// (EISDIR when a folder is there).
int ClearForItem(int folder, const std::string& name);

// The folder name in folder, made with mode when missing, opened without
// following a link; an existing non-folder is removed first. 0 and the
// descriptor, or the errno.
int MakeChildFolder(int folder, const std::string& name, mode_t mode, UniqueFd& out);

}  // namespace QXA::Jqr91
