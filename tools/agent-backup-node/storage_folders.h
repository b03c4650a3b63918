// The folders of one request in the backup storage: ROOT/CONTAINER/ID for
// each base and for the request's own backup. Every folder below ROOT is
// reached one name at a time from the folder above it, held open and never
// through a symbolic link, so a header can name nothing but a real folder of
// its container in this storage.
//
// A new backup carries a mark (kUnfinishedMark, a file in its own folder)
// from the moment its folder is made until its request ends in success. A
// request that fails rolls its backup back at once; a backup node stopped
// hard (killed, crashed) cannot, so at its next start it rolls back every
// backup that still carries the mark. The mark's name holds a byte the node
// file channel refuses in every name, so a container node can neither open,
// overwrite nor rename it.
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

// "\xc2\xb7unfinished" ("·unfinished" in UTF-8).
extern const char kUnfinishedMark[];

// Removes the new backup's folder and the files in it. False when something
// stays (its reason is logged by the caller from why).
bool RollBack(StorageFolders& folders, std::string& why);

// The new backup ended in success: its mark goes. False with why when it
// cannot (the backup then counts as failed and is rolled back).
bool Commit(StorageFolders& folders, std::string& why);

// Rolls back every backup of the storage that carries the mark; one line per
// backup ("CONTAINER/ID rolled back", or why it stays) in lines.
void RecoverUnfinished(const std::string& root, std::vector<std::string>& lines);

}  // namespace backup_node
