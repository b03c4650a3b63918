/*
 * Forwards requests about other computers' files to process-wide function pointers, and answers
 * null, false or nothing at all while the matching pointer is null.
 */
#include "file/machine_tree/remote_files.h"

extern "C" {
QVA_EXPORT rio_dir* (*OpenRemoteFilesPtr)(ComputerIdentifier*) = nullptr;
QVA_EXPORT void (*DisconnectRemoteFilesPtr)(ComputerIdentifier*) = nullptr;
QVA_EXPORT bool (*GetRemoteFilesSessionIDPtr)(ComputerIdentifier*, unsigned short&,
                                              RemoteFilesSessionID&) = nullptr;
}

rio_dir* OpenRemoteFiles(ComputerIdentifier* computer) {
    // The pointer is read once, so the null test and the call work on the same value.
    auto* hook = OpenRemoteFilesPtr;
    return hook != nullptr ? hook(computer) : nullptr;
}

void DisconnectRemoteFiles(ComputerIdentifier* computer) {
    if (auto* hook = DisconnectRemoteFilesPtr; hook != nullptr) {
        hook(computer);
    }
}

bool GetRemoteFilesSessionID(ComputerIdentifier* computer, unsigned short& kind,
                             RemoteFilesSessionID& session) {
    auto* hook = GetRemoteFilesSessionIDPtr;
    // With no hook the && stops early, which leaves both outputs as the caller set them.
    return hook != nullptr && hook(computer, kind, session);
}

void FindFileLockers(const i_dir::dir_and_ident&, std::vector<std::u16string>*) {}
