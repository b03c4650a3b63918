/*
 * Presents the machine root as a container directory: each UnixTree is a thin front over the
 * shared UnixMountManager instance, and ContainerDir does the opening. Only the logon request is
 * handled here, and its credentials go to the process-wide SMBHandler.
 */
#include "file/machine_tree/unixtree.h"

#include <new>

#include "file/ioctl_requests.h"
#include "file/machine_tree/posixsp.h"
#include "platform/diskkit/smb_handler.h"

UnixTree::UnixTree() : ContainerDir(UnixMountManager::Instance) {}

rio_dir* UnixTree::OpenSpecialDir(file_type type) {
    return ContainerDir::OpenSpecialDir(type);
}

void UnixTree::IOCTL(ioctl_argument& request) {
    if (request.tag == set_password_ioctl::kTag) {
        // The tag test above is what makes this downcast valid.
        auto& logon = static_cast<set_password_ioctl&>(request);
        if (logon.user != nullptr && logon.password != nullptr) {
            SMBHandler::Instance().SetLogonCredentials(logon.user, logon.password);
            ClearError();
            return;
        }
    }
    SetError(LINE_TAG, FILE_UNSUPPORTED);
}

rio_dir* GUIFiles() {
    return new UnixTree;
}
