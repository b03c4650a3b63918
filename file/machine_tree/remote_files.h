// Files of other computers and the lockers of local files: process-wide hooks
// that the program loading the engine may set. Nothing in the engine sets
// them, so by default no other computer's files are found.
#pragma once

#include <string>
#include <vector>

#include "common/export.h"
#include "file/dir.h"

struct ComputerIdentifier;    // the disk kit's identity of a machine
struct RemoteFilesSessionID;  // the disk kit's session of a remote tree

extern "C" {
// Null at start. Exported under these names for the host to set.
extern QVA_EXPORT rio_dir* (*OpenRemoteFilesPtr)(ComputerIdentifier* computer);
extern QVA_EXPORT void (*DisconnectRemoteFilesPtr)(ComputerIdentifier* computer);
extern QVA_EXPORT bool (*GetRemoteFilesSessionIDPtr)(ComputerIdentifier* computer,
                                                     unsigned short& kind,
                                                     RemoteFilesSessionID& session);
}

// The hook's directory of the computer's files (owned by the caller), or null
// when the hook is not set.
rio_dir* OpenRemoteFiles(ComputerIdentifier* computer);
// The hook's disconnection; nothing when it is not set.
void DisconnectRemoteFiles(ComputerIdentifier* computer);
// The hook's answer; false, and both outputs untouched, when it is not set.
bool GetRemoteFilesSessionID(ComputerIdentifier* computer, unsigned short& kind,
                             RemoteFilesSessionID& session);

// The processes that hold the item open, appended to lockers. On this platform
// none is found and the list is left as it is.
void FindFileLockers(const i_dir::dir_and_ident& item, std::vector<std::u16string>* lockers);
