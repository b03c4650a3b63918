/*
 * Opens entries of a folder so that only regular files come back, and makes directory objects of
 * its own type.
 */
#include "plugins/QXABackupCompat91/channel/channel_folder.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <new>

namespace QXA::Jqr91 {

posix_file* ChannelFolder::OpenAt(int folder, const char* name, int flags, int mode) {
    // O_NONBLOCK keeps the open of a FIFO from waiting for a peer, and O_NOFOLLOW refuses a
    // symbolic link as the last component.
    std::unique_ptr<posix_file> file(
        posix_dir::OpenAt(folder, name, flags | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY, mode));
    if (file == nullptr)
        return nullptr;
    struct stat status;
    // Checking the descriptor, not the name, describes the file actually opened even if the name
    // is replaced meanwhile.
    if (::fstat(file->Descriptor(), &status) != 0) {
        SetError(posix_file::ConvertErrorCode(LINE_TAG, FILE_OPEN_ERROR));
        return nullptr;
    }
    if (!S_ISREG(status.st_mode)) {
        SetError(LINE_TAG, FILE_OPEN_ERROR);
        return nullptr;
    }
    return file.release();
}

posix_dir* ChannelFolder::MakeDir(std::shared_ptr<posix_dir_handle> handle) {
    auto* dir = new (std::nothrow) ChannelFolder(std::move(handle));
    if (dir == nullptr)
        SetError(LINE_TAG, FILE_OUT_OF_MEMORY);
    return dir;
}

}  // namespace QXA::Jqr91
