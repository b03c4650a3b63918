// Fuzz target: a record file of the backup storage as the backup node reads
// it at start-up and for each request: the entry (node and state), the
// serializer data's backup type and chain list. A file that is read encodes
// back to the same bytes; nothing in it may crash or hang the node.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "common/assert.h"
#include "platform/agent/storage/backup_storage.h"
#include "platform/agent/storage/storage_format.h"
#include "platform/agent/tree/tree_codec.h"
#include "plugins/QXABackupCompat91/server/chain_list.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    QXL::QXLMessageTree tree;
    if (!QXL::decodeRecordFile(bytes, tree))
        return 0;
    std::string again, why;
    QVA_ASSERT(QXL::encodeTreeFrame(tree, again, why));
    QVA_ASSERT(again == bytes);

    QXL::QXLStorageEntry entry;
    if (QXL::readStorageEntry(tree, entry)) {
        QVA_ASSERT(entry.state >= QXL::storagefmt::kStateCreated && entry.state <= QXL::storagefmt::kStateFilled);
    }
    const int kind = QXL::backupKindOf(tree);
    static_cast<void>(kind);
    std::vector<std::string> chain;
    if (QXA::Jqr91::readChainList(tree, chain) == 0) {
        QVA_ASSERT(!chain.empty());
        // Each listed id either names a folder of the storage or is refused.
        for (const std::string& id : chain) {
            std::string eid, time;
            if (QXL::splitBackupId(id, eid, time))
                QVA_ASSERT(time.size() == QXL::storagefmt::kTimeDigits && id == eid + "/" + time);
        }
    } else {
        QVA_ASSERT(chain.empty());
    }
    return 0;
}
