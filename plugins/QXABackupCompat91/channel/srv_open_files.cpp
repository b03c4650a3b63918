/*
 * Keeps the map from handle numbers to open files; Add makes no check of its own, so CanAdd must
 * be asked first, and the pointer Find returns lasts until Close or Clear removes that entry.
 */
#include "plugins/QXABackupCompat91/channel/srv_open_files.h"

#include <climits>

#include "plugins/QXABackupCompat91/channel/node_channel_format.h"

namespace QXA::Jqr91 {

raccess_file* SrvOpenFiles::File::raccess() const noexcept {
    if (write != nullptr)
        return write;
    return file.get();
}

bool SrvOpenFiles::CanAdd() const noexcept {
    // INT_MAX itself is never handed out, so the increment in Add cannot overflow.
    return LiveCount() < channel::kMaxOpenFiles && next_ < INT_MAX;
}

int SrvOpenFiles::Add(ri_file* file, rio_file* write) {
    const int handle = next_++;
    // Only what "open" gave is read front to back; a file being written is not.
    files_[handle] = File{std::shared_ptr<ri_file>(file), write,
                          write == nullptr ? std::make_shared<SrvReadAhead>() : nullptr};
    return handle;
}

const SrvOpenFiles::File* SrvOpenFiles::Find(int handle) const {
    const auto found = files_.find(handle);
    return found != files_.end() ? &found->second : nullptr;
}

void SrvOpenFiles::Close(int handle) {
    files_.erase(handle);
}

}  // namespace QXA::Jqr91
