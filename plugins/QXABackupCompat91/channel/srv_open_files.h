// The open files of one transfer of the node file channel's server.
//
// A handle is handed out once: 0, 1, 2 ... in the order files are opened or
// created, and never again after its file is closed. Only live files are
// kept, so the table's memory follows what is open, not how often the peer
// opened something; at most kMaxOpenFiles are open at once, so one peer
// cannot use up the backup node's descriptors.
#pragma once

#include <map>
#include <memory>

#include "file/file.h"
#include "plugins/QXABackupCompat91/channel/srv_read_ahead.h"

namespace QXA::Jqr91 {

class SrvOpenFiles {
  public:
    // One open file: the file itself, shared by the entry's copies, and its
    // write view for files made by "create" (null for files made by "open");
    // the read-ahead of a file made by "open" (null for the others).
    struct File {
        std::shared_ptr<ri_file> file;
        rio_file* write = nullptr;
        std::shared_ptr<SrvReadAhead> ahead;

        ri_file* ri() const noexcept { return file.get(); }
        rio_file* ro() const noexcept { return write; }
        raccess_file* raccess() const noexcept;
    };

    // False when kMaxOpenFiles are open, or every handle is used up.
    bool CanAdd() const noexcept;
    // The new handle. The table takes the file (and its write view, which
    // must be the same object, or null).
    int Add(ri_file* file, rio_file* write);
    // Null when the handle names no open file.
    const File* Find(int handle) const;
    // Closes the file unless a copy of the entry still holds it; nothing for
    // a handle that names no open file.
    void Close(int handle);
    void Clear() { files_.clear(); }
    int LiveCount() const noexcept { return static_cast<int>(files_.size()); }

  private:
    std::map<int, File> files_;
    int next_ = 0;
};

}  // namespace QXA::Jqr91
