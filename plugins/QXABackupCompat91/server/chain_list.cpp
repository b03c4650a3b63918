/*
 * Reads, replaces and strips the chain data in a serializer block, and tests whether an id belongs
 * to an environment. The work is done through a cursor on the caller's tree, so changes show there
 * at once.
 */
#include "plugins/QXABackupCompat91/server/chain_list.h"

#include "plugins/QXABackupCompat91/server/chain_fields.h"

namespace QXA::Jqr91 {

int readChainList(QXL::QXLMessageTree& block, std::vector<std::string>& chain) {
    auto cursor = block.getIterator();
    if (cursor.enterChild(chain::kTagChain) != 0)
        return -1;
    // Collected apart, so that a bad item halfway leaves the caller's chain untouched.
    std::vector<std::string> items;
    for (int step = cursor.enterFirstItem(chain::kTagChainItem); step == 0;
         step = cursor.nextItem(chain::kTagChainItem)) {
        std::string id;
        if (cursor.getValue(id, 0) != 0)
            return -1;
        items.push_back(std::move(id));
    }
    if (items.empty())
        return -1;
    chain.insert(chain.end(), items.begin(), items.end());
    return 0;
}

void writeChainList(QXL::QXLMessageTree& block, const std::vector<std::string>& chain) {
    auto cursor = block.getIterator();
    // A loop, so that repeated lists go too; it relies on remove() putting the cursor back on the
    // parent.
    while (cursor.enterChild(chain::kTagChain) == 0)
        cursor.remove();
    cursor.addChild(chain::kTagChain);
    for (const std::string& id : chain) {
        cursor.addChild(chain::kTagChainItem);
        cursor.putValue(id, 0);
        cursor.leave();
    }
    cursor.leave();
}

bool isBackupOf(const std::string& id, const std::string& eid) {
    // For "ab", "ab/1" passes; "abc/1" fails at the slash and "ab/" for want of a name.
    return !eid.empty() && id.size() > eid.size() + 1 && id.compare(0, eid.size(), eid) == 0 &&
           id[eid.size()] == '/';
}

void dropChainFields(QXL::QXLMessageTree& block) {
    auto cursor = block.getIterator();
    for (const int tag : {chain::kTagBackupType, chain::kTagBaseId, chain::kTagChain}) {
        while (cursor.enterChild(tag) == 0)
            cursor.remove();
    }
}

}  // namespace QXA::Jqr91
