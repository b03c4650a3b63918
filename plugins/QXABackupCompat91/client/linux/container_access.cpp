/*
 * Asks the node's local environment manager for container records and settings, and turns a record
 * into backup metadata. Each request makes its own QXAEnvMLocal and the class has no fields, so
 * nothing is kept between calls. collectMetadata gets its record through getInfo, and callers
 * reach the class only through the factory function at the end.
 */
#include "plugins/QXABackupCompat91/client/linux/container_access.h"

#include <string>
#include <vector>

#include "platform/container/manager/env_manager.h"
#include "plugins/QXABackupCompat91/client/linux/container_blocks.h"

namespace QXA::Jqr91 {

namespace {

class NodeContainerAccess : public ContainerAccess {
  public:
    int getInfo(const QXL::QXLEID& eid,
                std::shared_ptr<ContainerPlatform::ContainerRecord>* record) override {
        std::vector<std::shared_ptr<ContainerPlatform::ContainerRecord>> records;
        if (QXAEnvMLocal().getInfo({eid.toString()}, &records, QXAEnvMLocal::kAllConfig) != 0)
            return -1;
        *record = records.empty() ? nullptr : records.front();
        return 0;
    }

    int getVtSettings(std::shared_ptr<ContainerPlatform::NodeSettings>* settings) override {
        return QXAEnvMLocal().getVtSettings(settings);
    }

    // The container's description: its record's keys under kEnvList.
    int collectMetadata(const QXL::QXLEID& eid, QXL::QXLAnyData& metadata,
                        QXL::QXLInfo& info) override {
        std::shared_ptr<ContainerPlatform::ContainerRecord> record;
        // getInfo also returns 0 when no record was found, so the pointer needs its own test.
        if (getInfo(eid, &record) != 0 || record == nullptr)
            return -1;
        info.name = kCollectorName;
        info.text = record->name;
        QXL::QXLTreeIterator cursor = metadata.getIterator();
        if (cursor.addChild(blocktags::kEnvList) != 0)
            return -1;
        // Leaving each child puts the next key beside it and not inside it. A failure part way
        // leaves the metadata partly filled.
        for (const auto& [key, value] : record->values)
            if (cursor.addChild(key) != 0 || cursor.putValueBase64(value, 0) != 0 ||
                cursor.leave() != 0)
                return -1;
        return cursor.leave();
    }
};

}  // namespace

std::unique_ptr<ContainerAccess> newNodeContainerAccess(const QXL::QXLAccessProviderSP&) {
    return std::make_unique<NodeContainerAccess>();
}

}  // namespace QXA::Jqr91
