// A backup folder as the node file channel's server serves it: a local
// directory (posix_dir) whose items are opened without following a symbolic
// link at their name, and only when they are regular files.
//
// The server already takes each name from the peer as one plain component
// (channel/channel_names.h); this folder makes sure that the entry of that
// name is the file itself, so a link that someone placed in the folder can
// lead neither a read nor a write anywhere else. Opening is non-blocking, so
// a FIFO placed there is refused instead of waited on. The folders below it
// are of the same kind.
#pragma once

#include <memory>
#include <string>

#include "file/unix/posix_dir.h"

namespace QXA::Jqr91 {

class ChannelFolder : public posix_dir {
  public:
    // A root over an absolute path, taken as the operator gives it.
    explicit ChannelFolder(const std::string& path) : posix_dir(path) {}

  protected:
    explicit ChannelFolder(std::shared_ptr<posix_dir_handle> handle)
        : posix_dir(std::move(handle)) {}

    // openat with O_NOFOLLOW, O_NONBLOCK and O_NOCTTY added; anything but a
    // regular file is closed again and refused (FILE_OPEN_ERROR).
    posix_file* OpenAt(int folder, const char* name, int flags, int mode) override;
    posix_dir* MakeDir(std::shared_ptr<posix_dir_handle> handle) override;
};

}  // namespace QXA::Jqr91
