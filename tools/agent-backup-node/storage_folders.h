// The folders of one request in the backup storage: ROOT/CONTAINER/ID for
// each base and for the request's own backup. Every folder below ROOT is
// reached one name at a time from the folder above it, held open and never
// through a symbolic link, so a header can name nothing but a real folder of
// its container in this storage.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "file/dir.h"
#include "platform/agent/agent_types.h"
#include "platform/agent/request_header.h"

namespace backup_node {

struct StorageFolders {
    // The bases' folders in chain order, then the request's own.
    std::vector<std::unique_ptr<rio_dir>> folders;
    // For the rollback of a new backup: its container's folder and its name.
    std::unique_ptr<rio_dir> container;
    std::u16string backup_name;
    bool created = false;
};

// Opens the folders of the header; a backup creates its own (refused when it
// exists). The refusal when they cannot be used: 403 for a folder that is a
// link or no folder, 404 for a missing one, 409 for a backup that exists,
// 500 when the storage fails otherwise.
QXL::QXLRequestErrorData OpenStorageFolders(const std::string& root,
                                            const QXL::RequestHeader& header, StorageFolders& out);

// Removes the new backup's folder and the files in it. False when something
// stays (its reason is logged by the caller from why).
bool RollBack(StorageFolders& folders, std::string& why);

}  // namespace backup_node
