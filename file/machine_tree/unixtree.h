// The tree of the whole machine, as the engine offers it to users' paths.
#pragma once

#include "file/unix/container_dir.h"

// A container directory over the machine root (file/machine_tree/posixsp.h). Besides
// what every container does, it takes network logon credentials.
class UnixTree : public ContainerDir {
  public:
    UnixTree();

    rio_dir* OpenSpecialDir(file_type type) override;
    // "SPWD" with both a user and a password: the credentials of later share
    // connections (held process-wide, replacing earlier ones); success. Any
    // other request, or "SPWD" without both: FILE_UNSUPPORTED.
    void IOCTL(ioctl_argument& request) override;
};

// A new tree of the whole machine, owned by the caller. Every tree shares the
// one machine root; any full local path opens through it (OpenDirOfFile, then
// the last component in the directory it gives).
rio_dir* GUIFiles();
