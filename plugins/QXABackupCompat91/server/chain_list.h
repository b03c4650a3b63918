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

}  // namespace QXA::Jqr91
