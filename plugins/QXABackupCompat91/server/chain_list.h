// The chain list (1501, items 1010) of a full backup's serializer data.
#pragma once

#include <string>
#include <vector>

#include "platform/agent/tree/message_tree.h"

namespace QXA::Jqr91 {

// Appends the items of the block's chain list to chain; -1 (chain as it was)
// when the list is absent, holds no item or an item that is not a text.
int readChainList(QXL::QXLMessageTree& block, std::vector<std::string>& chain);
// Replaces the block's chain list with these ids.
void writeChainList(QXL::QXLMessageTree& block, const std::vector<std::string>& chain);
// True when the id is one of the environment's backups ("EID/...").
bool isBackupOf(const std::string& id, const std::string& eid);
// Takes the chain fields (1007, 1498, 1501) out of a block the container node
// sent: they are the backup node's own, and a peer that set them could point
// a later backup or restore at another environment's backups.
void dropChainFields(QXL::QXLMessageTree& block);

}  // namespace QXA::Jqr91
